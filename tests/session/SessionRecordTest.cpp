// REC, PAUSE, MARK and STOP as the deck drives them, with a scripted sound
// service in place of the sound server, and the timer on a clock of the test's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "session/Session.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"
#include "support/FakeCapture.h"
#include "support/Frames.h"
#include "support/ServiceHelpers.h"
#include "support/TestTakes.h"
#include "support/Wav.h"

namespace lorikeet::test
{

namespace
{
using namespace testhelpers;
// Frames per second for converting positions to seconds. A packet of 4800 frames is 0.1 s, so 10
// packets is one second.
constexpr double rate = 48000.0;

// A 0.3-amplitude sine whose phase is offset by the channel. It depends only on channel and frame,
// so any recorded sample can be recomputed and compared exactly.
float music (int channel, int64_t frame)
{
    return 0.3f * (float) std::sin ((double) frame * 0.05 + channel);
}

// Each test gets a fresh session with a scripted fake capture system and its own temporary folder.
class Recording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives a unique path, which is then made into a directory holding this
        // test's settings and files.
        folder = juce::File::createTempFile ("lorikeet-record");
        folder.createDirectory();
        makeSession();
    }

    // The old session is destroyed before the new one is built, so two sessions never exist at
    // once over the same settings file.
    void makeSession()
    {
        session = nullptr;
        auto capture = std::make_unique<FakeCaptureSystem>();
        // `fake` points at the capture system the session now owns. It is only valid for this
        // session, which is why each makeSession sets it again.
        fake = capture.get();
        session = std::make_unique<Session> (true, folder.getChildFile ("test.settings"), std::move (capture));
        // No standby and no song names unless a test asks: the script is the test's.
        session->recording().setAlreadyRolling (0.0);
        session->recording().setNameSongs (false);
    }

    void TearDown() override
    {
        // The session goes before its folder is deleted, so nothing in it still refers to the
        // folder.
        session = nullptr;
        folder.deleteRecursively();
    }

    /** Ticks the session until `done` (at most 10 s). */
    template <typename F>
    bool tickUntil (F&& done)
    {
        // Up to 2000 ticks with 5 ms sleeps between them, about 10 s in all. The loop returns as
        // soon as `done` holds after a tick.
        for (int i = 0; i < 2000; ++i)
        {
            session->tick();
            if (done())
                return true;
            juce::Thread::sleep (5);
        }
        return false;
    }

    int64_t recordedLength() const
    {
        // Gives -1 when the recorder has no take yet, which is different from a take of zero
        // frames.
        auto take = session->recording().recorder().take();
        return take != nullptr ? take->length() : -1;
    }

    juce::File folder;
    FakeCaptureSystem* fake = nullptr;
    std::unique_ptr<Session> session;
};
} // namespace

TEST_F (Recording, RecAndStopMakeATakeThatUndoTakesBack)
{
    // Scripts 10 packets of 4800 frames, one second of sound.
    fake->packets (10, 4800, music);
    session->recording().recKey();
    ASSERT_EQ (session->getState(), Session::State::recording) << session->getStatus();
    EXPECT_EQ (session->getStatus(), "Recording what plays on Speakers.");
    ASSERT_TRUE (fake->waitForEnd());
    // Even after the script is fully delivered, the test keeps ticking until the tape's track
    // shows all 48000 frames.
    ASSERT_TRUE (tickUntil ([&] { return session->document().tape()->tracks[0].edits.totalLength() == 48000; }));
    EXPECT_EQ (session->currentPosition().frames, 48000);

    session->stop();
    // STOP after a recording winds back to the start instead of stopping where it was.
    EXPECT_EQ (session->getState(), Session::State::winding); // cueing back to the start
    EXPECT_EQ (session->getStatus(), "Recorded " + formatTapeTime (1.0, true) + ". SAVE keeps it as WAV or MP3.");
    const auto& track = session->document().tape()->tracks[0];
    ASSERT_TRUE (track.hasTake());
    EXPECT_EQ (track.take->length(), 48000);
    // trimOut at the full length means nothing is trimmed from the new take.
    EXPECT_EQ (track.edits.trimOut, 48000);
    EXPECT_TRUE (track.takeName.startsWith ("Take "));
    EXPECT_TRUE (session->document().isTakeUnsaved());

    // The take file beside the take holds the same frames.
    const auto file = Folders::takesFolder().getChildFile (track.takeName + ".wav");
    const auto written = ::test::readWav (file);
    ASSERT_TRUE (written.readable);
    EXPECT_EQ (written.length, 48000);

    // One undo takes the recording back off the track.
    session->edits().undo();
    EXPECT_FALSE (session->document().tape()->tracks[0].hasTake());
}

