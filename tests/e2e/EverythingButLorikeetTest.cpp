// Records "everything but Lorikeet" on the test command's private PipeWire
// while Lorikeet plays through PipeWire's own ALSA plug-in, as on a stock
// desktop: its stream then names Lorikeet only on its client. Another
// program, which talks to PipeWire directly, plays meanwhile.
#include <gtest/gtest.h>

#include <cmath>

#include <signal.h>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"
#include "session/Session.h"
#include "support/SoundServers.h"
#include "support/TestTakes.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{
constexpr double rate = 48000.0;

/** The amplitude of one frequency in the take's left channel (Goertzel). */
double amplitudeAt (const Take& take, int64_t first, int64_t frames, double hz)
{
    const double coeff = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < frames; ++i)
    {
        const double s0 = (double) take.sampleAt (0, first + i) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2.0 * std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / (double) frames;
}

/** Whether the server plays a stream whose program name holds `text`. */
bool streamPlays (const juce::String& text)
{
    const auto listing = juce::JSON::parse (::test::run ({ "pactl", "--format=json", "list", "sink-inputs" }).output);
    if (auto* inputs = listing.getArray())
        for (auto& input : *inputs)
            if (input["properties"]["application.name"].toString().contains (text))
                return true;
    return false;
}
} // namespace

TEST (EverythingButLorikeet, LeavesOutLorikeetsOwnOutputThroughPipeWiresAlsaPlugIn)
{
    ::test::OnSoundServer server (::test::SoundServer::pipeWire);
    if (server.reason.isNotEmpty())
        GTEST_SKIP() << server.reason;
    const char* alsa = std::getenv ("LORIKEET_PIPEWIRE_ALSA_CONFIG");
    if (alsa == nullptr)
        GTEST_SKIP() << "PipeWire's ALSA plug-in is not unpacked (scripts/setup does it)";
    // Only this process's ALSA output goes through PipeWire's plug-in.
    server.set ("ALSA_CONFIG_PATH", alsa);

    ::test::TempFolder folder;
    const auto other = folder["other.wav"];
    std::vector<float> tone ((size_t) rate * 2 * 20);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[i * 2] = tone[i * 2 + 1] =
            0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / rate);
    ::test::writeFloatWav (other, tone, 2, (int) rate);

    Session session (true, folder["e2e.settings"], nullptr, std::make_unique<AudioOutput>());
    ASSERT_FALSE (session.isStatusError()) << session.getStatus();
    session.replaceTape (
        test::tapeWithTake (test::makeTake (
            (int64_t) (rate * 20), rate, 2,
            [] (int, int64_t f) {
                return (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 5000.0 * (double) f / rate));
            })),
        "e2e", Session::Mode::simple);
    session.play();
    ASSERT_EQ (session.getState(), Session::State::playing);
    ASSERT_TRUE (::test::eventually ([] { return streamPlays ("PipeWire ALSA"); }))
        << "Lorikeet's output did not reach PipeWire through its ALSA plug-in";

    // Not below this process (its starter exits at once): Lorikeet's own
    // children are left out too.
    const int player =
        ::test::run ({ "/bin/sh", "-c",
                       "pw-play " + other.getFullPathName().quoted ('\'') + " </dev/null >/dev/null 2>&1 & echo $!" })
            .output.trim()
            .getIntValue();
    ASSERT_GT (player, 0);
    struct Ender
    {
        int pid;
        ~Ender() { kill (pid, SIGTERM); }
    } ender { player };
    ASSERT_TRUE (::test::eventually ([] { return streamPlays ("pw-play"); }));

    auto system = AudioCaptureSystem::createDefault();
    LoopbackRecorder recorder (*system);
    RecordSource source;
    source.kind = RecordSource::Kind::all;
    ASSERT_EQ (recorder.start (source, {}, false, {}), "");
    ASSERT_TRUE (::test::eventually ([&] { return recorder.take()->length() >= (int64_t) rate * 3 / 2; }))
        << recorder.take()->length() << " frames recorded";
    recorder.stop();
    session.stop();

    const auto& take = *recorder.take();
    const int64_t n = (int64_t) rate / 2, first = take.length() - n;
    EXPECT_NEAR (amplitudeAt (take, first, n, 1000), 0.25, 0.03) << "the other program's sound";
    EXPECT_LT (amplitudeAt (take, first, n, 5000), 0.003) << "Lorikeet's own sound";
}

} // namespace lorikeet
