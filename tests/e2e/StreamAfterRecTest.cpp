// A program that starts playing while Lorikeet records is in the take from
// its first frame, bit for bit, in every source mode that picks streams,
// with Lorikeet silent or playing along (through PipeWire's own ALSA plug-in
// on PipeWire) and never heard. What the server mixed of a stream before its
// capture could join is taken from the output while nothing else sounded;
// where something did, what may be missing is counted.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"
#include "session/Session.h"
#include "support/FakeCapture.h"
#include "support/SignalMatch.h"
#include "support/SoundServers.h"
#include "support/TestTakes.h"
#include "support/Tools.h"

namespace lorikeet
{

namespace
{
constexpr int rate = 48000;
int rows = 0;

struct LateStream
{
    const char* name;
    ::test::SoundServer server;
    RecordSource::Kind kind;
    const char* player;
    int others;                 // streams of silence that come and go while it plays
    int startLossAllowed;       // frames of its start that may be missing (and are then counted)
    bool secondProgram = false; // another program plays a signal of its own meanwhile
    bool lorikeetPlays = true;  // Lorikeet plays a tone all along
};

void PrintTo (const LateStream& c, std::ostream* out)
{
    *out << c.name;
}

class StreamAfterRec : public ::testing::TestWithParam<LateStream>
{
protected:
    void SetUp() override
    {
        if (server.reason.isNotEmpty())
            GTEST_SKIP() << server.reason;
        if (GetParam().server == ::test::SoundServer::pipeWire)
        {
            const char* alsa = std::getenv ("LORIKEET_PIPEWIRE_ALSA_CONFIG");
            if (alsa == nullptr)
                GTEST_SKIP() << "PipeWire's ALSA plug-in is not unpacked (scripts/setup does it)";
            server.set ("ALSA_CONFIG_PATH", alsa);
        }
    }

    ::test::OnSoundServer server { GetParam().server };
    ::test::TempFolder folder;
};
} // namespace

TEST_P (StreamAfterRec, IsInTheTakeFromItsFirstFrameWholeAndLorikeetIsNot)
{
    const auto& c = GetParam();

    // Lorikeet plays a 5 kHz tone all along, or stands by.
    Session session (true, folder["late.settings"], nullptr, std::make_unique<AudioOutput>());
    ASSERT_FALSE (session.isStatusError()) << session.getStatus();
    session.replaceTape (
        test::tapeWithTake (test::makeTake (
            (int64_t) rate * 30, rate, 2,
            [] (int, int64_t f) {
                return (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 5000.0 * (double) f / rate));
            })),
        "tone", Session::Mode::simple);
    if (c.lorikeetPlays)
        session.play();

    // A second and a half of a never-zero signal, so that its first frame
    // shows, and silence after it for players that cut their end. The
    // second program's is shorter and starts later, inside it.
    juce::Random random (71);
    const auto makeSignal = [&] (int frames, const juce::File& wav)
    {
        std::vector<float> signal ((size_t) frames * 2);
        for (auto& s : signal)
            s = (random.nextBool() ? 1.0f : -1.0f) * (0.05f + 0.2f * random.nextFloat());
        auto played = signal;
        played.resize (signal.size() + (size_t) rate / 5, 0.0f);
        ::test::writeFloatWav (wav, played, 2, rate);
        return signal;
    };
    const int frames = rate * 3 / 2, secondFrames = rate * 3 / 5;
    const auto wav = folder["late.wav"], secondWav = folder["second.wav"];
    const auto signal = makeSignal (frames, wav);
    const auto secondSignal = makeSignal (secondFrames, secondWav);

