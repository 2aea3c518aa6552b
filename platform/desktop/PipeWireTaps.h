#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Taps on programs' playback streams, straight from PipeWire's graph.

    Over PipeWire's PulseAudio protocol, a capture of one stream is linked by
    the session manager, and only after the stream itself has been linked to
    its output and has begun to play: the first cycles of a stream that starts
    while we listen are gone before the capture joins. A tap is a node of our
    own with two input ports, linked to the stream's output ports the moment
    they appear, so it hears the stream from its first cycle. Its links are
    passive: they never make a stream play that would not play anyway.

    The PulseAudio protocol's sink-input index of a stream is its node's
    object serial. A tap hears what the stream sends to its output, after the
    stream's own volume, like a capture of it over the protocol.

    Thread-safe. PipeWire's real-time thread hands what a tap hears to the
    taps' own thread without a lock, and the sink is called there. */
class PipeWireTaps
{
public:
    /** One cycle of a tapped stream: interleaved stereo, and when the cycle
        began (CLOCK_MONOTONIC, 100 ns); null for a hole of that many frames
        (what the taps' thread had no room for, far behind). `afterGap`: the
        graph's position does not follow on from the last cycle heard (the
        tap was not run for a cycle or more, or a cycle found no room), so
        audio is missing before this one. Called on the taps' own thread, a
        moment after the cycle. */
    using Sink = void (*) (void* context, const float* interleaved, int frames, int64_t time100ns, bool afterGap);

    /** Connects to the PipeWire that serves the PulseAudio protocol at
        `sinkSerial` named `sinkName` (checked, so a tap never listens to
        another server's graph), for a recording at `rate`. Null when there
        is none or it is another. */
    static std::unique_ptr<PipeWireTaps> connect (uint32_t sinkSerial, const juce::String& sinkName, int rate);
    ~PipeWireTaps();

    /** Taps the stream whose sink-input index is `serial`; its ports are
        linked now or as soon as they appear. False when no tap could be made. */
    bool tap (uint32_t serial, Sink sink, void* context);
    /** Ends a tap: once this returns, its sink is never called again. */
    void untap (uint32_t serial, void* context);
    /** Whether a tap hears the stream whole: its channels are left and
        right, or mono, and the graph runs at the recording's rate. A stream
        with other channels (surround) or a graph at another rate is better
        captured over the protocol, which mixes down and resamples. True while
        unknown. */
    bool hearsWhole (uint32_t serial);

    struct Graph;

private:
    PipeWireTaps() = default;
    std::unique_ptr<Graph> graph;
};

} // namespace lorikeet
