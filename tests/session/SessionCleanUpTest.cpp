// CLEAN UP from the session: what it says, the job, and putting the cleaned
// take in place (or not) when the job completes.

#include "SessionFixture.h"

#include <cmath>
#include <random>

namespace lorikeet::test
{

using CleanUpSession = SessionFixture;

namespace
{
// The 48 kHz rate is shared by the take builders and by powerDb, which turns seconds into frames
// with it, so any take measured here has to be built at this rate.
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

/** A 440 Hz note with mains hum at `humHz` (0: none) and 0.5 ms clicks at
    `clicks` seconds in the left channel (each channel's clicks count). */
std::shared_ptr<Take> noteTake (double seconds, double humHz, std::vector<double> clicks = {})
{
    // The take has two channels, and the lambda gives each sample from its channel and frame; its
    // length is seconds times the rate, so 4.0 s gives 192000 frames.
    return makeTake ((int64_t) (seconds * rate), rate, 2,
                     [=] (int channel, int64_t f)
                     {
                         const double t = (double) f / rate;
                         double v = 0.3 * std::sin (2.0 * pi * 440.0 * t);
                         // The hum is a tone at humHz at 0.05 plus one at twice that frequency at
                         // 0.02, so 50 Hz hum also puts energy at 100 Hz.
                         if (humHz > 0.0)
                             v += 0.05 * std::sin (2.0 * pi * humHz * t) + 0.02 * std::sin (2.0 * pi * 2.0 * humHz * t);
                         for (double c : clicks)
                         {
                             // A click starts at its time in frames (1.5 s is frame 72000) and
                             // lasts 24 frames, which is 0.5 ms at 48 kHz; only channel 0 gets it.
                             const auto start = (int64_t) (c * rate);
                             if (channel == 0 && f >= start && f < start + 24)
                             {
                                 // Crackle: every sample of random sign, 0.16 to 0.2.
                                 uint32_t h = (uint32_t) f * 2654435761u;
                                 // The scrambled value depends only on the frame index, so every
                                 // call and every run builds the same take without any random
                                 // generator state.
                                 h ^= h >> 13;
                                 h *= 2246822519u;
                                 h ^= h >> 16;
                                 // Bit 0 picks the sign and bits 8 to 15 pick the size: 0xff gives
                                 // 0.16 + 0.04 = 0.2, and zero gives 0.16.
                                 v += ((h & 1) ? -1.0 : 1.0) * (0.16 + 0.04 * (double) ((h >> 8) & 0xff) / 255.0);
                             }
                         }
                         return (float) v;
                     });
}

/** Hiss at -60 dBFS; a loud tone before 2 s and after 5 s. */
std::shared_ptr<Take> hissTake()
{
    // The fixed seed makes the hiss, and so the measured floor, the same on every run; a standard
    // deviation of 0.001 is 20 log10(0.001) = -60 dBFS.
    std::mt19937 gen (3);
    std::normal_distribution<float> noise (0.0f, 0.001f);
    // The noise is drawn once and stored interleaved, two values per frame, so each channel and
    // frame gives the same value however often it is read; f*2+c finds it again.
    std::vector<float> hiss ((size_t) (8.0 * rate) * 2);
    for (auto& v : hiss)
        v = noise (gen);
    return makeTake ((int64_t) (8.0 * rate), rate, 2,
                     [hiss] (int c, int64_t f)
                     {
                         const double t = (double) f / rate;
                         // Between 2 s and 5 s the tone is 0 and only the hiss is left; before 2 s
                         // and from 5 s on, a 1 kHz tone at 0.3 covers it.
                         const float tone =
                             t < 2.0 || t >= 5.0 ? 0.3f * (float) std::sin (2.0 * pi * 1000.0 * t) : 0.0f;
                         return hiss[(size_t) f * 2 + (size_t) c] + tone;
                     });
}

// Measures the power at one frequency in channel 0 between `from` and `to` seconds with a
// Hann-windowed Goertzel filter; the value is unscaled, so only the difference between two calls
// with the same range means anything.
double powerDb (const Take& take, double hz, double from, double to)
{
    const auto a = (int64_t) (from * rate), n = (int64_t) ((to - from) * rate);
    const double coeff = 2.0 * std::cos (2.0 * pi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int64_t i = 0; i < n; ++i)
    {
        // The Hann window tapers both ends of the stretch, which cuts leakage from the strong 440
        // Hz note into the frequency being measured.
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1));
        const double s = (double) take.sampleAt (0, a + i) * w + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // This is the Goertzel power formula; the 1e-30 keeps log10 finite when the frequency is gone
    // entirely.
    return 10.0 * std::log10 (s1 * s1 + s2 * s2 - coeff * s1 * s2 + 1.0e-30);
}

// Hum and clicks take CleanUpSettings constants, with 0 meaning off, and a hiss reduction of 0
// also leaves hiss alone, so choose(0, 0, 0.0f) asks for nothing.
CleanUpSettings choose (int hum, int clicks, float hiss)
{
    CleanUpSettings s;
    s.hum = hum;
    s.clicks = clicks;
    s.hissReduction = hiss;
    return s;
}
} // namespace

