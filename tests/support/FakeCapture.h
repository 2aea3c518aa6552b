#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "model/Take.h"
#include "platform/desktop/AudioCapture.h"
#include "support/AllocationCounter.h"

namespace lorikeet::test
{

/** A sound service that plays a script to the recorder on a clock of its own.

    The script is a list of steps taken in order. Each waitForPackets moves the
    clock on by the time asked for and hands out every packet that has arrived
    by then, up to the next step that is not a packet. Other steps: a stretch
    of time with nothing, a change of volume, a device error, and a pause where
    the capture thread waits until the test lets it go on (the clock stands
    still meanwhile). When the script is over the clock stops and the stream
    hands out nothing more, so a test reads an exact result. */
class FakeCaptureSystem final : public AudioCaptureSystem
{
public:
    static constexpr int64_t startTime = 1000000000; // 100 s on the stream clock

    struct Step
    {
        enum class Kind
        {
            packet,
            idleUntil,
            volume,
            pause,
            fail,
            countFrom,
            countTo
        };
        Kind kind = Kind::packet;
        std::vector<uint8_t> bytes;
        CapturePacket packet;
        int64_t arrival = 0; // packet: ready from this clock time; idleUntil: the time
        VolumeState volume;
        juce::String reason;
    };

    // What open() gives.
    CaptureFormat format;
    juce::String name = "Speakers";
    bool continuous = true;
    juce::String openError; // non-empty: open fails with this reason
    VolumeState volume;     // known = false: no volume (a program source)
    bool hangOpens = false; // open() waits until releaseOpens, like a server that was stopped
    juce::String server;    // the sound server's name for messages; empty: not known

    //==============================================================================
    // Building the script (before the recorder starts).

    /** A packet of interleaved bytes in `format`, stamped `time` (100 ns) and
        ready once the clock reaches `arrival` (by default its time). */
    Step& packetBytes (std::vector<uint8_t> bytes, int frames, int64_t time, int64_t arrival = -1)
    {
        Step s;
        s.kind = Step::Kind::packet;
        s.bytes = std::move (bytes);
        s.packet.numFrames = frames;
        s.packet.time100ns = time;
        s.arrival = arrival < 0 ? time : arrival;
        steps.push_back (std::move (s));
        return steps.back();
    }

    /** A float packet: value (channel, frame within the packet). */
    Step& packet (int frames, const std::function<float (int, int)>& value, int64_t time = 0, int64_t arrival = -1)
    {
        std::vector<uint8_t> bytes ((size_t) frames * (size_t) format.numChannels * 4);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < format.numChannels; ++c)
            {
                const float v = value (c, i);
                std::memcpy (bytes.data() + ((size_t) i * (size_t) format.numChannels + (size_t) c) * 4, &v, 4);
            }
        return packetBytes (std::move (bytes), frames, time, arrival);
    }

    /** `count` packets of `frames` each, value (channel, frame counted from the
        first packet), stamped back to back from `time`. */
    void packets (int count, int frames, const std::function<float (int, int64_t)>& value, int64_t time = 0,
                  bool stamped = false)
    {
        for (int p = 0; p < count; ++p)
        {
            const int64_t first = (int64_t) p * frames;
            const int64_t t = time + (int64_t) std::llround ((double) first * 1.0e7 / format.sampleRate);
            packet (
                frames, [&] (int c, int i) { return value (c, first + i); }, stamped ? t : 0, stamped ? t : 0);
        }
    }

    void idleUntil (int64_t time)
    {
        Step s;
        s.kind = Step::Kind::idleUntil;
        s.arrival = time;
        steps.push_back (std::move (s));
    }

    void changeVolume (const VolumeState& v)
    {
        Step s;
        s.kind = Step::Kind::volume;
        s.volume = v;
        steps.push_back (std::move (s));
    }

    void pausePoint()
    {
        Step s;
        s.kind = Step::Kind::pause;
        steps.push_back (std::move (s));
    }