TEST_F (Recording, AGestureLeftOpenCannotEditTheTrackARecordingTookOver)
{
    // A drag on the old take began; then a hot key started a recording.
    session->replaceTape (tapeWithTake (makeSineTake (48000)), {}, Session::Mode::simple);
    // A drag gesture is opened on the old take before the recording takes over track 0.
    const TakeEdits before = session->document().tape()->tracks[0].edits;
    session->edits().beginGesture();
    fake->packets (100, 4800, music);
    session->recording().record();
    ASSERT_EQ (session->getState(), Session::State::recording) << session->getStatus();

    // Edits built from the old take with trimIn at 100. Ending the gesture with them must change
    // neither the recording's trim nor its take.
    TakeEdits stale = before;
    stale.trimIn = 100;
    session->edits().setLive (stale);
    session->edits().endGesture();
    EXPECT_NE (session->document().tape()->tracks[0].edits.trimIn, 100);
    EXPECT_NE (session->document().tape()->tracks[0].take, nullptr);
    session->stop();
}

TEST_F (Recording, TheStandbyKeepsTheSecondsBeforeRec)
{
    // Two seconds play before REC while the deck stands by, one more after.
    fake->packets (20, 4800, music);
    // The fake stops delivering at this point until resume, so exactly 2 s arrive while the deck
    // stands by.
    fake->pausePoint();
    fake->packets (10, 4800, music);
    // Turns on the standby that makeSession turned off with 0.
    session->recording().setAlreadyRolling (30.0);
    ASSERT_TRUE (tickUntil ([&] { return session->recording().isStandingBy(); })) << session->getStatus();
    ASSERT_TRUE (fake->waitForPause());
    // The standby's buffer holds the 2 s delivered before the pause point.
    EXPECT_NEAR (session->recording().recorder().status().ringSeconds, 2.0, 0.01);

    session->recording().record();
    ASSERT_EQ (session->getState(), Session::State::recording);
    // One open of the capture system in all: REC took over the standby's stream.
    EXPECT_EQ (fake->opens(), 1); // the standby became the recording without reopening
    EXPECT_TRUE (session->getStatus().startsWith ("The tape was already rolling: the take starts 2 s before REC. "))
        << session->getStatus();
    fake->resume();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
    // The 2 s held by the standby plus 1 s after REC make 144000 frames.
    EXPECT_EQ (session->document().tape()->tracks[0].take->length(), 3 * 48000);
}

TEST_F (Recording, AnUnsavedTakeIsAskedAboutByTheKeyButNotByTheHotKey)
{
    // A first recording leaves an unsaved take on the deck.
    fake->packets (10, 4800, music);
    session->recording().record();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
    const auto name = session->document().tape()->tracks[0].takeName;
    ASSERT_TRUE (session->document().isTakeUnsaved());

    juce::String asked;
    std::function<void()> yes;
    // The question is stored and its action kept but not run, so the recording waits until `yes`
    // is called.
    session->onConfirm = [&] (const juce::String& question, std::function<void()> action)
    {
        asked = question;
        yes = std::move (action);
    };
    // Starts a new script for the next recording.
    fake->clearScript();
    fake->packets (10, 4800, music);
    session->recording().recKey();
    EXPECT_EQ (asked, "Record a new take?\n\n\"" + name + "\" has not been saved - UNDO brings it back afterwards.");
    EXPECT_NE (session->getState(), Session::State::recording);
    // Running the kept action is the "yes" answer, and only then does recording begin.
    yes();
    EXPECT_EQ (session->getState(), Session::State::recording);
    ASSERT_TRUE (fake->waitForEnd());
    // A hot-key REC during a recording stops it.
    session->recording().recordFromHotkey(); // REC from a hot key while recording stops
    EXPECT_NE (session->getState(), Session::State::recording);

    // From a hot key there is no question; the status says what was replaced.
    const auto second = session->document().tape()->tracks[0].takeName;
    EXPECT_NE (second, name); // even within one second, each take has a file of its own
    asked = {};
    fake->clearScript();
    fake->packets (10, 4800, music);
    // A hot-key REC with an unsaved take asks nothing, so `asked` must stay empty. The replaced
    // take's name goes into the status instead.
    session->recording().recordFromHotkey();
    EXPECT_EQ (asked, "");
    ASSERT_EQ (session->getState(), Session::State::recording);
    EXPECT_TRUE (session->getStatus().endsWith (" (\"" + second + "\" was not saved: UNDO after STOP brings it back.)"))
        << session->getStatus();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
}