TEST_F (CleanUpSession, SaysWhatIsMissing)
{
    session->cleanUp (choose (CleanUpSettings::hum50, 0, 0.0f));
    EXPECT_EQ (session->getStatus(), "Record or load a take first, then CLEAN UP.");
    EXPECT_EQ (session->getState(), Session::State::empty);

    loadSine (1.0);
    // With a take loaded but nothing chosen, the refusal is plain news rather than an error, and
    // the deck stays stopped.
    session->cleanUp (choose (0, 0, 0.0f));
    EXPECT_EQ (session->getStatus(), "Choose what to take out first: hum, clicks or hiss.");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_EQ (session->getState(), Session::State::stopped);
}

TEST_F (CleanUpSession, TheCleanedTakeReplacesTheOldOneInOneUndoStep)
{
    auto original = noteTake (4.0, 50.0);
    // The trim-in is applied before cleaning so the test can show that the cleaned take keeps the
    // existing edit list.
    session->replaceTape (tapeWithTake (original), {}, Session::Mode::simple);
    auto trimmed = edits();
    trimmed.trimIn = sec (0.5);
    session->edits().apply (trimmed);
    const auto editsBefore = edits();
    // The depth is read after the trim, so the clean-up alone has to add exactly one step.
    const auto depth = session->document().history().undoDepth();

    // cleanUp only starts a job: the state goes busy, and the take stays unchanged until
    // finishJobNow.
    session->cleanUp (choose (CleanUpSettings::hum50, 0, 0.0f));
    EXPECT_EQ (session->getStatus(), "Cleaning up the take...");
    EXPECT_EQ (session->getState(), Session::State::busy);
    // A second request while the first is running is refused as an error.
    session->cleanUp (choose (CleanUpSettings::hum50, 0, 0.0f));
    EXPECT_EQ (session->getStatus(), "One moment - Lorikeet is still busy with the tape: try again when it is done.");
    EXPECT_TRUE (session->isStatusError());

    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "Cleaned up: the 50 Hz hum taken out. UNDO puts it back as it was.");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_DOUBLE_EQ (session->jobs().progress(), 1.0);
    auto cleaned = track().take;
    // The result is a new Take object of the same length, so the existing edit positions still
    // fall on the same frames.
    ASSERT_NE (cleaned, original);
    EXPECT_EQ (cleaned->length(), original->length());
    EXPECT_EQ (edits(), editsBefore);
    EXPECT_EQ (session->document().history().undoDepth(), depth + 1);
    EXPECT_EQ (session->getCleanUpReport().humHz, 50);
    // Over 1 s to 4 s the 50 Hz level must fall by at least 30 dB, while the 440 Hz note moves by
    // less than 0.1 dB.
    EXPECT_GE (powerDb (*original, 50.0, 1.0, 4.0) - powerDb (*cleaned, 50.0, 1.0, 4.0), 30.0);
    EXPECT_NEAR (powerDb (*cleaned, 440.0, 1.0, 4.0), powerDb (*original, 440.0, 1.0, 4.0), 0.1);

    // Undo and redo swap the same two Take objects, and the edits stay as they were.
    session->edits().undo();
    EXPECT_EQ (track().take, original);
    EXPECT_EQ (edits(), editsBefore);
    session->edits().redo();
    EXPECT_EQ (track().take, cleaned);
}