    /** Counts the capture thread's allocations between these two steps (the
        fake itself allocates nothing while it plays packets). */
    void countAllocationsFrom() { steps.push_back ({ Step::Kind::countFrom }); }
    void countAllocationsTo() { steps.push_back ({ Step::Kind::countTo }); }

    /** What the capture thread allocated between the two steps; -1 before. */
    long allocationsCounted() const
    {
        std::lock_guard<std::mutex> l (mutex);
        return counted;
    }

    /** Forgets the script (between two captures). */
    void clearScript()
    {
        std::lock_guard<std::mutex> l (mutex);
        steps.clear();
        position = 0;
        ready.clear();
        readyHead = 0;
    }

    void failWith (const juce::String& reason)
    {
        Step s;
        s.kind = Step::Kind::fail;
        s.reason = reason;
        steps.push_back (std::move (s));
    }

    //==============================================================================
    // Following the capture thread from the test.

    /** Waits until the capture thread stands at the next pause point. */
    bool waitForPause (int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return paused; });
    }

    /** Lets the capture thread go on from a pause point. */
    void resume()
    {
        std::lock_guard<std::mutex> l (mutex);
        paused = false;
        changed.notify_all();
    }

    /** Waits until the whole script has been handed out and taken. */
    bool waitForEnd (int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return ended; });
    }

    int64_t clock() const
    {
        std::lock_guard<std::mutex> l (mutex);
        return now;
    }

    /** The clock when the recorder first asked for the time; -1 before. */
    int64_t firstClockReading() const
    {
        std::lock_guard<std::mutex> l (mutex);
        return firstReading;
    }

    /** Waits until an open() is hanging (hangOpens). */
    bool waitForHungOpen (int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return openHanging; });
    }

    /** Lets hanging opens go on (they fail with openError, or open). */
    void releaseOpens()
    {
        std::lock_guard<std::mutex> l (mutex);
        hangOpens = false;
        changed.notify_all();
    }

    int opens() const
    {
        std::lock_guard<std::mutex> l (mutex);
        return openCount;
    }

    //==============================================================================
    std::unique_ptr<CaptureStream> open (const RecordSource&, juce::String& reason) override
    {
        std::unique_lock<std::mutex> l (mutex);
        ++openCount;
        if (hangOpens)
        {
            openHanging = true;
            changed.notify_all();
            changed.wait (l, [this] { return ! hangOpens; });
            openHanging = false;
        }
        if (openError.isNotEmpty())
        {
            reason = openError;
            return nullptr;
        }
        now = startTime;
        firstReading = -1;
        position = 0;
        ready.clear();
        ready.reserve (steps.size());
        readyHead = 0;
        failure.clear();
        paused = ended = false;
        currentVolume = volume;
        return std::make_unique<Stream> (*this);
    }

    std::vector<OutputEntry> listOutputs() override { return { { "speakers", name, true } }; }
    std::vector<ProgramEntry> listPrograms() override
    {
        juce::Thread::sleep (listMs.load()); // a real server's round trip
        std::lock_guard<std::mutex> hold (programsLock);
        return programList;
    }
    /** How long listing the programs takes. */
    std::atomic<int> listMs { 0 };
    /** The programs the server lists from now on (asked on the deck's own thread). */
    void setPrograms (std::vector<ProgramEntry> list)
    {
        std::lock_guard<std::mutex> hold (programsLock);
        programList = std::move (list);
    }
    VolumeState probeOutputVolume (const juce::String&) override { return volume; }
    bool canRecordPrograms() override { return true; }
    juce::String serverName() override { return server; }

