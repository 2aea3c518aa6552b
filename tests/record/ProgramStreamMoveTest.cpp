// One program recorded from the test command's private sound server while
// its stream is moved from output to output: every hand-over keeps the take
// whole, judged frame by frame against what the program played.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"
#include "support/TestSignals.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{
using ::test::eventually;

// Runs a renamed copy of pacat that plays a seven-second stereo chirp into the speakers sink, and
// records that program by its executable name through LoopbackRecorder. While it plays, pactl
// moves its sink input to a freshly loaded null sink, back to speakers, and out again. Each move
// first waits for the take to reach a due length. When playing ends, piecesOf matches the take's
// left channel against the played left channel. Each seam between matched pieces is measured in
// frames lost, inserted and repeated, then printed, stored as a test property and bounded.
constexpr double rate = 48000.0;
// This limit applies separately to the lost frames and the inserted frames at each seam. At 48000
// Hz, 480 frames is the 10 ms noted.
constexpr int64_t handOverLimit = 480; // 10 ms

bool pactl (const juce::StringArray& args)
{
    juce::StringArray all { "pactl" };
    all.addArray (args);
    return ::test::run (all).exitCode == 0;
}

/** A second float null sink, unloaded when dropped. */
struct OtherSink
{
    juce::String module;

    explicit OtherSink (const juce::String& sinkName)
    {
        // The sink has the same float, 48000 Hz, stereo format as the played file. The trimmed
        // output of load-module is kept as the module id, and an empty id is never unloaded.
        module = ::test::run ({ "pactl", "load-module", "module-null-sink", "sink_name=" + sinkName, "format=float32le",
                                "rate=48000", "channels=2", "norewinds=1" })
                     .output.trim();
    }
    ~OtherSink()
    {
        if (module.isNotEmpty())
            pactl ({ "unload-module", module });
    }
};

/** The server's index of the stream this program plays, -1 when none. */
int sinkInputOf (const juce::String& exeName)
{
    // Returns the first sink input in the JSON listing whose binary property equals exeName, which
    // is why the player is a copy under its own name. A listing that is not an array, or has no
    // match, gives -1.
    const auto listing = juce::JSON::parse (::test::run ({ "pactl", "--format=json", "list", "sink-inputs" }).output);
    if (auto* inputs = listing.getArray())
        for (auto& input : *inputs)
            if (input["properties"]["application.process.binary"].toString() == exeName)
                return (int) input["index"];
    return -1;
}

/** A stretch of the take that is the played signal, frame for frame. */
struct Piece
{
    int64_t takeStart = 0, playedStart = 0, length = 0;
};

/** The stretches of `heard` that match `played` exactly (32 frames or more),
    in take order. The signal's noise makes every 32-frame window unique. */
std::vector<Piece> piecesOf (const std::vector<float>& heard, const std::vector<float>& played)
{
    constexpr int64_t window = 32;
    // Indexes every played position where a whole window fits, keyed by its first sample value. A
    // heard frame is then compared only with positions that start with the same value.
    std::unordered_multimap<float, int64_t> where;
    const auto playedFrames = (int64_t) played.size();
    for (int64_t i = 0; i + window <= playedFrames; ++i)
        where.emplace (played[(size_t) i], i);

    std::vector<Piece> pieces;
    const auto heardFrames = (int64_t) heard.size();
    for (int64_t t = 0; t + window <= heardFrames;)
    {
        int64_t found = -1;
        // A zero first sample is never looked up, so a stretch that begins with zeros is found
        // from its first non-zero frame. The first candidate whose full 32 frames match wins.
        if (heard[(size_t) t] != 0.0f)
        {
            const auto [from, to] = where.equal_range (heard[(size_t) t]);
            for (auto it = from; it != to && found < 0; ++it)
                if (std::equal (heard.begin() + t, heard.begin() + t + window, played.begin() + it->second))
                    found = it->second;
        }
        if (found < 0)
        {
            ++t;
            continue;
        }
        Piece p { t, found, 0 };
        // Extends the match frame by frame until the values differ or either signal ends, so a
        // piece is at least 32 frames. For example, take frames 100 to 2599 that equal played
        // frames 5000 to 7499 give {100, 5000, 2500}, and the scan resumes at take frame 2600, so
        // pieces never overlap.
        while (t + p.length < heardFrames && found + p.length < playedFrames
               && heard[(size_t) (t + p.length)] == played[(size_t) (found + p.length)])
            ++p.length;
        pieces.push_back (p);
        t += p.length;
    }
    return pieces;
}