TEST_F (CleanUpSession, StopLeavesTheTakeAsItWas)
{
    // The session is stopped before finishJobNow, and progress below 1 at the end shows that the
    // job ended before it was done.
    auto original = noteTake (90.0, 60.0);
    session->replaceTape (tapeWithTake (original), {}, Session::Mode::simple);
    const auto depth = session->document().history().undoDepth();
    session->cleanUp (choose (CleanUpSettings::humFindIt, CleanUpSettings::clicksHeavy, 12.0f));
    session->stop();
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "CLEAN UP was stopped; the take is as it was.");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_EQ (track().take, original);
    EXPECT_EQ (session->document().history().undoDepth(), depth);
    EXPECT_LT (session->jobs().progress(), 1.0);
}

class CleanUpChangedTrack
    : public SessionFixture
    , public ::testing::WithParamInterface<bool>
{
};

TEST_P (CleanUpChangedTrack, NothingIsPutInPlace)
{
    // true moves the track to another id, false gives the same track another take; either way the
    // track the job was working on no longer matches.
    const bool removeTrack = GetParam();
    auto original = noteTake (3.0, 50.0);
    session->replaceTape (tapeWithTake (original), {}, Session::Mode::simple);
    session->cleanUp (choose (CleanUpSettings::hum50, 0, 0.0f));

    // While it works, the track gets another take (or is another track).
    auto other = makeSineTake (sec (2.0));
    // A copy of the current tape is changed and applied as a new document state while the job is
    // still running.
    TapeState changed = *session->document().tape();
    if (removeTrack)
        changed.tracks[0].id += 100;
    else
        changed.tracks[0].take = other;
    session->editableDocument().apply (changed, {});
    // The depth is read after that change, so a refused result must add no step on top of it.
    const auto depth = session->document().history().undoDepth();

    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "The track was changed while it was cleaned, so nothing was put in place.");
    EXPECT_TRUE (session->isStatusError());
    // When the id changed, index 0 still holds the original take; otherwise it holds the other
    // take, and the finished job touches neither.
    EXPECT_EQ (track().take, removeTrack ? original : other);
    EXPECT_EQ (session->document().history().undoDepth(), depth);
}

INSTANTIATE_TEST_SUITE_P (CleanUp, CleanUpChangedTrack, ::testing::Bool());

// Each row gives a label that becomes the test's name, a take factory, the settings, the expected
// status and error flag, and whether a new take replaces the old one.
struct ReportCase
{
    const char* name;
    // A factory rather than a take, so each test builds its own take when it runs.
    std::function<std::shared_ptr<Take>()> take;
    CleanUpSettings settings;
    const char* status;
    bool isError, replaced;
};

class CleanUpReports
    : public SessionFixture
    , public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P (CleanUpReports, TheStatusSaysWhatWasDone)
{
    const auto& c = GetParam();
    auto original = c.take();
    session->replaceTape (tapeWithTake (original), {}, Session::Mode::simple);
    const auto depth = session->document().history().undoDepth();
    session->cleanUp (c.settings);
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), juce::String (c.status));
    EXPECT_EQ (session->isStatusError(), c.isError);
    // Replacement is checked twice: by a different take pointer and by exactly one more undo step.
    EXPECT_EQ (track().take != original, c.replaced);
    EXPECT_EQ (session->document().history().undoDepth(), depth + (c.replaced ? 1 : 0));
}