private:
    std::mutex programsLock;
    std::vector<ProgramEntry> programList;

    class Stream final : public CaptureStream
    {
    public:
        explicit Stream (FakeCaptureSystem& s) : owner (s) {}

        CaptureFormat format() const override { return owner.format; }
        juce::String sourceName() const override { return owner.name; }
        bool deliversContinuously() const override { return owner.continuous; }
        void waitForPackets (int milliseconds) override { owner.advance (milliseconds); }

        bool nextPacketSize (int& frames, juce::String& reason) override
        {
            std::lock_guard<std::mutex> l (owner.mutex);
            if (owner.failure.isNotEmpty())
            {
                reason = owner.failure;
                return false;
            }
            frames = owner.hasReady() ? owner.steps[owner.ready[owner.readyHead]].packet.numFrames : 0;
            return true;
        }

        bool getPacket (CapturePacket& packet, juce::String& reason) override
        {
            std::lock_guard<std::mutex> l (owner.mutex);
            if (! owner.hasReady())
            {
                reason = "no packet";
                return false;
            }
            const auto& step = owner.steps[owner.ready[owner.readyHead]];
            packet = step.packet;
            packet.data = step.bytes.empty() ? nullptr : step.bytes.data();
            return true;
        }

        void releasePacket() override
        {
            std::lock_guard<std::mutex> l (owner.mutex);
            if (owner.hasReady())
                ++owner.readyHead;
        }

        int64_t now100ns() const override
        {
            std::lock_guard<std::mutex> l (owner.mutex);
            if (owner.firstReading < 0)
                owner.firstReading = owner.now;
            return owner.now;
        }

        VolumeState readVolume() override
        {
            std::lock_guard<std::mutex> l (owner.mutex);
            return owner.currentVolume;
        }

    private:
        FakeCaptureSystem& owner;
    };

    void advance (int milliseconds)
    {
        std::unique_lock<std::mutex> l (mutex);
        if (hasReady())
            return;

        // Steps that take no time.
        while (position < steps.size())
        {
            auto& step = steps[position];
            if (step.kind == Step::Kind::volume)
            {
                currentVolume = step.volume;
                ++position;
            }
            else if (step.kind == Step::Kind::countFrom)
            {
                counter.emplace();
                ++position;
            }
            else if (step.kind == Step::Kind::countTo)
            {
                counted = counter.has_value() ? counter->count() : -1;
                counter.reset();
                ++position;
            }
            else if (step.kind == Step::Kind::fail)
            {
                failure = step.reason;
                ++position;
            }
            else if (step.kind == Step::Kind::pause)
            {
                ++position;
                paused = true;
                changed.notify_all();
                while (paused && ! juce::Thread::currentThreadShouldExit())
                    changed.wait_for (l, std::chrono::milliseconds (5));
                return;
            }
            else
            {
                break;
            }
        }

        if (position >= steps.size())
        {
            ended = true;
            changed.notify_all();
            changed.wait_for (l, std::chrono::milliseconds (milliseconds));
            return;
        }

        now += (int64_t) milliseconds * 10000;
        while (position < steps.size())
        {
            auto& step = steps[position];
            if (step.kind == Step::Kind::packet && step.arrival <= now)
                ready.push_back (position++);
            else if (step.kind == Step::Kind::idleUntil && step.arrival <= now)
                ++position;
            else
                break;
        }
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Step> steps;
    size_t position = 0;
    bool hasReady() const { return readyHead < ready.size(); }

    std::vector<size_t> ready; // reserved for the whole script: handing out allocates nothing
    size_t readyHead = 0;
    std::optional<CountAllocations> counter;
    long counted = -1;
    int64_t now = startTime;
    mutable int64_t firstReading = -1;
    juce::String failure;
    bool paused = false, ended = false, openHanging = false;
    int openCount = 0;
    VolumeState currentVolume;
};

//==============================================================================
/** A signal in which every frame can be told apart (and every sample is loud). */
inline float ramp (int channel, int64_t frame)
{
    return 0.01f + (float) frame * 1.0e-5f + (channel == 1 ? 0.5f : 0.0f);
}

/** One channel of a take. */
inline std::vector<float> channelOf (const Take& take, int channel)
{
    std::vector<float> out ((size_t) take.length());
    for (int64_t i = 0; i < take.length(); ++i)
        out[(size_t) i] = take.sampleAt (channel, i);
    return out;
}

/** Waits until the recorder's capture has ended by itself. */
template <typename Recorder>
bool waitUntilStopped (const Recorder& recorder, int timeoutMs = 20000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (recorder.isCapturing())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

} // namespace lorikeet::test