TEST_F (Recording, NothingRecordedLeavesTheTapeAndTheHistoryAsTheyWere)
{
    session->recording().setAutoRecord (true);
    // With AUTO REC on and only silence, the recording waits for sound that never comes.
    fake->packets (10, 4800, [] (int, int64_t) { return 0.0f; }); // silence: AUTO REC keeps waiting
    const auto before = session->document().tape();
    const auto depth = session->document().history().undoDepth();
    session->recording().record();
    ASSERT_EQ (session->getState(), Session::State::recording);
    EXPECT_TRUE (session->getStatus().startsWith ("Waiting for sound... (AUTO: recording starts with the sound.) "))
        << session->getStatus();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
    EXPECT_EQ (session->getStatus(), "Nothing was recorded.");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_EQ (session->getState(), Session::State::empty);
    // The tape is the very same shared pointer, not just equal content, and the undo depth is
    // unchanged.
    EXPECT_EQ (session->document().tape(), before);
    EXPECT_EQ (session->document().history().undoDepth(), depth);
    EXPECT_FALSE (session->document().history().canRedo());
}

TEST_F (Recording, PauseKeepsNothingAndTheTakeGoesOnWithoutAGap)
{
    // Script: 0.5 s, a pause point, 0.5 s, a pause point, 0.5 s.
    fake->packets (5, 4800, music);
    fake->pausePoint();
    fake->packets (5, 4800, music);
    fake->pausePoint();
    fake->packets (5, 4800, music);
    session->recording().record();
    ASSERT_TRUE (fake->waitForPause());
    session->pause();
    EXPECT_EQ (session->getState(), Session::State::recordingPaused);
    EXPECT_EQ (session->getStatus(), "Paused: nothing is kept until you press PAUSE or REC again.");
    // The second half second is delivered while paused and is dropped, so the take still holds
    // 24000 frames at the next pause point.
    fake->resume();
    ASSERT_TRUE (fake->waitForPause());
    EXPECT_EQ (recordedLength(), 24000); // the paused half second is not in the take

    session->recording().recKey(); // REC carries on after PAUSE
    EXPECT_EQ (session->getState(), Session::State::recording);
    EXPECT_EQ (session->getStatus(), "Recording again.");
    fake->resume();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
    // The first and third half seconds join with no gap: 48000 frames.
    EXPECT_EQ (session->document().tape()->tracks[0].take->length(), 48000);
}

TEST_F (Recording, MarksBecomeSongDividers)
{
    // MARK without a recording only shows a hint and adds no divider; the check below expects
    // exactly one.
    session->recording().mark();
    EXPECT_EQ (session->getStatus(), "MARK puts a divider in while recording: a new song starts here.");

    fake->packets (100, 4800, music); // 10 s
    fake->pausePoint();
    fake->packets (100, 4800, music); // 10 s more
    session->recording().record();
    ASSERT_TRUE (fake->waitForPause());
    // Marked while the fake waits at its pause point after 100 packets, 480000 frames or 10 s.
    session->recording().mark();
    EXPECT_EQ (session->getStatus(), "Marked: a new song starts at " + formatTapeTime (10.0, true) + ".");
    fake->resume();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();

    ASSERT_EQ (session->album().dividers().size(), 1u);
    // The divider is checked only to within 2 s of the 10 s mark.
    EXPECT_NEAR ((double) session->album().dividers()[0].frames / rate, 10.0, 2.0);
    EXPECT_EQ (session->album().songCount(), 2u);
}

