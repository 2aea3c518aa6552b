// Taps on PipeWire's graph, against the private PipeWire the test command
// starts: they listen only to the graph behind the protocol, hear a stream's
// every frame, and stop calling the moment they are ended.
#include <gtest/gtest.h>

#include <atomic>

#include <juce_core/juce_core.h>

#include "platform/desktop/PipeWireTaps.h"
#include "support/SoundServers.h"
#include "support/Tools.h"

namespace lorikeet
{

namespace
{
struct Heard
{
    std::atomic<int64_t> frames { 0 };       // from the first frame with sound on
    std::atomic<int64_t> silentFrames { 0 }; // after that first frame
    std::atomic<bool> wrongShape { false };
    std::atomic<int> gaps { 0 }; // cycles said to follow a gap, after the first frame with sound
};

void count (void* context, const float* interleaved, int frames, int64_t time, bool afterGap)
{
    auto& heard = *static_cast<Heard*> (context);
    if (frames <= 0 || time <= 0)
        heard.wrongShape = true;
    if (afterGap && heard.frames.load() > 0)
        ++heard.gaps;
    for (int i = 0; i < frames; ++i)
    {
        const bool silent = interleaved[i * 2] == 0.0f || interleaved[i * 2 + 1] == 0.0f;
        if (heard.frames.load() > 0 || ! silent)
        {
            heard.frames += 1;
            heard.silentFrames += silent ? 1 : 0;
        }
    }
}

/** The sink's index on the protocol and its name. */
std::pair<uint32_t, juce::String> defaultSink()
{
    const auto name = test::run ({ "pactl", "get-default-sink" }).output.trim();
    for (const auto& line : juce::StringArray::fromLines (test::run ({ "pactl", "list", "short", "sinks" }).output))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() > 1 && fields[1] == name)
            return { (uint32_t) fields[0].getLargeIntValue(), name };
    }
    return { 0, name };
}

/** The sink-input index of the stream playing `file` (other tests may be
    playing meanwhile), once there is one. */
uint32_t streamPlaying (const juce::File& file)
{
    uint32_t index = 0;
    test::eventually (
        [&]
        {
            const auto list =
                juce::JSON::parse (test::run ({ "pactl", "--format=json", "list", "sink-inputs" }).output);
            if (auto* streams = list.getArray())
                for (const auto& s : *streams)
                    if (s["properties"]["media.name"].toString() == file.getFullPathName())
                        index = (uint32_t) static_cast<juce::int64> (s["index"]);
            return index != 0;
        });
    return index;
}
} // namespace

class PipeWireTapsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (server.reason.isNotEmpty())
            GTEST_SKIP() << server.reason;
    }

    test::OnSoundServer server { test::SoundServer::pipeWire };
    test::TempFolder folder;
};

TEST_F (PipeWireTapsTest, ListenOnlyToTheGraphBehindTheProtocol)
{
    const auto [serial, name] = defaultSink();
    ASSERT_TRUE (name.isNotEmpty());
    EXPECT_NE (PipeWireTaps::connect (serial, name, 48000), nullptr);
    // Another server's output, or another output under this index: not this graph.
    EXPECT_EQ (PipeWireTaps::connect (serial, name + "-elsewhere", 48000), nullptr);
    EXPECT_EQ (PipeWireTaps::connect (serial + 1000, name, 48000), nullptr);
}

TEST_F (PipeWireTapsTest, HearAStreamUntilEndedAndNeverAfter)
{
    const auto [serial, name] = defaultSink();
    auto taps = PipeWireTaps::connect (serial, name, 48000);
    ASSERT_NE (taps, nullptr);

    // Ten seconds of a never-zero signal, so the stream outlives the test.
    std::vector<float> signal ((size_t) 48000 * 10 * 2, 0.25f);
    const auto wav = folder["steady.wav"];
    test::writeFloatWav (wav, signal, 2, 48000);
    const auto player =
        test::run ({ "/bin/sh", "-c",
                     "pw-play " + wav.getFullPathName().quoted ('\'') + " </dev/null >/dev/null 2>&1 & echo $!" })
            .output.trim();
    struct Stopper
    {
        juce::String pid;
        ~Stopper() { test::run ({ "kill", pid }); }
    } stopper { player };

    Heard heard;
    const auto stream = streamPlaying (wav);
    ASSERT_NE (stream, 0u);
    ASSERT_TRUE (taps->tap (stream, count, &heard));
    ASSERT_TRUE (test::eventually ([&] { return heard.frames.load() >= 48000 / 2; }));
    EXPECT_FALSE (heard.wrongShape.load());
    EXPECT_EQ (heard.silentFrames.load(), 0) << "a hole in a stream that flows";
    EXPECT_EQ (heard.gaps.load(), 0) << "a gap counted in a stream that flows";
    EXPECT_TRUE (taps->hearsWhole (stream)) << "a stereo stream on a stereo output";

    taps->untap (stream, &heard);
    const auto atEnd = heard.frames.load();
    juce::Thread::sleep (300);
    EXPECT_EQ (heard.frames.load(), atEnd) << "called after it was ended";
}

} // namespace lorikeet
