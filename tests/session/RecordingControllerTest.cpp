// The recording part on its own: a scripted sound service, a deck of the
// test's that answers for the command table, and the document, transport and
// album marks the recording works on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <unistd.h>

#include "record/TakeRecovery.h"
#include "session/RecordingController.h"
#include "settings/Folders.h"
#include "support/FakeCapture.h"
#include "support/FileSizeLimit.h"
#include "support/Tools.h"

namespace lorikeet::test
{
namespace
{

using ::test::eventually;

/** A deck that is free unless the test holds it, and answers the table from the document. */
struct TestDeck : RecordingController::Deck
{
    explicit TestDeck (const TapeDocument& d) : doc (d) {}

    Availability availability (Command command) const override
    {
        DeckFacts f;
        f.recording = recording != nullptr && recording->isRecording();
        f.recordingPaused = recording != nullptr && recording->isPaused();
        f.recordWaiting = recording != nullptr && recording->isWaitingForServer();
        f.busy = held;
        f.sound = doc.deckHasAudio();
        const auto* t = doc.currentTrackPtr();
        f.takeEditable = t != nullptr && t->hasTake() && t->take->length() > 0;
        return lorikeet::availability (command, f);
    }
    bool isHeld() const override { return held; }
    bool confirm (const juce::String& q, std::function<void()> yes) override
    {
        question = q;
        answer = std::move (yes);
        return true;
    }

    const TapeDocument& doc;
    const RecordingController* recording = nullptr;
    bool held = false;
    juce::String question;
    std::function<void()> answer;
};

class RecordingControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-rec");
        folder.createDirectory();
        settings = std::make_unique<Settings> (folder.getChildFile ("s.settings"));
        auto capture = std::make_unique<FakeCaptureSystem>();
        fake = capture.get();
        recording = std::make_unique<RecordingController> (true, *settings, std::move (capture), doc, transport, player,
                                                           album, status, deck);
        deck.recording = recording.get();
        recording->setAlreadyRolling (0.0);
        recording->setNameSongs (false);
    }

    void TearDown() override
    {
        recording = nullptr;
        folder.deleteRecursively();
    }

    /** Ticks until the capture has handed out its whole script and the take holds it. */
    void recordScript()
    {
        ASSERT_TRUE (fake->waitForEnd());
        for (int i = 0; i < 200 && doc.tape()->tracks[0].edits.totalLength() < recording->recorder().take()->length();
             ++i)
        {
            recording->tickRecording();
            juce::Thread::sleep (5);
        }
    }

    static float tone (int, int64_t f) { return 0.25f * (float) std::sin ((double) f * 0.03); }

    juce::File folder;
    std::unique_ptr<Settings> settings;
    FakeCaptureSystem* fake = nullptr;
    Player player;
    StatusLine status;
    TapeDocument doc;
    TestDeck deck { doc };
    AlbumMarks album { doc, status, deck };
    Transport transport { player, doc, [] {} };
    std::unique_ptr<RecordingController> recording;
};

