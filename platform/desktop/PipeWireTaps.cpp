#include "platform/desktop/PipeWireTaps.h"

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
constexpr uint32_t none = SPA_ID_INVALID;
constexpr uint32_t maxCycleFrames = 8192; // PipeWire's largest quantum
constexpr size_t readyTaps = 2;           // made ahead, so a new stream finds one waiting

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

juce::String lookup (const spa_dict* props, const char* key)
{
    const char* value = props != nullptr ? spa_dict_lookup (props, key) : nullptr;
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

uint32_t number (const juce::String& text)
{
    return text.containsOnly ("0123456789") && text.isNotEmpty() ? (uint32_t) text.getLargeIntValue() : none;
}
} // namespace

/** One node of ours with an input port for each side. */
struct Tap
{
    PipeWireTaps::Graph* graph = nullptr;
    juce::String name;
    pw_filter* filter = nullptr;
    spa_hook listener {};
    void* in[2] {};
    uint32_t node = none;              // our node, once the registry names it
    uint32_t inPort[2] { none, none }; // our ports, likewise
    uint32_t serial = none;            // the stream it taps; none while it waits
    bool foreign = false;              // the stream has channels besides left, right and mono
    struct Link
    {
        uint32_t from = none;
        int side = 0;
        pw_proxy* proxy = nullptr;
    };
    std::vector<Link> links;

    // shared with the real-time thread
    std::atomic<PipeWireTaps::Sink> sink { nullptr };
    std::atomic<void*> context { nullptr };
    std::atomic<bool> busy { false };
    std::atomic<bool> otherRate { false }; // the graph runs at another rate than the recording
    std::vector<float> interleaved = std::vector<float> ((size_t) maxCycleFrames * 2);
};

struct PipeWireTaps::Graph
{
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener {}, registryListener {};
    int syncSeq = -1;
    bool synced = false, failed = false;
    int made = 0;
    int64_t rate = 48000; // the recording's

    std::map<uint32_t, NodeFacts> nodes;
    std::map<uint32_t, PortFacts> ports;
    std::vector<std::unique_ptr<Tap>> taps;

    //==========================================================================
    // All below run with the loop's lock held (its own thread holds it in callbacks).

    void makeTap()
    {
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
        static const pw_filter_events events = []
        {
            pw_filter_events e {};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.process = onProcess;
            return e;
        }();
        pw_filter_add_listener (tap->filter, &tap->listener, &events, tap.get());
        for (int side = 0; side < 2; ++side)
            tap->in[side] =
                pw_filter_add_port (tap->filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                    pw_properties_new (PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                       side == 0 ? "input_FL" : "input_FR", PW_KEY_AUDIO_CHANNEL,
                                                       side == 0 ? "FL" : "FR", nullptr),
                                    nullptr, 0);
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
        size_t waiting = 0;
        for (auto& t : taps)
            waiting += t->serial == none ? 1 : 0;
        for (; waiting < readyTaps && ! failed; ++waiting)
            makeTap();
    }

    void destroy (Tap& tap)
    {
        tap.sink.store (nullptr);
        while (tap.busy.load())
            std::this_thread::yield();
        for (auto& l : tap.links)
            pw_proxy_destroy (l.proxy);
        tap.links.clear();
        spa_hook_remove (&tap.listener);
        pw_filter_destroy (tap.filter);
    }