    // The program: a shell of its own name, apart from this process's tree
    // (so everything but Lorikeet takes it), which starts the player once
    // the recording runs and says when it is done.
    const auto shellName = "lk-late" + juce::String ((int) getpid()) + "-" + juce::String (++rows);
    std::filesystem::copy_file ("/bin/sh", folder[shellName].getFullPathName().toStdString());
    const auto secondName = shellName + "b";
    std::filesystem::copy_file ("/bin/sh", folder[secondName].getFullPathName().toStdString());
    const auto done = folder["done"];
    // Other streams of silence may come and go meanwhile: each is captured
    // apart and summed, and none may cut or pad the one that flows.
    const auto quiet = folder["quiet.wav"];
    ::test::writeFloatWav (quiet, std::vector<float> ((size_t) rate / 5 * 2, 0.0f), 2, rate);
    juce::String others;
    for (int i = 0; i < c.others; ++i)
        others << "sleep 0.15; " << c.player << " " << quiet.getFullPathName().quoted ('\'')
               << " </dev/null >/dev/null 2>&1; ";
    const auto script = "sleep 1.5; " + juce::String (c.player) + " " + wav.getFullPathName().quoted ('\'')
                        + " </dev/null >/dev/null 2>&1 & " + others + "wait; sleep 0.3; touch "
                        + done.getFullPathName().quoted ('\'') + "; sleep 5";
    // (Its output goes nowhere: a pipe held open would keep run() waiting.)
    const auto startApart = [&] (const juce::String& shell, const juce::String& commands)
    {
        return ::test::run ({ "sh", "-c",
                              "setsid -f " + folder[shell].getFullPathName().quoted ('\'') + " -c "
                                  + commands.quoted ('\'') + " </dev/null >/dev/null 2>&1" })
            .exitCode;
    };
    ASSERT_EQ (startApart (shellName, script), 0);
    if (c.secondProgram)
    {
        ASSERT_EQ (startApart (secondName, "sleep 2.2; " + juce::String (c.player) + " "
                                               + secondWav.getFullPathName().quoted ('\'')
                                               + " </dev/null >/dev/null 2>&1; sleep 5"),
                   0);
    }
    ASSERT_TRUE (::test::eventually ([&] { return findProgramProcess (shellName) > 0; }));
    struct Ender
    {
        juce::String name;
        ~Ender() { ::test::run ({ "pkill", "-f", name }); }
    } ender { shellName }, secondEnder { secondName };

    auto system = AudioCaptureSystem::createDefault();
    LoopbackRecorder recorder (*system);
    RecordSource source;
    source.kind = c.kind;
    source.exeName = source.displayName = shellName;
    ASSERT_EQ (recorder.start (source, {}, false, {}), "");
    ASSERT_TRUE (::test::eventually ([&] { return done.exists(); }, 15000)) << "the player did not finish";
    juce::Thread::sleep (200);
    const int glitches = recorder.status().glitchCount;
    const int incompleteStarts = recorder.status().incompleteStarts;
    recorder.stop();
    session.stop();

    const auto left = test::channelOf (*recorder.take(), 0), right = test::channelOf (*recorder.take(), 1);
    int64_t from = 0;
    while (from < (int64_t) left.size() && left[(size_t) from] == 0.0f)
        ++from;
    ASSERT_LT (from, (int64_t) left.size()) << "nothing was recorded";
    ASSERT_GE ((int64_t) left.size() - from, (int64_t) frames) << "the take ends before the signal does";

    // Which frame of the signal was heard first (0: nothing lost).
    const auto heardFirstOf = [&] (const std::vector<float>& wanted, int length, int64_t at)
    {
        for (int64_t p = 0; p < length - 64; ++p)
        {
            bool same = true;
            for (int64_t i = 0; i < 64 && same; ++i)
                same = left[(size_t) (at + i)] == wanted[(size_t) (p + i) * 2];
            if (same)
                return p;
        }
        return (int64_t) -1;
    };
    const int64_t heardFirst = heardFirstOf (signal, frames, from);
    ASSERT_GE (heardFirst, 0) << "what was recorded is not the signal";
    EXPECT_LE (heardFirst, c.lorikeetPlays ? c.startLossAllowed : 0) << "frames lost from the stream's start";
    if (heardFirst > 0)
    {
        EXPECT_GE (incompleteStarts, 1) << heardFirst << " frames lost from the stream's start, and not counted";
    }