TEST_F (Recording, AStopAfterSilenceKeepsHalfASecondOfIt)
{
    // One second of silence stops the recording. The script gives 1 s of sound, then 3 s of
    // silence.
    session->recording().setStopAfterSilence (1.0);
    fake->packets (10, 4800, music);                              // 1 s of sound
    fake->packets (30, 4800, [] (int, int64_t) { return 0.0f; }); // then silence
    session->recording().record();
    EXPECT_TRUE (session->getStatus().endsWith (" It stops by itself after 1 s of silence.")) << session->getStatus();
    // No STOP is pressed; ticking alone must end the recording.
    ASSERT_TRUE (tickUntil ([&] { return session->getState() != Session::State::recording; }));

    const auto& edits = session->document().tape()->tracks[0].edits;
    // The kept end is 1.5 s, 72000 frames, within 0.11 s.
    EXPECT_NEAR ((double) edits.trimOut / rate, 1.5, 0.11); // the sound and half a second of the silence
    EXPECT_TRUE (session->getStatus().endsWith ("(It stopped by itself after 1 s of silence.)"))
        << session->getStatus();
}

TEST_F (Recording, ARecordingIsSplitAtItsSilencesWhenAsked)
{
    session->recording().setSplitAtSilence (true);
    const auto silence = [] (int, int64_t) { return 0.0f; };
    // 22 s of sound, 2 s of silence, 22 s of sound. The one divider is expected at 23 s, in the
    // middle of the gap.
    fake->packets (220, 4800, music);  // 22 s
    fake->packets (20, 4800, silence); // 2 s
    fake->packets (220, 4800, music);  // 22 s
    session->recording().record();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
    ASSERT_EQ (session->album().dividers().size(), 1u);
    EXPECT_NEAR ((double) session->album().dividers()[0].frames / rate, 23.0, 0.05);
    EXPECT_TRUE (session->getStatus().endsWith (
        " Split at the silences into 2 songs: ALBUM > Save as an album writes each one."))
        << session->getStatus();

    // Asked again by hand, with a gap longer than any: one track.
    session->album().findSongs (-45.0f, 3.0, 20.0);
    EXPECT_TRUE (session->album().dividers().empty());
    EXPECT_EQ (session->getStatus(),
               "No gaps of 3.0 s or more below -45 dB: one track. Try a shorter gap, or add dividers at the playhead.");
    // With a 1.0 s minimum the 2 s silence counts again, giving two tracks.
    session->album().findSongs (-45.0f, 1.0, 20.0);
    EXPECT_EQ (session->getStatus(), "2 tracks found. Drag a divider to move it, right-click one to remove it; ALBUM > "
                                     "Save as an album writes them as files.");
}

TEST_F (Recording, ADeviceErrorStopsTheRecordingAndKeepsWhatCame)
{
    // Half a second of sound, 24000 frames, arrives before the fake reports the device error.
    fake->packets (5, 4800, music);
    fake->failWith ("the output was unplugged or changed");
    session->recording().record();
    ASSERT_TRUE (tickUntil ([&] { return session->getState() != Session::State::recording; }));
    EXPECT_TRUE (session->isStatusError());
    EXPECT_EQ (session->getStatus(), "Recording stopped: the output was unplugged or changed. Recorded "
                                         + formatTapeTime (0.5, true) + ". SAVE keeps it as WAV or MP3.");
    EXPECT_EQ (session->document().tape()->tracks[0].take->length(), 24000);
}