TEST_F (RecordingControllerTest, ATakeGrowsOnItsTrackAndStopMakesItOneUndoStep)
{
    fake->packets (10, 4800, tone);
    recording->record();
    ASSERT_TRUE (recording->isRecording()) << status.text();
    EXPECT_EQ (status.text(), "Recording what plays on Speakers.");
    EXPECT_EQ (doc.history().undoDepth(), 1u);

    recordScript();
    EXPECT_EQ (doc.tape()->tracks[0].edits.totalLength(), 48000);
    EXPECT_EQ (recording->position(), DeckPosition (48000));
    // While the take file is written it counts as unfinished; a stop finishes it.
    const auto unfinished = TakeRecovery::unfinishedTakes (Folders::takesFolder());
    EXPECT_TRUE (unfinished.isEmpty()) << "this process still records it";
    // Other test programs may record into the same takes folder at the same
    // time: only this process's markers count.
    const auto marked = []
    {
        auto markers = Folders::takesFolder().findChildFiles (juce::File::findFiles, false, "*.recording");
        markers.removeIf ([] (const juce::File& f)
                          { return ! f.loadFileAsString().startsWith (juce::String ((int) getpid()) + " "); });
        return markers;
    };
    ASSERT_EQ (marked().size(), 1);
    const auto take = marked()[0].withFileExtension ({}); // "<take>.wav.recording" -> "<take>.wav"
    EXPECT_TRUE (take.existsAsFile()) << "beside the take it marks";
    EXPECT_EQ (TakeRecovery::markerFor (take), marked()[0]);

    recording->finish();
    EXPECT_TRUE (marked().isEmpty());
    EXPECT_FALSE (recording->isRecording());
    EXPECT_TRUE (status.text().startsWith ("Recorded 00:01.0")) << status.text();
    EXPECT_TRUE (doc.isTakeUnsaved());
    EXPECT_EQ (doc.history().undoDepth(), 1u);
    ASSERT_TRUE (doc.stepHistory (false));
    EXPECT_FALSE (doc.deckHasAudio());
}

TEST_F (RecordingControllerTest, PauseHoldsTheTakeAndRecCarriesOn)
{
    fake->packets (3, 4800, tone);
    fake->pausePoint();
    fake->packets (3, 4800, tone);
    recording->record();
    ASSERT_TRUE (fake->waitForPause());
    EXPECT_TRUE (recording->pauseOrCarryOn());
    EXPECT_TRUE (recording->isPaused());
    EXPECT_EQ (status.text(), "Paused: nothing is kept until you press PAUSE or REC again.");
    fake->resume();
    ASSERT_TRUE (fake->waitForEnd());
    const auto kept = recording->recorder().take()->length();
    EXPECT_EQ (kept, 3 * 4800); // nothing reached the take while paused

    recording->recKey(); // REC carries on after PAUSE
    EXPECT_FALSE (recording->isPaused());
    EXPECT_EQ (status.text(), "Recording again.");
    recording->finish();
    EXPECT_FALSE (recording->pauseOrCarryOn()); // not recording: PAUSE is the transport's
}

TEST_F (RecordingControllerTest, AHeldDeckRefusesRecWithItsReasonAndAnUnsavedTakeIsAskedAbout)
{
    deck.held = true;
    recording->recKey();
    EXPECT_FALSE (recording->isRecording());
    EXPECT_EQ (status.text(), "One moment - Lorikeet is still saving.");
    deck.held = false;

    fake->packets (5, 4800, tone);
    recording->record();
    recordScript();
    recording->finish();
    ASSERT_TRUE (doc.hasUnsavedTake());

    fake->clearScript();
    fake->packets (5, 4800, tone);
    recording->recKey();
    EXPECT_FALSE (recording->isRecording());
    EXPECT_TRUE (deck.question.startsWith ("Record a new take?")) << deck.question;
    deck.answer();
    EXPECT_TRUE (recording->isRecording());
    recording->finish();
}

