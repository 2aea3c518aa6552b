/*
 * Joins a PipeWire graph on its own thread loop and, for each stream asked for, hears it through a
 * filter node of its own (a tap) fed by passive links from the stream's output ports. Registry
 * callbacks keep maps of nodes and ports, learn each tap's node and input port ids, and retry
 * linking every tap whenever an object appears. onProcess, on the real-time thread, copies each
 * cycle into lock-free FIFOs and wakes the loop's thread, whose onHandOver passes samples, holes
 * and gap marks to the tap's sink. Everything other than onProcess and handOn runs with the loop's
 * lock held.
 */
#include "platform/desktop/PipeWireTaps.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

namespace lorikeet
{

namespace
{
// Marks an id, port or serial that is not known yet.
constexpr uint32_t none = SPA_ID_INVALID;
// Each cycle is clamped to this, so the buffers sized from it below never overflow.
constexpr uint32_t maxCycleFrames = 8192; // PipeWire's largest quantum
constexpr size_t readyTaps = 2;           // made ahead, so a new stream finds one waiting
// Per tap: after this many relinks, a failed side stays unlinked.
constexpr int maxRelinks = 8;

struct NodeFacts
{
    uint32_t serial = none;
    juce::String name;
};

struct PortFacts
{
    uint32_t node = none;
    bool output = false, monitor = false;
    juce::String channel;
};

// Empty for a null dictionary or a missing key.
juce::String lookup (const spa_dict* props, const char* key)
{
    const char* value = props != nullptr ? spa_dict_lookup (props, key) : nullptr;
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

// Digits only: "42" gives 42, while empty or other text gives none.
uint32_t number (const juce::String& text)
{
    return text.containsOnly ("0123456789") && text.isNotEmpty() ? (uint32_t) text.getLargeIntValue() : none;
}
} // namespace

/** One node of ours with an input port for each side. */
struct Tap
{
    // The graph this tap belongs to; callbacks reach the graph through it.
    PipeWireTaps::Graph* graph = nullptr;
    juce::String name;
    pw_filter* filter = nullptr;
    spa_hook listener {};
    // Port data from pw_filter_add_port: index 0 is the left side, 1 the right.
    void* in[2] {};
    uint32_t node = none;              // our node, once the registry names it
    uint32_t inPort[2] { none, none }; // our ports, likewise
    uint32_t serial = none;            // the stream it taps; none while it waits
    bool foreign = false;              // the stream has channels besides left, right and mono
    // One passive link from a stream's output port to one side of the tap.
    struct Link
    {
        Tap* tap = nullptr;
        uint32_t from = none;
        int side = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener {};
        bool failed = false;
    };
    std::vector<std::unique_ptr<Link>> links;
    int relinks = 0; // links that failed and were made again

    // What the real-time thread hands to the loop's thread, without a lock:
    // the samples, and a record of each cycle (or hole) they belong to.
    struct Cycle
    {
        // frames is the cycle's length; time is clock.nsec in 100 ns units; hole means no samples
        // were kept; afterGap means cycles before it were lost.
        int frames = 0;
        int64_t time = 0;
        bool hole = false;
        bool afterGap = false;
    };
    // Room for four largest cycles; sampleData holds two interleaved floats per FIFO slot, hence
    // the "* 2" indexing.
    juce::AbstractFifo samples { (int) maxCycleFrames * 4 };
    std::vector<float> sampleData = std::vector<float> ((size_t) maxCycleFrames * 4 * 2);
    // One record per cycle, up to 256 waiting; cycleData is indexed by this FIFO's slots.
    juce::AbstractFifo cycles { 256 };
    std::array<Cycle, 256> cycleData {};
    // One largest cycle, interleaved, made contiguous again when the sample FIFO wraps.
    std::vector<float> handed = std::vector<float> ((size_t) maxCycleFrames * 2); // the loop thread's

    std::atomic<bool> listening { false }; // a stream is tapped: the real-time thread hands on
    // True while onProcess runs for this tap, so destroy can wait for the real-time thread to
    // leave it.
    std::atomic<bool> busy { false };
    std::atomic<bool> otherRate { false }; // the graph runs at another rate than the recording
    // the real-time thread's: where the graph's next cycle should start, and a cycle lost for want of room
    int64_t nextPosition = -1;
    bool lostCycle = false;