// The session while REC waits for a sound server that hangs: it counts as
// recording for the keys, the reels stand, and the deck closes at once.
TEST_F (Recording, WhileRecWaitsForTheServerTheKeysKnowItAndTheDeckClosesAtOnce)
{
    fake->packets (10, 4800, music);
    // Opening the capture now blocks until releaseOpens.
    fake->hangOpens = true;
    session->recording().recKey();
    ASSERT_TRUE (fake->waitForHungOpen());
    // One tick while the open hangs, so the session shows its waiting state.
    session->tick();

    EXPECT_EQ (session->getState(), Session::State::recording);
    EXPECT_TRUE (session->getStatus().startsWith ("Waiting for the sound server...")) << session->getStatus();
    // REC is disabled while waiting so it cannot be started twice, but STOP stays usable.
    EXPECT_FALSE (session->availability (Command::record).enabled); // not twice
    EXPECT_TRUE (session->availability (Command::stop).enabled);
    EXPECT_EQ (session->availability (Command::mark).reason,
               "MARK works once the recording has begun: Lorikeet is still waiting for the sound server.");
    // While waiting, the reels do not turn and the playhead stays at 0.
    EXPECT_EQ (session->reelSpeed(), 0.0);
    EXPECT_EQ (session->currentPosition().frames, 0);

    // Times how long destroying the session takes while the open is still hung.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    session = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 1000.0); // a capture thread is waited for 3 s
    fake->releaseOpens(); // the stuck thread ends by itself, and its recorder goes with it
}

TEST_F (Recording, ASourceThatCannotBeOpenedSaysSoAndChangesNothing)
{
    // The open fails with this text, which the status quotes after its own prefix.
    fake->openError = "the output was not found";
    const auto before = session->document().tape();
    session->recording().record();
    EXPECT_EQ (session->getState(), Session::State::empty);
    EXPECT_TRUE (session->isStatusError());
    EXPECT_EQ (session->getStatus(), "Lorikeet can't listen to the output: the output was not found.");
    EXPECT_EQ (session->document().tape(), before);
}

TEST_F (Recording, LowMemoryRefusesRecAndStopsARecordingWithEverythingKept)
{
    // One byte under the recorder's low-memory threshold, so REC is refused before anything is
    // opened.
    std::atomic<int64_t> free { LoopbackRecorder::lowMemoryBytes - 1 };
    // The probe reads `free` by reference. It is atomic because the test changes it while a
    // recording runs.
    session->recording().recorder().setMemoryProbe ([&] { return free.load(); });
    const auto before = session->document().tape();
    session->recording().record();
    EXPECT_EQ (session->getState(), Session::State::empty);
    EXPECT_TRUE (session->isStatusError());
    EXPECT_EQ (
        session->getStatus(),
        "Lorikeet can't record: the computer is running out of memory. Close some programs, then press REC again.");
    EXPECT_EQ (session->document().tape(), before);

    // Memory comes back, REC works; it runs short again three blocks in.
    free = int64_t (8) << 30;
    // 20 packets of 48000 frames, 20 s of sound, more than the three blocks needed before memory
    // runs short again.
    fake->packets (20, 48000, music);
    session->recording().record();
    ASSERT_EQ (session->getState(), Session::State::recording);
    // Waits until at least three blocks of Take::blockFrames are recorded, then reports no free
    // memory.
    ASSERT_TRUE (tickUntil ([&] { return recordedLength() >= 3 * Take::blockFrames; }));
    free = 0;
    ASSERT_TRUE (tickUntil ([&] { return session->getState() != Session::State::recording; }));
    EXPECT_TRUE (session->isStatusError());
    EXPECT_TRUE (session->getStatus().startsWith (
        "Recording stopped: the computer is running out of memory. Everything up to here is kept. Recorded "))
        << session->getStatus();
    const auto& take = *session->document().tape()->tracks[0].take;
    EXPECT_GE (take.length(), 3 * Take::blockFrames);
    // The last kept sample matches `music` at its frame, so the end of what came in was kept
    // unchanged.
    EXPECT_EQ (take.sampleAt (0, take.length() - 1), music (0, take.length() - 1));
    // The recording cut short by low memory still becomes an undo step.
    EXPECT_TRUE (session->document().history().canUndo());
    session->recording().recorder().setMemoryProbe ({}); // `free` goes with this test
}