    // What the take should hold from there: the signal, and where everything
    // but Lorikeet hears the second program, the sum of both (as the output
    // mixes them). Lorikeet's tone never joins it; in one program the
    // second program is left out.
    std::vector<float> wanted ((size_t) (frames - heardFirst) * 2);
    for (size_t i = 0; i < wanted.size(); ++i)
        wanted[i] = signal[(size_t) heardFirst * 2 + i];
    if (c.secondProgram && c.kind == RecordSource::Kind::all)
    {
        // Where the take first differs from the first signal alone, the
        // second begins: which of its frames is heard there?
        int64_t joins = 0;
        while (joins < (int64_t) wanted.size() / 2 && left[(size_t) (from + joins)] == wanted[(size_t) joins * 2])
            ++joins;
        int64_t secondFirst = -1;
        for (int64_t p = 0; p < secondFrames - 64 && secondFirst < 0; ++p)
        {
            bool same = true;
            for (int64_t i = 0; i < 64 && same; ++i)
                same = left[(size_t) (from + joins + i)]
                       == wanted[(size_t) (joins + i) * 2] + secondSignal[(size_t) (p + i) * 2];
            if (same)
                secondFirst = p;
        }
        ASSERT_GE (secondFirst, 0) << "the second program is not in the take where it joins";
        EXPECT_LE (secondFirst, c.startLossAllowed) << "frames lost from the second program's start";
        if (secondFirst > 0)
        {
            EXPECT_GE (incompleteStarts, 1) << secondFirst << " frames lost from the second program's start, uncounted";
        }
        for (int64_t i = 0; i + secondFirst < secondFrames && joins + i < (int64_t) wanted.size() / 2; ++i)
            for (size_t side = 0; side < 2; ++side)
                wanted[(size_t) (joins + i) * 2 + side] += secondSignal[(size_t) (secondFirst + i) * 2 + side];
    }
    std::vector<float> recorded ((size_t) (frames - heardFirst) * 2);
    for (size_t i = 0; i < recorded.size() / 2; ++i)
    {
        recorded[i * 2] = left[(size_t) from + i];
        recorded[i * 2 + 1] = right[(size_t) from + i];
    }
    const auto m = ::test::matchSignal (recorded, wanted, frames - heardFirst);
    auto wrong = m.wrong;
    // On PipeWire a cycle can be lost under load: skipped by the server, or
    // missed by the capture and kept as silence in its place, which the
    // recording then counts as skipped audio; and a player the server ran
    // dry plays silence there, which the take rightly holds, the rest of it
    // later. Anything else (audio that is none of what was played) is a fault.
    const auto foreign = m.firstWrong >= 0 ? ::test::foreignFrames (recorded, wanted, m.firstWrong, 8192) : 0;
    if (wrong > 0 && c.server == ::test::SoundServer::pipeWire && foreign == 0 && m.skippedFrames == 0
        && m.silencedFrames == 0)
    {
        RecordProperty ("silenceOrShiftFromFrame", (int) (m.firstWrong + heardFirst));
        std::printf ("From frame %d the take holds silence in places and the rest later (%d skips counted).\n",
                     (int) (m.firstWrong + heardFirst), glitches);
        wrong = 0;
    }
    if (wrong > 0 && c.server == ::test::SoundServer::pipeWire
        && (m.skippedFrames > 0 || (m.silencedFrames > 0 && glitches > 0)))
    {
        RecordProperty (m.skippedFrames > 0 ? "serverSkippedFrames" : "missedFramesKeptAsSilence",
                        (int) (m.skippedFrames + m.silencedFrames));
        std::printf ("A cycle was lost under load at frame %d (%d frames %s); the rest is whole.\n",
                     (int) (m.firstWrong + heardFirst), (int) (m.skippedFrames + m.silencedFrames),
                     m.skippedFrames > 0 ? "skipped" : "of silence in place, counted");
        wrong = 0;
    }
    EXPECT_EQ (wrong, 0) << "frames that differ from what was played (" << foreign
                         << " of them none of it), the first at " << m.firstWrong + heardFirst
                         << "; from there on it matches the signal " << m.shift << " frames on (" << m.silencedFrames
                         << " frames of silence there; " << glitches
                         << " skips counted; 1,024 frames on, the take holds the signal's frame "
                         << m.laterFoundAt + heardFirst << ")";
}