    // the loop thread's
    PipeWireTaps::Sink sink = nullptr;
    void* context = nullptr;
};

struct PipeWireTaps::Graph
{
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener {}, registryListener {};
    spa_source* handOver = nullptr; // the real-time thread's wake-up for the loop's thread
    int syncSeq = -1;
    bool synced = false, failed = false;
    int made = 0;
    // Set by connect; onProcess compares each cycle's clock rate with it.
    int64_t rate = 48000; // the recording's

    // Registry ids to facts, removed again by onGlobalRemove.
    std::map<uint32_t, NodeFacts> nodes;
    std::map<uint32_t, PortFacts> ports;
    std::vector<std::unique_ptr<Tap>> taps;

    //==========================================================================
    // All below run with the loop's lock held (its own thread holds it in callbacks).

    void makeTap()
    {
        // The name is unique per process (pid and counter); onGlobal matches it to learn the tap's
        // node id. Autoconnect is off so the tap is linked only by link().
        auto tap = std::make_unique<Tap>();
        tap->graph = this;
        tap->name = "lorikeet-tap-" + juce::String ((int) getpid()) + "-" + juce::String (++made);
        tap->filter =
            pw_filter_new (core, tap->name.toRawUTF8(),
                           pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_NODE_NAME, tap->name.toRawUTF8(), PW_KEY_NODE_DESCRIPTION,
                                              "Lorikeet", PW_KEY_NODE_AUTOCONNECT, "false", nullptr));
        if (tap->filter == nullptr)
            return;
        // One event table shared by all taps; each tap is passed as the callback's data.
        static const pw_filter_events events = []
        {
            pw_filter_events e {};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.process = onProcess;
            return e;
        }();
        pw_filter_add_listener (tap->filter, &tap->listener, &events, tap.get());
        // Two mono float input ports, FL and FR, which onGlobal records as inPort[0] and
        // inPort[1].
        for (int side = 0; side < 2; ++side)
            tap->in[side] =
                pw_filter_add_port (tap->filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                    pw_properties_new (PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                       side == 0 ? "input_FL" : "input_FR", PW_KEY_AUDIO_CHANNEL,
                                                       side == 0 ? "FL" : "FR", nullptr),
                                    nullptr, 0);
        // RT_PROCESS runs onProcess on the real-time thread. On any failure the filter is
        // destroyed and the tap dropped, so taps holds only connected ones.
        if (tap->in[0] == nullptr || tap->in[1] == nullptr
            || pw_filter_connect (tap->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
        {
            pw_filter_destroy (tap->filter);
            return;
        }
        taps.push_back (std::move (tap));
    }

    void keepTapsReady()
    {
        // Counts unassigned taps, so each tap() that takes one is followed by a new one being
        // made.
        size_t waiting = 0;
        for (auto& t : taps)
            waiting += t->serial == none ? 1 : 0;
        for (; waiting < readyTaps && ! failed; ++waiting)
            makeTap();
    }

    void destroy (Tap& tap)
    {
        // listening is cleared before waiting on busy, so a cycle already inside onProcess
        // finishes before the sink and links go; links are dropped before the filter is destroyed.
        tap.listening.store (false);
        while (tap.busy.load())
            std::this_thread::yield();
        tap.sink = nullptr;
        for (auto& l : tap.links)
            drop (*l);
        tap.links.clear();
        spa_hook_remove (&tap.listener);
        pw_filter_destroy (tap.filter);
    }

    /** Links the tapped stream's output ports that are not linked yet. */
    void link (Tap& tap)
    {
        // Without a stream or both input ids this returns; onGlobal calls it again as the missing
        // ids arrive.
        if (tap.serial == none || tap.inPort[0] == none || tap.inPort[1] == none || failed)
            return;
        uint32_t node = none;
        // Finds the registry id of the node with the tapped serial.
        for (auto& [id, facts] : nodes)
            if (facts.serial == tap.serial)
                node = id;
        if (node == none)
            return;
        for (auto& [id, port] : ports)
        {
            // Only the stream's own output ports, never its monitor ports.
            if (port.node != node || ! port.output || port.monitor)
                continue;
            std::vector<int> sides;
            // FL feeds the left side, FR the right and MONO both; any other channel marks the tap
            // foreign and is linked nowhere, so hearsWhole reports false.
            if (port.channel == "FL")
                sides = { 0 };
            else if (port.channel == "FR")
                sides = { 1 };
            else if (port.channel == "MONO")
                sides = { 0, 1 };
            else
                tap.foreign = true;
            for (int side : sides)
            {
                // A side already fed from this port by a link that has not failed is skipped, so
                // the repeated calls from onGlobal add nothing twice; failed links do not count,
                // which lets relinking add a new one.
                bool linked = false;
                for (auto& l : tap.links)
                    linked = linked || (! l->failed && l->from == id && l->side == side);
                if (! linked)
                    addLink (tap, id, side);
            }
        }
    }

    void addLink (Tap& tap, uint32_t from, int side)
    {
        // Port ids go to the link factory as decimal strings.
        const auto out = juce::String (from), in = juce::String (tap.inPort[side]);
        auto* props = pw_properties_new (PW_KEY_LINK_OUTPUT_PORT, out.toRawUTF8(), PW_KEY_LINK_INPUT_PORT,
                                         in.toRawUTF8(), PW_KEY_OBJECT_LINGER, "false",
                                         // never the reason a stream plays
                                         PW_KEY_LINK_PASSIVE, "true", nullptr);
        auto* proxy = static_cast<pw_proxy*> (
            pw_core_create_object (core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free (props);
        if (proxy == nullptr)
            return;
        auto link = std::make_unique<Tap::Link>();
        link->tap = &tap;
        link->from = from;
        link->side = side;
        link->proxy = proxy;
        // Info events report the link's state, which onLinkInfo watches for errors.
        static const pw_link_events events = []
        {
            pw_link_events e {};
            e.version = PW_VERSION_LINK_EVENTS;
            e.info = onLinkInfo;
            return e;
        }();
        pw_proxy_add_object_listener (proxy, &link->listener, &events, link.get());
        tap.links.push_back (std::move (link));
    }

    // The listener is removed before the proxy is destroyed, so no event reaches a Link about to
    // be freed.
    static void drop (Tap::Link& link)
    {
        spa_hook_remove (&link.listener);
        pw_proxy_destroy (link.proxy);
    }

    /** A link the server could not make (the stream's port was not ready
        for it yet) is made again, a few times at most. */
    static void onLinkInfo (void* data, const pw_link_info* info)
    {
        // Only the first error of each link counts; other states are ignored.
        auto& link = *static_cast<Tap::Link*> (data);
        if (info == nullptr || info->state != PW_LINK_STATE_ERROR || link.failed)
            return;
        link.failed = true;
        auto& tap = *link.tap;
        // The count is per tap, across all its links: once it reaches maxRelinks, errors are noted
        // but nothing is made again.
        if (tap.relinks >= maxRelinks)
            return;
        ++tap.relinks;
        // A new link beside the failed one, which goes with the tap (not
        // from inside its own event).
        tap.graph->link (tap);
    }

    //==========================================================================
    static void onGlobal (void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
    {
        // A node records its serial and name; a tap whose name matches learns its node id. Every
        // tap then tries to link, since the node may be the stream it waits for.
        auto& g = *static_cast<Graph*> (data);
        if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0)
        {
            NodeFacts node;
            node.serial = number (lookup (props, PW_KEY_OBJECT_SERIAL));
            node.name = lookup (props, PW_KEY_NODE_NAME);
            g.nodes[id] = node;
            for (auto& t : g.taps)
                if (t->name == node.name)
                    t->node = id;
            for (auto& t : g.taps)
                g.link (*t);
        }
        else if (std::strcmp (type, PW_TYPE_INTERFACE_Port) == 0)
        {
            PortFacts port;
            // The owning node comes from the port's properties. An input port on a tap's node
            // fills that side's inPort; every tap then relinks, since the port may be a stream
            // output it wants.
            port.node = number (lookup (props, PW_KEY_NODE_ID));
            port.output = lookup (props, PW_KEY_PORT_DIRECTION) == "out";
            port.monitor = lookup (props, PW_KEY_PORT_MONITOR) == "true";
            port.channel = lookup (props, PW_KEY_AUDIO_CHANNEL);
            g.ports[id] = port;
            for (auto& t : g.taps)
            {
                if (port.node == t->node && t->node != none && ! port.output)
                {
                    if (port.channel == "FL")
                        t->inPort[0] = id;
                    else if (port.channel == "FR")
                        t->inPort[1] = id;
                }
                g.link (*t);
            }
        }
    }

    // Node and port ids are erased from both maps; taps and their links are left as they are.
    static void onGlobalRemove (void* data, uint32_t id)
    {
        auto& g = *static_cast<Graph*> (data);
        g.nodes.erase (id);
        g.ports.erase (id);
    }

    static void onDone (void* data, uint32_t id, int seq)
    {
        auto& g = *static_cast<Graph*> (data);
        // The done event for this sync means the registry's first globals have all arrived; the
        // signal wakes the wait in connect.
        if (id == PW_ID_CORE && seq == g.syncSeq)
        {
            g.synced = true;
            pw_thread_loop_signal (g.loop, false);
        }
    }

    static void onError (void* data, uint32_t id, int, int res, const char*)
    {
        auto& g = *static_cast<Graph*> (data);
        // A link refused (the stream went in the meantime) is no fault of the graph.
        if (id == PW_ID_CORE && res == -EPIPE)
        {
            g.failed = true;
            pw_thread_loop_signal (g.loop, false);
        }
    }

    //==========================================================================
    /* RT context */ static void onProcess (void* data, spa_io_position* position)
    {
        auto& tap = *static_cast<Tap*> (data);
        tap.busy.store (true);
        const auto rate = tap.graph->rate;
        // A clock rate other than the recording's marks the tap for good and hands nothing on; the
        // rate check comes before listening.
        if (position != nullptr && (int64_t) position->clock.rate.denom != rate)
            tap.otherRate.store (true); // heard over the protocol instead, resampled
        else if (position != nullptr && tap.listening.load())
        {
            // Clamped to maxCycleFrames so the FIFOs and handed stay large enough.
            const auto frames = std::min ((uint32_t) position->clock.duration, maxCycleFrames);
            const auto* left = static_cast<const float*> (pw_filter_get_dsp_buffer (tap.in[0], frames));
            const auto* right = static_cast<const float*> (pw_filter_get_dsp_buffer (tap.in[1], frames));
            // clock.nsec divided by 100: the cycle's time in 100 ns units.
            const auto start = (int64_t) (position->clock.nsec / 100);
            // The graph's position counts every frame its driver plays: a
            // cycle that does not start where the last one heard ended
            // follows cycles this tap never saw (the graph skipped it, under
            // load), and what they held is missing.
            const auto at = (int64_t) position->clock.position;
            // A cycle at position 1000 lasting 256 expects the next at 1256; one arriving at 1512
            // sets skipped.
            const bool skipped = tap.nextPosition >= 0 && at != tap.nextPosition;
            tap.nextPosition = at + (int64_t) position->clock.duration;
            // With no buffer on either port nothing is recorded, but a gap before this cycle is
            // carried into lostCycle for the next record.
            if (left != nullptr || right != nullptr)
                handOn (tap, left, right, (int) frames, start, skipped);
            else
                tap.lostCycle = tap.lostCycle || skipped;
            // Wakes the loop's thread, where onHandOver drains the FIFOs.
            pw_loop_signal_event (pw_thread_loop_get_loop (tap.graph->loop), tap.graph->handOver);
        }
        else
        {
            // Not listening (or no position): the state is reset so a later tap does not compare
            // against stale cycles.
            tap.nextPosition = -1; // a stream tapped anew starts afresh
            tap.lostCycle = false;
        }
        tap.busy.store (false);
    }

    /* RT context */ static void handOn (Tap& tap, const float* left, const float* right, int frames, int64_t time,
                                         bool skipped)
    {
        // With no room for a record nothing is written and the loss is carried forward.
        if (tap.cycles.getFreeSpace() < 1)
        {
            tap.lostCycle = true; // the loop's thread is far behind: the next cycle that fits comes after a gap
            return;
        }
        // afterGap takes both this cycle's skip and any earlier lost cycle; the flag is then
        // cleared, as it is now carried.
        Tap::Cycle cycle { frames, time, left == nullptr && right == nullptr, skipped || tap.lostCycle };
        tap.lostCycle = false;
        if (! cycle.hole)
        {
            // A hole keeps the cycle's frame count, so the listener's timeline keeps its length.
            if (tap.samples.getFreeSpace() < frames)
                cycle.hole = true; // heard, but no room: kept as a hole of its length
            else
            {
                // A write may wrap into two blocks; the second copy starts at source offset
                // blockSize1, and a side without a buffer is written as zeros.
                const auto w = tap.samples.write (frames);
                const auto copy = [&] (int start, int count, int from)
                {
                    for (int i = 0; i < count; ++i)
                    {
                        tap.sampleData[(size_t) (start + i) * 2] = left != nullptr ? left[from + i] : 0.0f;
                        tap.sampleData[(size_t) (start + i) * 2 + 1] = right != nullptr ? right[from + i] : 0.0f;
                    }
                };
                copy (w.startIndex1, w.blockSize1, 0);
                copy (w.startIndex2, w.blockSize2, w.blockSize1);
            }
        }
        // The record goes in after its samples, so when the loop's thread sees it the samples are
        // already there.
        const auto w = tap.cycles.write (1);
        tap.cycleData[(size_t) (w.blockSize1 > 0 ? w.startIndex1 : w.startIndex2)] = cycle;
    }

    /** On the loop's thread: what the taps heard, to their sinks. */
    static void onHandOver (void* data, uint64_t)
    {
        // Drains every tap's records in order; for a cycle that is not a hole, exactly
        // cycle.frames samples are read into handed. Records are drained even when no sink is set,
        // so records and samples stay in step.
        auto& g = *static_cast<Graph*> (data);
        for (auto& t : g.taps)
        {
            auto& tap = *t;
            while (tap.cycles.getNumReady() > 0)
            {
                Tap::Cycle cycle;
                {
                    const auto r = tap.cycles.read (1);
                    cycle = tap.cycleData[(size_t) (r.blockSize1 > 0 ? r.startIndex1 : r.startIndex2)];
                }
                if (! cycle.hole)
                {
                    const auto r = tap.samples.read (cycle.frames);
                    std::copy_n (tap.sampleData.data() + r.startIndex1 * 2, r.blockSize1 * 2, tap.handed.data());
                    std::copy_n (tap.sampleData.data() + r.startIndex2 * 2, r.blockSize2 * 2,
                                 tap.handed.data() + r.blockSize1 * 2);
                }
                if (tap.sink != nullptr)
                    tap.sink (tap.context, cycle.hole ? nullptr : tap.handed.data(), cycle.frames, cycle.time,
                              cycle.afterGap);
            }
        }
    }
};

//==============================================================================
std::unique_ptr<PipeWireTaps> PipeWireTaps::connect (uint32_t sinkSerial, const juce::String& sinkName, int rate)
{
    // pw_init runs once per process, whatever the number of connects.
    static std::once_flag initialised;
    std::call_once (initialised, [] { pw_init (nullptr, nullptr); });

    // The constructor is private, so make_unique cannot be used.
    std::unique_ptr<PipeWireTaps> taps (new PipeWireTaps());
    taps->graph = std::make_unique<Graph>();
    auto& g = *taps->graph;
    g.rate = rate;
    // An early nullptr return destroys taps, whose destructor copes with a graph only partly
    // built.
    g.loop = pw_thread_loop_new ("lorikeet-taps", nullptr);
    if (g.loop == nullptr)
        return nullptr;
    g.context = pw_context_new (pw_thread_loop_get_loop (g.loop),
                                pw_properties_new (PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (g.context == nullptr || pw_thread_loop_start (g.loop) < 0)
        return nullptr;

    // The lock keeps the loop thread's callbacks out while setting up; timed_wait releases it
    // while waiting.
    pw_thread_loop_lock (g.loop);
    bool ready = false;
    g.core = pw_context_connect (g.context, nullptr, 0);
    if (g.core != nullptr)
    {
        static const pw_core_events coreEvents = []
        {
            pw_core_events e {};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = Graph::onDone;
            e.error = Graph::onError;
            return e;
        }();
        static const pw_registry_events registryEvents = []
        {
            pw_registry_events e {};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = Graph::onGlobal;
            e.global_remove = Graph::onGlobalRemove;
            return e;
        }();
        pw_core_add_listener (g.core, &g.coreListener, &coreEvents, &g);
        // The event onProcess signals; onHandOver then runs on the loop's thread.
        g.handOver = pw_loop_add_event (pw_thread_loop_get_loop (g.loop), Graph::onHandOver, &g);
        g.registry = pw_core_get_registry (g.core, PW_VERSION_REGISTRY, 0);
        if (g.registry != nullptr)
        {
            pw_registry_add_listener (g.registry, &g.registryListener, &registryEvents, &g);
            // The done event for this sequence number tells when the registry's first globals have
            // all been delivered.
            g.syncSeq = pw_core_sync (g.core, PW_ID_CORE, 0);
            // Never more than a second for a server that does not answer.
            const auto deadline = juce::Time::getMillisecondCounter() + 1000;
            // Each wait ends early when onDone or onError signals, so the deadline is checked at
            // least once a second.
            while (! g.synced && ! g.failed && juce::Time::getMillisecondCounter() < deadline)
                pw_thread_loop_timed_wait (g.loop, 1);
            // The graph is the one behind the protocol when its output is there under the same name.
            for (auto& [id, node] : g.nodes)
                ready = ready || (g.synced && ! g.failed && node.serial == sinkSerial && node.name == sinkName);
        }
    }
    ready = ready && g.handOver != nullptr;
    if (ready)
        g.keepTapsReady();
    pw_thread_loop_unlock (g.loop);
    // Taps are made ahead only for a graph that is kept.
    return ready ? std::move (taps) : nullptr;
}

PipeWireTaps::~PipeWireTaps()
{
    // Nothing was started when the loop was never made.
    if (graph == nullptr || graph->loop == nullptr)
        return;
    auto& g = *graph;
    pw_thread_loop_lock (g.loop);
    // Taps go first, under the lock; the loop is stopped only after unlocking, since stopping
    // waits for its thread, and the context is destroyed after that.
    for (auto& t : g.taps)
        g.destroy (*t);
    g.taps.clear();
    if (g.handOver != nullptr)
        pw_loop_destroy_source (pw_thread_loop_get_loop (g.loop), g.handOver);
    if (g.registry != nullptr)
    {
        spa_hook_remove (&g.registryListener);
        pw_proxy_destroy (reinterpret_cast<pw_proxy*> (g.registry));
    }
    if (g.core != nullptr)
    {
        spa_hook_remove (&g.coreListener);
        pw_core_disconnect (g.core);
    }
    pw_thread_loop_unlock (g.loop);
    pw_thread_loop_stop (g.loop);
    if (g.context != nullptr)
        pw_context_destroy (g.context);
    pw_thread_loop_destroy (g.loop);
}

bool PipeWireTaps::tap (uint32_t serial, Sink sink, void* context)
{
    auto& g = *graph;
    pw_thread_loop_lock (g.loop);
    Tap* chosen = nullptr;
    // Takes the last unassigned tap whose two input ids are both known, so it can link at once, or
    // else the first unassigned one.
    for (auto& t : g.taps)
        if (t->serial == none && (chosen == nullptr || (t->inPort[0] != none && t->inPort[1] != none)))
            chosen = t.get();
    // None waiting: one is made now, and onGlobal links it once its ports appear.
    if (chosen == nullptr && ! g.failed)
    {
        g.makeTap();
        for (auto& t : g.taps)
            if (t->serial == none)
                chosen = t.get();
    }
    if (chosen != nullptr)
    {
        chosen->context = context;
        chosen->sink = sink;
        chosen->serial = serial;
        // listening is set after sink, context and serial, so the real-time thread starts handing
        // on only to a tap that is fully assigned.
        chosen->listening.store (true);
        g.link (*chosen);
        g.keepTapsReady();
    }
    pw_thread_loop_unlock (g.loop);
    // False only when no tap could be found or made.
    return chosen != nullptr;
}

void PipeWireTaps::untap (uint32_t serial, void* context)
{
    auto& g = *graph;
    pw_thread_loop_lock (g.loop);
    for (auto it = g.taps.begin(); it != g.taps.end();)
    {
        // Serial and context must both match, so two callers tapping one stream are kept apart.
        if ((*it)->serial == serial && (*it)->context == context)
        {
            g.destroy (**it);
            it = g.taps.erase (it);
        }
        else
            ++it;
    }
    pw_thread_loop_unlock (g.loop);
}

// True when no tap has this serial; otherwise false if any of them found a foreign channel or
// another rate.
bool PipeWireTaps::hearsWhole (uint32_t serial)
{
    auto& g = *graph;
    pw_thread_loop_lock (g.loop);
    bool whole = true;
    for (auto& t : g.taps)
        if (t->serial == serial)
            whole = whole && ! t->foreign && ! t->otherRate.load();
    pw_thread_loop_unlock (g.loop);
    return whole;
}

} // namespace lorikeet