TEST_F (Recording, SongsFromWhatIsPlayingAreNotedAndNameTheDividers)
{
    PrivateSessionBus bus;
    // Without a private session bus there is nowhere to run the fake player, so the test is
    // skipped.
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a player on";
    HelperProcess player;
    // Starts a fake media player under the name "fakeplayer" that reports "First" by "Ana" as
    // playing.
    ASSERT_TRUE (player.start ({ systemPython(), fixtureScript ("fake_player.py").getFullPathName(), "fakeplayer",
                                 R"({"status": "Playing", "title": "First", "artist": ["Ana"]})" }));
    // Must come after the player starts, so the song it reports is noted once recording begins.
    session->recording().setNameSongs (true); // starts following the players on this bus

    fake->packets (100, 4800, music); // 10 s
    fake->pausePoint();
    fake->packets (100, 4800, music); // 10 s more
    session->recording().record();
    // The first song is noted at frame 0, where the recording starts.
    ASSERT_TRUE (tickUntil ([&] { return session->recording().recordedSongs().size() == 1; }));
    EXPECT_EQ (session->getStatus(), "Recording: Ana - First.");
    EXPECT_EQ (session->recording().recordedSongs()[0].position, 0);

    ASSERT_TRUE (fake->waitForPause());
    // While the fake waits at 10 s, the player is told to report "Second" through its test method
    // on the bus.
    ASSERT_EQ (runTool ({ "dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.fakeplayer",
                          "/org/mpris/MediaPlayer2", "org.lorikeet.TestPlayer.Set",
                          R"(string:{"status": "Playing", "title": "Second", "artist": ["Ana"]})" }),
               0);
    ASSERT_TRUE (tickUntil ([&] { return session->recording().recordedSongs().size() == 2; }));
    EXPECT_EQ (session->getStatus(), "Recording: Ana - Second (song 2).");
    // The second song is noted at 480000 frames, 10 s at 48 kHz.
    EXPECT_EQ (session->recording().recordedSongs()[1].position, 480000);

    fake->resume();
    ASSERT_TRUE (fake->waitForEnd());
    session->stop();
    ASSERT_EQ (session->album().dividers().size(), 1u);
    // The divider built from the song change is checked only to within 4 s of 10 s.
    EXPECT_NEAR ((double) session->album().dividers()[0].frames / rate, 10.0, 4.0);
    ASSERT_EQ (session->album().songTags().size(), 2u);
    EXPECT_EQ (session->album().songTags()[0].title, "First");
    EXPECT_EQ (session->album().songTags()[1].title, "Second");
    EXPECT_TRUE (session->getStatus().contains (
        " 2 songs, divided and named from what was playing: ALBUM > Save as an album writes each one."))
        << session->getStatus();
}

TEST_F (Recording, TheTimerStartsARecordingAndStopsItAfterItsLength)
{
    // juce::Time months count from 0, so 5 is June. The clock starts at 20:59 local time.
    juce::int64 wall = juce::Time (2026, 5, 10, 20, 59, 0, 0, true).toMilliseconds();
    // The session reads `wall` by reference, so assigning it moves the session's clock.
    session->recording().setWallClock ([&wall] { return wall; });

    TimerRequest request;
    request.on = true;
    // Start at 21:00, one minute ahead, lasting 1 s.
    request.startMillis = juce::Time (2026, 5, 10, 21, 0, 0, 0, true).toMilliseconds();
    request.durationSeconds = 1.0;
    session->recording().setTimer (request);
    EXPECT_TRUE (session->recording().isTimerSet());
    EXPECT_EQ (session->getStatus(),
               "TIMER: REC at 21:00, for 00:01. Keep Lorikeet open; the computer is kept awake until then.");

    // At 20:59 a tick must not start the timer.
    session->tick();
    EXPECT_NE (session->getState(), Session::State::recording); // not yet

    fake->packets (20, 4800, music); // 2 s arrive; the timer's second is up after one
    // 100 ms past the start time, so the next tick fires the timer.
    wall = request.startMillis + 100;
    session->tick();
    ASSERT_EQ (session->getState(), Session::State::recording) << session->getStatus();
    // (A busy machine's capture may take a few ticks to answer.)
    for (int i = 0; i < 2000 && session->recording().isWaitingForServer(); ++i)
    {
        juce::Thread::sleep (5);
        session->tick();
    }
    // The timer clears itself once it has started the recording.
    EXPECT_FALSE (session->recording().isTimerSet());
    EXPECT_EQ (session->getStatus(), "The timer started recording for 00:01. STOP ends it sooner.");
    EXPECT_TRUE (session->recording().timerDescription().startsWith ("TIMER: recording, stops at 21:00"))
        << session->recording().timerDescription();

    // The 1 s length ends the recording with no STOP. At least 48000 frames are kept from the 2 s
    // scripted.
    ASSERT_TRUE (tickUntil ([&] { return session->getState() != Session::State::recording; }));
    EXPECT_GE (session->document().tape()->tracks[0].take->length(), 48000);
    EXPECT_EQ (session->recording().timerDescription(), "");
}