// A 1.5 s take with findIt is refused as an error that points to a fixed hum choice, and the last
// row's note never goes quiet, so its quietest parts are too loud to be hiss; the name function
// turns spaces into underscores because gtest takes only letters, digits and underscores in
// parameter names.
INSTANTIATE_TEST_SUITE_P (
    CleanUp, CleanUpReports,
    ::testing::Values (
        ReportCase { "nothing found", [] { return noteTake (3.0, 0.0); },
                     choose (0, CleanUpSettings::clicksLight, 0.0f), "Nothing was found to clean up.", false, false },
        ReportCase { "no hum found", [] { return noteTake (3.0, 0.0); }, choose (CleanUpSettings::humFindIt, 0, 0.0f),
                     "Cleaned up: no hum found.", false, false },
        ReportCase { "too short to find the hum", [] { return noteTake (1.5, 50.0); },
                     choose (CleanUpSettings::humFindIt, 0, 0.0f),
                     "Cleaned up: no hum found. The take is too short to find the hum in: choose 50 HZ or 60 HZ.", true,
                     false },
        ReportCase { "hum and clicks",
                     [] {
                         // Clicks at 1.5 s and 2.75 s, both on channel 0, are reported as 2
                         // clicks, next to the 60 Hz hum that findIt finds.
                         return noteTake (4.0, 60.0, { 1.5, 2.75 });
                     },
                     choose (CleanUpSettings::humFindIt, CleanUpSettings::clicksMedium, 0.0f),
                     "Cleaned up: the 60 Hz hum taken out; 2 clicks fixed. UNDO puts it back as it was.", false, true },
        ReportCase { "one click", [] { return noteTake (3.0, 0.0, { 1.5 }); },
                     choose (0, CleanUpSettings::clicksHeavy, 0.0f),
                     "Cleaned up: 1 click fixed. UNDO puts it back as it was.", false, true },
        ReportCase { "hiss from the quiet parts", hissTake, choose (0, 0, 12.0f),
                     "Cleaned up: the hiss turned down (learned from the quiet parts, at -60 dBFS). UNDO puts it back "
                     "as it was.",
                     false, true },
        ReportCase { "quiet parts too loud", [] { return noteTake (3.0, 0.0); },
                     choose (0, CleanUpSettings::clicksLight, 6.0f),
                     "Nothing was found to clean up. The quietest parts are too loud to be hiss (-14 dBFS): select a "
                     "stretch with only the hiss in it, then CLEAN UP again.",
                     true, false }),
    [] (const auto& testInfo)
    { return juce::String (testInfo.param.name).replaceCharacters (" ", "_").toStdString(); });

TEST_F (CleanUpSession, TheHissIsLearnedFromTheSelectionThroughTheEditList)
{
    // Hiss alone from 2 s to 5 s of the take; a second (0.5 s .. 1.5 s) is cut
    // out, so the deck's 1.5 s .. 3.5 s is the take's 2.5 s .. 4.5 s.
    auto original = hissTake();
    session->replaceTape (tapeWithTake (original), {}, Session::Mode::simple);
    auto cut = edits();
    cut.cut (sec (0.5), sec (1.5));
    session->edits().apply (cut);
    // The selection is given in deck time; hissFromSelection and a floor within 0.5 dB of -60 show
    // that it was mapped through the cut and held no tone.
    session->edits().select ({ sec (1.5), sec (3.5) });

    session->cleanUp (choose (0, 0, 18.0f));
    session->finishJobNow();
    EXPECT_EQ (
        session->getStatus(),
        "Cleaned up: the hiss turned down (learned from the selection, at -60 dBFS). UNDO puts it back as it was.");
    EXPECT_TRUE (session->getCleanUpReport().hissFromSelection);
    EXPECT_NEAR (session->getCleanUpReport().hissFloorDb, -60.0, 0.5);
}

} // namespace lorikeet::test