//==============================================================================
/** A takes folder of the test's own, so that its take files can be counted. */
class RecordingControllerOwnTakes : public RecordingControllerTest
{
protected:
    void SetUp() override
    {
        RecordingControllerTest::SetUp();
        if (const char* was = std::getenv ("XDG_DATA_HOME"))
            dataHomeBefore = was;
        setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (dataHomeBefore.has_value())
            setenv ("XDG_DATA_HOME", dataHomeBefore->c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
        RecordingControllerTest::TearDown();
    }

    std::optional<std::string> dataHomeBefore;
};

struct TakeFileCase
{
    const char* name;
    rlim_t limit;           // how far any file may grow; 0: as far as it likes
    bool takesFolderIsFile; // something else stands where the takes folder goes
    const char* recording;  // the status line while recording
};

class RecordingControllerTakeFile
    : public RecordingControllerOwnTakes
    , public testing::WithParamInterface<TakeFileCase>
{
};

// When the take file cannot be written the take goes on in memory, and the
// status line says so at once and again when the recording ends.
TEST_P (RecordingControllerTakeFile, AFailedTakeFileIsToldOfWhileRecordingAndAfter)
{
    const auto& c = GetParam();
    const auto takes = Folders::takesFolder();
    ASSERT_TRUE (takes.isAChildOf (folder));
    if (c.takesFolderIsFile)
    {
        takes.getParentDirectory().createDirectory();
        ASSERT_TRUE (takes.replaceWithText ("not a folder"));
    }
    const bool fine = juce::String (c.recording) == "Recording what plays on Speakers.";

    fake->packets (10, 4800, tone); // 1 s
    {
        std::optional<::test::FileSizeLimit> full;
        if (c.limit > 0)
            full.emplace (c.limit);
        recording->record();
        ASSERT_TRUE (recording->isRecording()) << status.text();
        recordScript();
        EXPECT_EQ (status.text(), c.recording);
        EXPECT_EQ (status.isError(), ! fine);
        recording->finish();
    }

    EXPECT_EQ (recording->recorder().take()->length(), 48000);
    EXPECT_TRUE (status.text().startsWith ("Recorded 00:01.0. SAVE keeps it as WAV or MP3.")) << status.text();
    EXPECT_EQ (status.text().endsWith (
                   " (The take file could not be written, so the take is only in memory: SAVE it before you quit.)"),
               ! fine)
        << status.text();
    EXPECT_EQ (status.isError(), ! fine);
    // and the quit question will not send the user to the earlier takes for it
    EXPECT_EQ (recording->isOnlyInMemory (recording->recorder().take().get()), ! fine);
}

INSTANTIATE_TEST_SUITE_P (
    Disks, RecordingControllerTakeFile,
    testing::Values (TakeFileCase { "room_to_spare", 0, false, "Recording what plays on Speakers." },
                     TakeFileCase { "disk_full", 100000, false,
                                    "The take file could not be written - is the disk full? Lorikeet goes on "
                                    "recording, but the take is only in memory: SAVE it before you quit." },
                     TakeFileCase { "no_takes_folder", 0, true,
                                    "The take file could not be written - is the disk full, or the takes folder "
                                    "read-only? Lorikeet goes on recording, but the take is only in memory: SAVE "
                                    "it before you quit." }),
    [] (const testing::TestParamInfo<TakeFileCase>& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct SkipCase
{
    int skips;        // packets that follow audio the sound server dropped
    int starts;       // packets with a sound whose first moments may be missing
    const char* note; // what the end of the recording says of them; empty: nothing
};

class RecordingControllerSkips
    : public RecordingControllerTest
    , public testing::WithParamInterface<SkipCase>
{
};

TEST_P (RecordingControllerSkips, TheEndOfTheRecordingCountsWhatTheTakeMayLack)
{
    const auto& c = GetParam();
    for (int p = 0; p < 10; ++p)
    {
        auto& step = fake->packet (4800, [] (int ch, int i) { return tone (ch, i); });
        step.packet.discontinuity = p >= 1 && p <= c.skips;
        step.packet.startMayBeMissing = p >= 5 && p < 5 + c.starts;
    }
    recording->record();
    recordScript();
    recording->finish();
    const auto counted = recording->recorder().status();
    EXPECT_EQ (counted.glitchCount, c.skips);
    EXPECT_EQ (counted.incompleteStarts, c.starts);
    EXPECT_TRUE (status.text().startsWith ("Recorded 00:01.0")) << status.text();
    if (c.skips == 0 && c.starts == 0)
        EXPECT_FALSE (status.text().contains ("(")) << status.text();
    else
        EXPECT_TRUE (status.text().endsWith (c.note)) << status.text();
}

INSTANTIATE_TEST_SUITE_P (
    Counts, RecordingControllerSkips,
    testing::Values (
        SkipCase { 0, 0, "" }, SkipCase { 1, 0, " (The sound server skipped audio once - the computer was busy.)" },
        SkipCase { 3, 0, " (The sound server skipped audio 3 times - the computer was busy.)" },
        SkipCase { 0, 1, " (A sound that began while other sound played may lack its first moments in the take.)" },
        SkipCase { 1, 2,
                   " (The sound server skipped audio once - the computer was busy.) (2 sounds that began "
                   "while other sound played may lack their first moments in the take.)" }),
    [] (const testing::TestParamInfo<SkipCase>& testInfo)
    { return "skips_" + std::to_string (testInfo.param.skips) + "_starts_" + std::to_string (testInfo.param.starts); });

TEST_F (RecordingControllerTest, AServerThatStopsSendingIsToldOfWhileRecordingAndAtTheEnd)
{
    // One second of sound, three with nothing from the server (as when it is
    // stopped), then one more second (its first half second at once, so sent
    // late: of the three seconds, two and a half are missing).
    fake->packets (5, 4800, tone);
    fake->idleUntil (FakeCaptureSystem::startTime + 3 * 10000000);
    fake->pausePoint();
    fake->packets (5, 4800, tone);
    fake->server = "PipeWire"; // the server that runs is named
    recording->record();
    ASSERT_TRUE (recording->isRecording()) << status.text();
    ASSERT_TRUE (fake->waitForPause());
    recording->tickRecording();
    EXPECT_EQ (status.text(), "The sound server has stopped sending sound - nothing is being recorded. Is PipeWire "
                              "stuck?");
    EXPECT_TRUE (status.isError());

    fake->resume();
    recordScript();
    EXPECT_EQ (status.text(), "The sound server is sending sound again: recording goes on.");
    EXPECT_FALSE (status.isError());

    recording->finish();
    EXPECT_TRUE (status.text().startsWith ("Recorded 00:01.0")) << status.text();
    EXPECT_TRUE (status.text().contains (" (The sound server sent no sound for 2.5 s of the recording - that time is "
                                         "missing from the take. Is PipeWire stuck?)"))
        << status.text();
    EXPECT_TRUE (status.isError());
}

struct HungStandbyCase
{
    const char* what;
    const char* openError; // what the server says at last; empty: it opens
};

class RecordingControllerHungStandby
    : public RecordingControllerTest
    , public testing::WithParamInterface<HungStandbyCase>
{
};

TEST_P (RecordingControllerHungStandby, StartingTheStandbyNeverWaitsForTheServer)
{
    const auto& c = GetParam();
    fake->packets (10, 4800, tone);
    fake->openError = c.openError;
    fake->hangOpens = true;
    recording->setAlreadyRolling (30.0);

    recording->tickAlways(); // starts the standby: it must come back while the server hangs
    ASSERT_TRUE (fake->waitForHungOpen()) << c.what;
    EXPECT_FALSE (recording->isStandingBy()) << c.what;
    recording->tickAlways(); // nor does a second tick wait, or open again
    EXPECT_EQ (fake->opens(), 1) << c.what;
    EXPECT_FALSE (status.isError()) << c.what;

    fake->releaseOpens(); // only now does the server answer
    const bool opens = juce::String (c.openError).isEmpty();
    if (opens)
    {
        ASSERT_TRUE (eventually (
            [&]
            {
                recording->tickAlways();
                return recording->isStandingBy();
            }))
            << c.what;
    }
    else
    {
        ASSERT_TRUE (waitUntilStopped (recording->recorder())) << c.what;
        // Ticks for a while: the standby runs every half second, so it sees the
        // refusal and has a chance to open again too soon.
        for (int i = 0; i < 150; ++i)
        {
            recording->tickAlways();
            juce::Thread::sleep (10);
        }
        EXPECT_FALSE (recording->isStandingBy()) << c.what;
        EXPECT_EQ (fake->opens(), 1) << c.what << ": tried again only later";
        EXPECT_FALSE (status.isError()) << c.what << ": the standby is only a help";
    }
}

INSTANTIATE_TEST_SUITE_P (Answers, RecordingControllerHungStandby,
                          testing::Values (HungStandbyCase { "the server answers at last", "" },
                                           HungStandbyCase { "the server refuses at last", "connection refused" }),
                          [] (const testing::TestParamInfo<HungStandbyCase>& testInfo)
                          { return juce::String (testInfo.param.openError).isEmpty() ? "opens" : "fails"; });

//==============================================================================
// REC on a sound server that hangs (stopped, not dead): the message thread is
// never held; the deck waits for the server over its ticks.

class RecordingControllerServerWait : public RecordingControllerOwnTakes
{
protected:
    /** Far below the seconds the fake server hangs: whatever took less did not wait for it. */
    static constexpr double heldAtMostMs = 100.0;
    /** Well within the 3 s a capture thread is given to stop before it would be killed. */
    static constexpr double closedAtMostMs = 1000.0;

    /** How long `work` held the calling (message) thread, ms. */
    static double msTaken (const std::function<void()>& work)
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        work();
        return juce::Time::getMillisecondCounterHiRes() - before;
    }

    /** One tick as the session gives it. */
    void tick()
    {
        recording->tickAlways();
        if (recording->isRecording())
            recording->tickRecording();
    }

    bool tickUntil (const std::function<bool()>& done)
    {
        return eventually (
            [&]
            {
                tick();
                return done();
            },
            20000);
    }

    int takeFiles() const { return Folders::takesFolder().getNumberOfChildFiles (juce::File::findFiles, "*.wav"); }

    /** The deck as before REC: nothing on the tape, no undo step, no take file. */
    void expectNothingRecorded (const std::string& when)
    {
        EXPECT_FALSE (recording->isRecording()) << when;
        EXPECT_FALSE (doc.deckHasAudio()) << when;
        EXPECT_EQ (doc.history().undoDepth(), 0u) << when;
        EXPECT_EQ (takeFiles(), 0) << when;
        EXPECT_EQ (Folders::takesFolder().getNumberOfChildFiles (juce::File::findFiles), 0)
            << when << ": nothing beside";
    }

    static constexpr const char* waiting =
        "Waiting for the sound server... Recording starts as soon as it answers; STOP calls it off.";
};

struct RecPress
{
    const char* name;
    std::function<void (RecordingController&)> press;
    const char* recording; // the status line once the recording has begun
};

class RecordingControllerHungServer
    : public RecordingControllerServerWait
    , public testing::WithParamInterface<RecPress>
{
};

TEST_P (RecordingControllerHungServer, RecNeverWaitsForTheServerAndRecordsOnceItAnswers)
{
    const auto& c = GetParam();
    fake->packets (10, 4800, tone);
    fake->hangOpens = true;

    EXPECT_LT (msTaken ([&] { c.press (*recording); }), heldAtMostMs);
    ASSERT_TRUE (fake->waitForHungOpen());
    EXPECT_TRUE (recording->isRecording());
    EXPECT_TRUE (recording->isWaitingForServer());
    EXPECT_EQ (status.text(), waiting);
    EXPECT_FALSE (status.isError());

    // Ticks while it hangs neither wait for it nor put anything on the tape.
    EXPECT_LT (msTaken (
                   [&]
                   {
                       for (int i = 0; i < 10; ++i)
                           tick();
                   }),
               heldAtMostMs);
    EXPECT_TRUE (recording->isWaitingForServer());
    EXPECT_FALSE (doc.deckHasAudio());
    EXPECT_EQ (doc.history().undoDepth(), 0u);

    fake->releaseOpens();
    ASSERT_TRUE (tickUntil ([&] { return ! recording->isWaitingForServer(); }));
    ASSERT_TRUE (recording->isRecording()) << status.text();
    EXPECT_EQ (status.text(), c.recording);
    EXPECT_EQ (doc.history().undoDepth(), 1u);

    // The take began as the capture began to listen: none of the audio is lost.
    recordScript();
    EXPECT_EQ (doc.tape()->tracks[0].edits.totalLength(), 48000);
    recording->finish();
    EXPECT_TRUE (status.text().startsWith ("Recorded 00:01.0")) << status.text();
    EXPECT_EQ (doc.history().undoDepth(), 1u);
    EXPECT_EQ (takeFiles(), 1);
}

INSTANTIATE_TEST_SUITE_P (Presses, RecordingControllerHungServer,
                          testing::Values (RecPress { "rec_key", [] (RecordingController& r) { r.recKey(); },
                                                      "Recording what plays on Speakers." },
                                           RecPress { "hot_key", [] (RecordingController& r) { r.recordFromHotkey(); },
                                                      "Recording what plays on Speakers." },
                                           RecPress { "timer",
                                                      [] (RecordingController& r)
                                                      {
                                                          r.setWallClock ([] { return juce::int64 (2000000); });
                                                          r.setTimer ({ true, 1000000, 0.0 });
                                                          r.tickAlways(); // its time has come
                                                      },
                                                      "The timer started recording. STOP ends it sooner." }),
                          [] (const testing::TestParamInfo<RecPress>& testInfo)
                          { return std::string (testInfo.param.name); });

TEST_F (RecordingControllerServerWait, AServerThatNeverAnswersEndsRecWithAnErrorAndTheDeckStillClosesAtOnce)
{
    fake->packets (10, 4800, tone);
    fake->hangOpens = true;
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    recording->record();
    ASSERT_TRUE (fake->waitForHungOpen());

    ASSERT_TRUE (tickUntil ([&] { return ! recording->isRecording(); }));
    const double waited = (juce::Time::getMillisecondCounterHiRes() - pressed) / 1000.0;
    EXPECT_GE (waited, RecordingController::serverAnswerSeconds);
    EXPECT_LT (waited, RecordingController::serverAnswerSeconds + 2.0);
    EXPECT_EQ (status.text(), "The sound server did not answer within 5 s when Lorikeet asked to listen: nothing was "
                              "recorded. Is PipeWire or PulseAudio stuck?");
    EXPECT_TRUE (status.isError());
    expectNothingRecorded ("after giving up");
    EXPECT_TRUE (recording->recorder().isCapturing()); // its thread is still inside the server: left, not killed

    // REC again while the server still hangs waits again, and holds nothing.
    EXPECT_LT (msTaken ([&] { recording->record(); }), heldAtMostMs);
    EXPECT_TRUE (recording->isWaitingForServer());
    EXPECT_EQ (status.text(), waiting);

    // Closing neither waits for the stuck thread nor kills it.
    deck.recording = nullptr;
    EXPECT_LT (msTaken ([&] { recording = nullptr; }), closedAtMostMs);
    EXPECT_EQ (takeFiles(), 0);
    fake->releaseOpens(); // the thread ends by itself, and the recorder and the fake go with it
}

TEST_F (RecordingControllerServerWait, AServerThatRefusesAtLastSaysWhyAndLeavesNothing)
{
    fake->openError = "connection refused";
    fake->hangOpens = true;
    EXPECT_LT (msTaken ([&] { recording->record(); }), heldAtMostMs);
    ASSERT_TRUE (fake->waitForHungOpen());
    EXPECT_EQ (takeFiles(), 1); // the take's name is taken while it waits

    fake->releaseOpens();
    ASSERT_TRUE (tickUntil ([&] { return ! recording->isRecording(); }));
    EXPECT_EQ (status.text(), "Lorikeet can't listen to the output: connection refused.");
    EXPECT_TRUE (status.isError());
    expectNothingRecorded ("refused");
}

struct CallOffCase
{
    const char* name;
    std::function<void (RecordingController&)> callOff;
    const char* openError; // what the server says once it answers after all; empty: it opens
};

class RecordingControllerCallOff
    : public RecordingControllerServerWait
    , public testing::WithParamInterface<CallOffCase>
{
};

TEST_P (RecordingControllerCallOff, CallingOffAWaitingRecLeavesNothingBehind)
{
    const auto& c = GetParam();
    fake->packets (10, 4800, tone);
    fake->openError = c.openError;
    fake->hangOpens = true;
    recording->record();
    ASSERT_TRUE (fake->waitForHungOpen());
    ASSERT_TRUE (recording->isWaitingForServer());

    EXPECT_LT (msTaken ([&] { c.callOff (*recording); }), heldAtMostMs);
    EXPECT_EQ (status.text(), "Nothing was recorded: REC was called off before the sound server answered.");
    EXPECT_FALSE (status.isError());
    expectNothingRecorded ("called off");

    // The server answers after all: what it gives is not kept.
    fake->releaseOpens();
    ASSERT_TRUE (waitUntilStopped (recording->recorder()));
    for (int i = 0; i < 10; ++i)
        tick();
    expectNothingRecorded ("once the server answered");
    EXPECT_EQ (status.text(), "Nothing was recorded: REC was called off before the sound server answered.");

    // The recorder is free again: the next REC records.
    fake->openError = {};
    recording->record();
    ASSERT_TRUE (recording->isRecording()) << status.text();
    ASSERT_TRUE (tickUntil ([&] { return ! recording->isWaitingForServer(); }));
    recordScript();
    EXPECT_EQ (doc.tape()->tracks[0].edits.totalLength(), 48000);
    recording->finish();
}

INSTANTIATE_TEST_SUITE_P (
    Keys, RecordingControllerCallOff,
    testing::Values (CallOffCase { "stop_then_opens", [] (RecordingController& r) { r.finish(); }, "" },
                     CallOffCase { "pause_then_opens", [] (RecordingController& r) { (void) r.pauseOrCarryOn(); }, "" },
                     CallOffCase { "hot_key_then_opens", [] (RecordingController& r) { r.recordFromHotkey(); }, "" },
                     CallOffCase { "stop_then_refuses", [] (RecordingController& r) { r.finish(); },
                                   "connection refused" }),
    [] (const testing::TestParamInfo<CallOffCase>& testInfo) { return std::string (testInfo.param.name); });

TEST_F (RecordingControllerServerWait, RecWhileTheStandbyOpensWaitsForItAndStopLeavesItStandingBy)
{
    // Half a second before the recording proper has begun, half after.
    fake->packets (5, 4800, tone);
    fake->pausePoint();
    fake->packets (5, 4800, tone);
    fake->hangOpens = true;
    recording->setAlreadyRolling (30.0);
    recording->tickAlways(); // the standby starts to open
    ASSERT_TRUE (fake->waitForHungOpen());

    // STOP while REC waits for the standby's capture: the standby goes on opening.
    EXPECT_LT (msTaken ([&] { recording->record(); }), heldAtMostMs);
    ASSERT_TRUE (recording->isWaitingForServer());
    recording->finish();
    expectNothingRecorded ("called off");

    // REC again: its capture is the standby's, once the server lets it listen.
    EXPECT_LT (msTaken ([&] { recording->record(); }), heldAtMostMs);
    ASSERT_TRUE (recording->isWaitingForServer());
    fake->releaseOpens();
    ASSERT_TRUE (tickUntil ([&] { return ! recording->isWaitingForServer(); }));
    ASSERT_TRUE (recording->isRecording()) << status.text();
    EXPECT_EQ (status.text(), "Recording what plays on Speakers."); // all of it came after REC
    ASSERT_TRUE (fake->waitForPause());
    fake->resume();
    recordScript();
    EXPECT_EQ (fake->opens(), 1);
    EXPECT_EQ (doc.tape()->tracks[0].edits.totalLength(), 48000);
    recording->finish();
    EXPECT_EQ (takeFiles(), 1);
}

} // namespace
} // namespace lorikeet::test