    /** Links the tapped stream's output ports that are not linked yet. */
    void link (Tap& tap)
    {
        if (tap.serial == none || tap.inPort[0] == none || tap.inPort[1] == none || failed)
            return;
        uint32_t node = none;
        for (auto& [id, facts] : nodes)
            if (facts.serial == tap.serial)
                node = id;
        if (node == none)
            return;
        for (auto& [id, port] : ports)
        {
            if (port.node != node || ! port.output || port.monitor)
                continue;
            std::vector<int> sides;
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
                bool linked = false;
                for (auto& l : tap.links)
                    linked = linked || (l.from == id && l.side == side);
                if (! linked)
                    addLink (tap, id, side);
            }
        }
    }

    void addLink (Tap& tap, uint32_t from, int side)
    {
        const auto out = juce::String (from), in = juce::String (tap.inPort[side]);
        auto* props = pw_properties_new (PW_KEY_LINK_OUTPUT_PORT, out.toRawUTF8(), PW_KEY_LINK_INPUT_PORT,
                                         in.toRawUTF8(), PW_KEY_OBJECT_LINGER, "false",
                                         // never the reason a stream plays
                                         PW_KEY_LINK_PASSIVE, "true", nullptr);
        auto* proxy = static_cast<pw_proxy*> (
            pw_core_create_object (core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free (props);
        if (proxy != nullptr)
            tap.links.push_back ({ from, side, proxy });
    }

    //==========================================================================
    static void onGlobal (void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
    {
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

    static void onGlobalRemove (void* data, uint32_t id)
    {
        auto& g = *static_cast<Graph*> (data);
        g.nodes.erase (id);
        g.ports.erase (id);
    }

    static void onDone (void* data, uint32_t id, int seq)
    {
        auto& g = *static_cast<Graph*> (data);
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
        const auto sink = tap.sink.load();
        void* const context = tap.context.load();
        const auto rate = tap.graph->rate;
        if (position != nullptr && (int64_t) position->clock.rate.denom != rate)
            tap.otherRate.store (true); // heard over the protocol instead, resampled
        else if (sink != nullptr && position != nullptr)
        {
            const auto frames = (uint32_t) position->clock.duration;
            const auto* left = static_cast<const float*> (pw_filter_get_dsp_buffer (tap.in[0], frames));
            const auto* right = static_cast<const float*> (pw_filter_get_dsp_buffer (tap.in[1], frames));
            const auto start = (int64_t) (position->clock.nsec / 100);
            for (uint32_t done = 0; done < frames;)
            {
                const auto n = std::min (frames - done, maxCycleFrames);
                float* out = tap.interleaved.data();
                for (uint32_t i = 0; i < n; ++i)
                {
                    out[i * 2] = left != nullptr ? left[done + i] : 0.0f;
                    out[i * 2 + 1] = right != nullptr ? right[done + i] : 0.0f;
                }
                sink (context, out, (int) n, start + (int64_t) done * 10000000 / rate);
                done += n;
            }
        }
        tap.busy.store (false);
    }
};

//==============================================================================
std::unique_ptr<PipeWireTaps> PipeWireTaps::connect (uint32_t sinkSerial, const juce::String& sinkName, int rate)
{
    static std::once_flag initialised;
    std::call_once (initialised, [] { pw_init (nullptr, nullptr); });

    std::unique_ptr<PipeWireTaps> taps (new PipeWireTaps());
    taps->graph = std::make_unique<Graph>();
    auto& g = *taps->graph;
    g.rate = rate;
    g.loop = pw_thread_loop_new ("lorikeet-taps", nullptr);
    if (g.loop == nullptr)
        return nullptr;
    g.context = pw_context_new (pw_thread_loop_get_loop (g.loop),
                                pw_properties_new (PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (g.context == nullptr || pw_thread_loop_start (g.loop) < 0)
        return nullptr;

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
        g.registry = pw_core_get_registry (g.core, PW_VERSION_REGISTRY, 0);
        if (g.registry != nullptr)
        {
            pw_registry_add_listener (g.registry, &g.registryListener, &registryEvents, &g);
            g.syncSeq = pw_core_sync (g.core, PW_ID_CORE, 0);
            // Never more than a second for a server that does not answer.
            const auto deadline = juce::Time::getMillisecondCounter() + 1000;
            while (! g.synced && ! g.failed && juce::Time::getMillisecondCounter() < deadline)
                pw_thread_loop_timed_wait (g.loop, 1);
            // The graph is the one behind the protocol when its output is there under the same name.
            for (auto& [id, node] : g.nodes)
                ready = ready || (g.synced && ! g.failed && node.serial == sinkSerial && node.name == sinkName);
        }
    }
    if (ready)
        g.keepTapsReady();
    pw_thread_loop_unlock (g.loop);
    return ready ? std::move (taps) : nullptr;
}

PipeWireTaps::~PipeWireTaps()
{
    if (graph == nullptr || graph->loop == nullptr)
        return;
    auto& g = *graph;
    pw_thread_loop_lock (g.loop);
    for (auto& t : g.taps)
        g.destroy (*t);
    g.taps.clear();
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
    for (auto& t : g.taps)
        if (t->serial == none && (chosen == nullptr || (t->inPort[0] != none && t->inPort[1] != none)))
            chosen = t.get();
    if (chosen == nullptr && ! g.failed)
    {
        g.makeTap();
        for (auto& t : g.taps)
            if (t->serial == none)
                chosen = t.get();
    }
    if (chosen != nullptr)
    {
        chosen->context.store (context);
        chosen->sink.store (sink);
        chosen->serial = serial;
        g.link (*chosen);
        g.keepTapsReady();
    }
    pw_thread_loop_unlock (g.loop);
    return chosen != nullptr;
}

void PipeWireTaps::untap (uint32_t serial, void* context)
{
    auto& g = *graph;
    pw_thread_loop_lock (g.loop);
    for (auto it = g.taps.begin(); it != g.taps.end();)
    {
        if ((*it)->serial == serial && (*it)->context.load() == context)
        {
            g.destroy (**it);
            it = g.taps.erase (it);
        }
        else
            ++it;
    }
    pw_thread_loop_unlock (g.loop);
}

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
