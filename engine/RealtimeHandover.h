#pragma once

#include <array>
#include <atomic>
#include <thread>
#include <utility>

namespace lorikeet
{

/** Hands values of T from one publishing thread (the message thread) to one
    real-time thread (the audio thread), which always picks up the newest.

    Threading contract
    - publish() and releaseRetired() belong to one thread, the publishing
      thread. They may allocate, free and wait.
    - pickUp() and current() belong to one real-time thread. They never wait,
      take a lock, allocate or free, and never construct, assign or destroy a
      T: values change hands by slot index only.
    - Every T is made, replaced and destroyed on the publishing thread, in
      publish(), releaseRetired() or the destructor. So the real-time thread
      can never drop the last reference to anything a value holds: when a
      shared_ptr in a value is the last owner of a tape, that tape is released
      on the publishing thread, whatever else holds or lets go of it.
    - The value current() points to stays valid and unchanged until the next
      pickUp() on the real-time thread; the publishing thread never touches it.
    - Destroy the hand-over only after the real-time thread has stopped
      calling it.

    How it works: the values live in a few fixed slots. publish() moves the
    value into a free slot and swaps that slot's index into `pending`; a value
    published earlier that the real-time thread never picked up is released
    there and then. pickUp() swaps `pending` out for "none", marks the slot it
    was using retired and uses the new one; the next publish() or
    releaseRetired() releases what the retired slot holds. A retired value
    therefore stays alive until the publishing thread next comes by.

    Between two publishes the real-time thread retires at most one slot, so
    once the retired slots are released no more than two are taken (the one in
    use and the one pending) and publish() always finds a free one. */
template <typename T>
class RealtimeHandover
{
public:
    static constexpr int slotCount = 4;

    RealtimeHandover() = default;
    ~RealtimeHandover() = default;

    //==============================================================================
    // Publishing thread

    /** Makes `value` the newest: the real-time thread uses it from its next
        pickUp(). Releases retired values first. */
    void publish (T value)
    {
        releaseRetired();
        int slot = freeSlot();
        while (slot < 0)
        {
            // Only a retirement that this thread has not seen yet can hold the
            // last slot; it shows up at once.
            std::this_thread::yield();
            releaseRetired();
            slot = freeSlot();
        }

        slots[(size_t) slot].value = std::move (value);
        slots[(size_t) slot].state.store (State::published, std::memory_order_relaxed);
        const int unclaimed = pending.exchange (slot, std::memory_order_acq_rel);
        if (unclaimed >= 0)
            release (unclaimed); // the real-time thread can no longer reach it
    }

    /** Releases every value the real-time thread has stopped using. */
    void releaseRetired()
    {
        for (int i = 0; i < slotCount; ++i)
            if (slots[(size_t) i].state.load (std::memory_order_acquire) == State::retired)
                release (i);
    }

    //==============================================================================
    // Real-time thread

    /* RT context: takes up the newest published value, if one came since the
       last call, and retires the one in use. Returns whether it changed. */
    bool pickUp() noexcept
    {
        if (pending.load (std::memory_order_relaxed) < 0)
            return false;
        const int slot = pending.exchange (none, std::memory_order_acq_rel);
        if (slot < 0)
            return false;
        if (live >= 0)
            slots[(size_t) live].state.store (State::retired, std::memory_order_release);
        live = slot;
        return true;
    }

    /* RT context: the value in use; null until the first value is picked up. */
    T* current() noexcept { return live >= 0 ? &slots[(size_t) live].value : nullptr; }
    const T* current() const noexcept { return live >= 0 ? &slots[(size_t) live].value : nullptr; }

private:
    enum class State : int
    {
        free,      // the publishing thread's
        published, // pending, or in use by the real-time thread
        retired    // the real-time thread is done with it
    };

    struct Slot
    {
        T value {};
        std::atomic<State> state { State::free };
    };

    static constexpr int none = -1;

    int freeSlot() const noexcept
    {
        for (int i = 0; i < slotCount; ++i)
            if (slots[(size_t) i].state.load (std::memory_order_acquire) == State::free)
                return i;
        return none;
    }

    void release (int slot)
    {
        slots[(size_t) slot].value = T {};
        slots[(size_t) slot].state.store (State::free, std::memory_order_relaxed);
    }

    std::array<Slot, slotCount> slots {};
    alignas (64) std::atomic<int> pending { none };
    alignas (64) int live = none; // real-time thread only

    RealtimeHandover (const RealtimeHandover&) = delete;
    RealtimeHandover& operator= (const RealtimeHandover&) = delete;
};

} // namespace lorikeet