/** A copy of pacat under a name of its own: the program to record. */
juce::String player (const ::test::TempFolder& folder, const juce::String& name)
{
    const auto copy = folder.dir.getChildFile (name);
    // The copy's file name is the binary name the server reports, which sinkInputOf and the record
    // source both match on.
    std::filesystem::copy_file ("/usr/bin/pacat", copy.getFullPathName().toStdString());
    return copy.getFullPathName();
}

TEST (ProgramStreamMove, EachMoveToAnotherOutputKeepsTheTakeWhole)
{
    if (! ::test::soundServerRunning())
        GTEST_SKIP() << "no sound server (the test command starts one)";
    ::test::TempFolder folder;

    const int frames = (int) (rate * 7.0);
    const auto playedStereo = ::test::chirpOverSteps (frames, rate, 24680u);
    std::vector<float> played ((size_t) frames);
    // The signal is interleaved stereo. Only the left samples, at even indices, are kept, because
    // the take's channel 0 is what gets compared.
    for (int i = 0; i < frames; ++i)
        played[(size_t) i] = playedStereo[(size_t) i * 2];
    const auto raw = folder["chirp.raw"];
    raw.replaceWithData (playedStereo.data(), playedStereo.size() * sizeof (float));

    const juce::String program = "lk-mover";
    juce::ChildProcess playing;
    ASSERT_TRUE (playing.start (juce::StringArray { player (folder, program), "--playback", "--raw",
                                                    "--device=speakers", "--format=float32le", "--rate=48000",
                                                    "--channels=2", raw.getFullPathName() },
                                0));
    ASSERT_TRUE (eventually ([&] { return sinkInputOf (program) >= 0; }));
    const auto index = juce::String (sinkInputOf (program));

    auto system = AudioCaptureSystem::createDefault();
    LoopbackRecorder recorder (*system);
    RecordSource source;
    source.kind = RecordSource::Kind::app;
    source.exeName = program;
    source.displayName = program;
    ASSERT_EQ (recorder.start (source, {}, false, {}), "");
    // An output that appears while the program is recorded.
    OtherSink other ("elsewhere");
    ASSERT_TRUE (other.module.isNotEmpty());

    // Out and back and out again, 1.5 s apart, while the program plays on.
    const char* const route[] = { "elsewhere", "speakers", "elsewhere" };
    for (int move = 0; move < 3; ++move)
    {
        // due is 48000, 120000 and 192000 frames, so the moves happen once the take holds 1, 2.5
        // and 4 s.
        const auto due = (int64_t) (rate * (1.0 + 1.5 * move));
        ASSERT_TRUE (eventually ([&] { return recorder.take()->length() >= due; }));
        ASSERT_TRUE (pactl ({ "move-sink-input", index, route[move] }));
    }
    // After pacat ends, 300 ms pass before stop so the last played frames can reach the take.
    ASSERT_TRUE (playing.waitForProcessToFinish (20000));
    juce::Thread::sleep (300);
    recorder.stop();

    const auto pieces = piecesOf (test::channelOf (*recorder.take(), 0), played);
    ASSERT_GE (pieces.size(), 1u) << "the played signal was not found in the take";
    EXPECT_EQ (pieces.back().playedStart + pieces.back().length, frames) << "the take ends before the signal";
    // Three moves can split the signal into at most four pieces.
    EXPECT_LE (pieces.size(), 4u) << "more breaks than moves";

    for (size_t i = 1; i < pieces.size(); ++i)
    {
        const auto& before = pieces[i - 1];
        const auto& after = pieces[i];
        // jump is the gap in played positions across the seam, and inserted counts the take frames
        // between the two pieces that matched nothing. For example, a piece ending at played 48000
        // and take 48000, followed by one at played 47990 and take 48100, gives jump -10: 10
        // repeated, 0 lost and 100 inserted.
        const int64_t jump = after.playedStart - (before.playedStart + before.length);
        const int64_t inserted = after.takeStart - (before.takeStart + before.length);
        const int64_t lost = std::max<int64_t> (0, jump), repeated = std::max<int64_t> (0, -jump);
        SCOPED_TRACE ("hand-over at " + juce::String ((double) after.playedStart / rate, 3) + " s of the signal");
        RecordProperty ("lost_" + std::to_string (i), (int) lost);
        RecordProperty ("inserted_" + std::to_string (i), (int) inserted);
        RecordProperty ("repeated_" + std::to_string (i), (int) repeated);
        std::cout << "seam " << i << " at " << (double) after.playedStart / rate << " s: lost " << lost << ", inserted "
                  << inserted << ", repeated " << repeated << " frames\n";
        EXPECT_LE (lost, handOverLimit) << "frames of the program that never reached the take";
        EXPECT_LE (inserted, handOverLimit) << "frames in the take that the program never played";
        EXPECT_EQ (repeated, 0) << "frames that reached the take twice";
    }
}

} // namespace
} // namespace lorikeet