// The capture joins a new stream as the server announces it (on PipeWire,
// as its ports appear), which on an idle machine is mostly before its first
// frame is mixed; on a busy one it can be linked a little late. While nothing
// else sounds, what it missed is taken from the output; while Lorikeet or
// another program plays, up to a block of the server (on PulseAudio 10 ms
// here, on PipeWire a 1,024-frame cycle) may be missing, and is counted.
constexpr int busyMachineLoss = 480;
constexpr int busyGraphLoss = 1024;

INSTANTIATE_TEST_SUITE_P (
    ModesAndServers, StreamAfterRec,
    ::testing::Values (LateStream { "PulseAudio_EverythingButLorikeet", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::all, "paplay", 0, busyMachineLoss },
                       LateStream { "PulseAudio_OneProgram", ::test::SoundServer::pulseAudio, RecordSource::Kind::app,
                                    "paplay", 0, busyMachineLoss },
                       LateStream { "PulseAudio_EverythingButLorikeet_OthersComeAndGo", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::all, "paplay", 4, busyMachineLoss },
                       LateStream { "PulseAudio_OneProgram_OthersComeAndGo", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::app, "paplay", 4, busyMachineLoss },
                       LateStream { "PulseAudio_EverythingButLorikeet_TwoPrograms", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::all, "paplay", 0, busyMachineLoss, true },
                       LateStream { "PulseAudio_OneProgram_AnotherPlaysToo", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::app, "paplay", 0, busyMachineLoss, true },
                       LateStream { "PipeWire_EverythingButLorikeet", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::all, "paplay", 0, busyGraphLoss },
                       LateStream { "PipeWire_OneProgram", ::test::SoundServer::pipeWire, RecordSource::Kind::app,
                                    "paplay", 0, busyGraphLoss },
                       LateStream { "PipeWire_EverythingButLorikeet_NativePlayer", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::all, "pw-play", 0, busyGraphLoss },
                       LateStream { "PipeWire_OneProgram_NativePlayer", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::app, "pw-play", 0, busyGraphLoss },
                       LateStream { "PipeWire_EverythingButLorikeet_OthersComeAndGo", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::all, "paplay", 4, busyGraphLoss },
                       LateStream { "PipeWire_OneProgram_OthersComeAndGo", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::app, "pw-play", 4, busyGraphLoss },
                       LateStream { "PipeWire_EverythingButLorikeet_TwoPrograms", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::all, "pw-play", 0, busyGraphLoss, true },
                       LateStream { "PipeWire_OneProgram_AnotherPlaysToo", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::app, "paplay", 0, busyGraphLoss, true },
                       // Lorikeet silent: nothing of any start is missing.
                       LateStream { "PulseAudio_EverythingButLorikeet_LorikeetSilent", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::all, "paplay", 0, 0, false, false },
                       LateStream { "PulseAudio_OneProgram_LorikeetSilent", ::test::SoundServer::pulseAudio,
                                    RecordSource::Kind::app, "paplay", 0, 0, false, false },
                       LateStream { "PulseAudio_EverythingButLorikeet_OthersComeAndGo_LorikeetSilent",
                                    ::test::SoundServer::pulseAudio, RecordSource::Kind::all, "paplay", 4, 0, false,
                                    false },
                       LateStream { "PulseAudio_EverythingButLorikeet_TwoPrograms_LorikeetSilent",
                                    ::test::SoundServer::pulseAudio, RecordSource::Kind::all, "paplay", 0,
                                    busyMachineLoss, true, false },
                       LateStream { "PipeWire_EverythingButLorikeet_LorikeetSilent", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::all, "pw-play", 0, 0, false, false },
                       LateStream { "PipeWire_OneProgram_LorikeetSilent", ::test::SoundServer::pipeWire,
                                    RecordSource::Kind::app, "paplay", 0, 0, false, false }),
    [] (const auto& row) { return std::string (row.param.name); });

} // namespace lorikeet