TEST_F (Recording, TheTimerReadsTomorrowAndLaterDays)
{
    juce::int64 wall = juce::Time (2026, 5, 10, 22, 0, 0, 0, true).toMilliseconds();
    session->recording().setWallClock ([&wall] { return wall; });
    TimerRequest request;
    request.on = true;
    // 21*60+30 is 21:30. From 22:00 the next 21:30 is tomorrow. durationSeconds is left unset, and
    // the description reads "until STOP".
    request.startMillis = nextOccurrence (21 * 60 + 30, juce::Time (wall)).toMilliseconds();
    session->recording().setTimer (request);
    EXPECT_EQ (session->recording().timerDescription(), "TIMER: REC at 21:30 tomorrow, until STOP");

    // Month 5 is June, so 14 June shows as "14 Jun". 5400 s shows as 1:30:00.
    request.startMillis = juce::Time (2026, 5, 14, 7, 5, 0, 0, true).toMilliseconds();
    request.durationSeconds = 5400;
    session->recording().setTimer (request);
    EXPECT_EQ (session->recording().timerDescription(), "TIMER: REC at 07:05 on 14 Jun, for 1:30:00");

    // An empty request turns the timer off.
    session->recording().setTimer ({});
    EXPECT_EQ (session->getStatus(), "The timer is off.");
}

} // namespace lorikeet::test

namespace lorikeet::test
{
// The quit question sends the user to the earlier takes only for a recording
// whose take file was written; one that is only in memory is said to be so.
TEST_F (Recording, TheQuitQuestionPromisesEarlierTakesOnlyWhenTheTakeFileWasWritten)
{
    // Keeps the old XDG_DATA_HOME so it can be restored, then points it into this test's folder.
    std::optional<std::string> dataHomeBefore;
    if (const char* was = std::getenv ("XDG_DATA_HOME"))
        dataHomeBefore = was;
    setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);

    // One pass where the take file can be written and one where it cannot.
    for (const bool fileWritten : { true, false })
    {
        SCOPED_TRACE (fileWritten ? "take file written" : "no takes folder");
        // A new session after the environment change, for each pass.
        makeSession();
        const auto takes = Folders::takesFolder();
        // Clears the takes folder and makes sure its parent exists. In the second pass a plain
        // file then sits where the folder would go.
        takes.deleteRecursively();
        takes.getParentDirectory().createDirectory();
        if (! fileWritten)
        {
            ASSERT_TRUE (takes.replaceWithText ("something else where the takes folder goes"));
        }

        // Before any recording there is no unsaved-work warning.
        EXPECT_EQ (session->unsavedWorkWarning(), "");
        fake->packets (10, 4800, music);
        session->recording().recKey();
        ASSERT_EQ (session->getState(), Session::State::recording) << session->getStatus();
        ASSERT_TRUE (fake->waitForEnd());
        ASSERT_TRUE (tickUntil ([&] { return recordedLength() == 48000; }));
        session->stop();

        const auto warning = session->unsavedWorkWarning();
        // The promise of Earlier takes must appear exactly when the file was written, and "only in
        // memory" exactly when it was not.
        EXPECT_TRUE (warning.endsWith (" has not been saved. (A recording stays in LOAD > Earlier takes, without your "
                                       "edits.)")
                     == fileWritten)
            << warning;
        EXPECT_EQ (warning.contains ("only in memory"), ! fileWritten) << warning;

        // Removes the folder or the blocking file before the next pass.
        takes.deleteRecursively();
    }

    // Restores XDG_DATA_HOME, or removes it if it was not set before.
    if (dataHomeBefore.has_value())
        setenv ("XDG_DATA_HOME", dataHomeBefore->c_str(), 1);
    else
        unsetenv ("XDG_DATA_HOME");
}
} // namespace lorikeet::test

namespace lorikeet::test
{
// A quit that nobody answers (a signal) never drops a take that is only in
// memory: it is written where there is room, or the quit is refused with the
// places tried.
TEST_F (Recording, ATakeOnlyInMemoryIsWrittenWhereThereIsRoomOrSaysWhereItCouldNotBe)
{
    // Points XDG_DATA_HOME into this test's folder, as above, keeping the old value to restore.
    std::optional<std::string> dataHomeBefore;
    if (const char* was = std::getenv ("XDG_DATA_HOME"))
        dataHomeBefore = was;
    setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    makeSession();
    const auto takes = Folders::takesFolder();
    takes.deleteRecursively();
    takes.getParentDirectory().createDirectory();
    // A plain file where the takes folder goes, so the recording cannot be written there and stays
    // in memory.
    ASSERT_TRUE (takes.replaceWithText ("something else where the takes folder goes"));

    fake->packets (10, 4800, music);
    session->recording().recKey();
    ASSERT_TRUE (fake->waitForEnd());
    ASSERT_TRUE (tickUntil ([&] { return recordedLength() == 48000; }));
    session->stop();
    const auto take = session->recording().recorder().take();
    // The recorder's take is still marked as only in memory after STOP.
    ASSERT_TRUE (session->recording().isOnlyInMemory (take.get()));

    // Nowhere to write: a file where a folder should be, and a folder of the system's.
    const auto nowhere = session->keepWhatIsOnlyInMemory ({ takes, juce::File ("/proc") });
    EXPECT_TRUE (nowhere.files.isEmpty());
    EXPECT_TRUE (nowhere.problem.startsWith ("A recording is only in memory, and Lorikeet could write it nowhere: "))
        << nowhere.problem;
    EXPECT_TRUE (nowhere.problem.contains (takes.getFullPathName())) << nowhere.problem;
    EXPECT_TRUE (nowhere.problem.contains ("/proc")) << nowhere.problem;
    // A failed attempt leaves the take marked as only in memory.
    EXPECT_TRUE (session->recording().isOnlyInMemory (take.get()));

    // The first place with room takes it, every sample as recorded.
    const auto room = folder.getChildFile ("room");
    // The first place still fails. "room" does not exist yet, and the written file is expected
    // inside it.
    const auto kept = session->keepWhatIsOnlyInMemory ({ takes, room });
    EXPECT_EQ (kept.problem, "");
    ASSERT_EQ (kept.files.size(), 1);
    const juce::File file (kept.files[0]);
    EXPECT_TRUE (file.isAChildOf (room));
    const auto audio = ::test::readWavFile (file);
    ASSERT_EQ (audio.getNumSamples(), 48000);
    ASSERT_EQ (audio.getNumChannels(), take->numChannels);
    // Compares every 997th sample of each channel exactly against the take, about 49 checks per
    // channel.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); i += 997)
            ASSERT_EQ (audio.getSample (ch, i), take->sampleAt (ch, i)) << ch << " " << i;
    EXPECT_FALSE (session->recording().isOnlyInMemory (take.get()));
    EXPECT_FALSE (session->unsavedWorkWarning().contains ("only in memory")) << session->unsavedWorkWarning();
    // After the take is written, a second call finds nothing left to keep.
    EXPECT_TRUE (session->keepWhatIsOnlyInMemory ({ room }).files.isEmpty()) << "kept twice";

    // Here the takes path is a plain file, so deleteFile removes it.
    takes.deleteFile();
    if (dataHomeBefore.has_value())
        setenv ("XDG_DATA_HOME", dataHomeBefore->c_str(), 1);
    else
        unsetenv ("XDG_DATA_HOME");
}
} // namespace lorikeet::test
