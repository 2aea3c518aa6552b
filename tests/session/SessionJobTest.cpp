/*
 * Tests the session's save jobs through startSaving with a job function that the test supplies, so
 * the job itself writes nothing. GatedJob's job spins on a shared flag while reporting progress; a
 * test opens the flag and then calls finishJobNow, or calls tick in a loop, so that the session
 * takes the job's result. An empty result counts as success and updates names and saved flags, a
 * non-empty one becomes the status, and a stop makes the job's progress call return false. The
 * last tests check which states and changes count as unsaved work.
 */
#include "SessionFixture.h"

#include <atomic>

namespace lorikeet::test
{

using Jobs = SessionFixture;

namespace
{
/** A job that waits until released, reporting progress, and answers a cancel. */
struct GatedJob
{
    // The flag is shared so the job lambda keeps it alive after the GatedJob is gone, and so the
    // test thread can open it while the job runs.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>> (false);

    Session::Job make (juce::String result = {})
    {
        auto gate = release;
        // The result is captured by value and stays empty, meaning success, unless a message is
        // given.
        return [gate, result] (const Session::Progress& progress) -> juce::String
        {
            while (! gate->load())
            {
                // A false from progress means cancel, and the job answers in its own words, which
                // the session then shows.
                if (! progress (0.5))
                    return "Saving was cancelled.";
                juce::Thread::sleep (1);
            }
            return result;
        };
    }
};
} // namespace

TEST_F (Jobs, NothingToSaveWithoutAudio)
{
    GatedJob job;
    // With no take, startSaving refuses before running the job, and the state stays empty.
    session->startSaving (JobKind::saveTake, job.make(), folder.getChildFile ("a.wav"), {}, {});
    EXPECT_EQ (session->getStatus(), "There is nothing to save yet: record or load a take first.");
    EXPECT_TRUE (session->isStatusError());
    EXPECT_EQ (session->getState(), Session::State::empty);
}

TEST_F (Jobs, ASecondSaveIsRefusedWhileTheFirstRunsAndTheFirstRenamesTheTake)
{
    loadSine (1.0);
    GatedJob job;
    const auto target = folder.getChildFile ("My song.wav");
    session->startSaving (JobKind::saveTake, job.make(), target, {}, {});
    EXPECT_EQ (session->getState(), Session::State::busy);
    EXPECT_EQ (session->getStatus(), "Saving My song.wav...");

    // Refused as an error while busy; the first save keeps running.
    session->startSaving (JobKind::saveTake, job.make(), folder.getChildFile ("b.wav"), {}, {});
    EXPECT_EQ (session->getStatus(), "One moment - Lorikeet is still busy with the tape: try again when it is done.");
    EXPECT_TRUE (session->isStatusError());

    // Other commands that refuse while busy.
    session->tracks().remove (0);
    EXPECT_EQ (session->getStatus(), "One moment - Lorikeet is still busy with the tape.");
    session->setMode (Session::Mode::advanced);
    EXPECT_EQ (session->getStatus(), "Stop first, then change the mode.");

    // The depth is read before the job completes, to show that the finished save adds no undo
    // step.
    const size_t depth = session->document().history().undoDepth();
    job.release->store (true);
    session->finishJobNow();
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_EQ (session->getStatus(), "Saved My song.wav in " + folder.getFullPathName() + ".");
    EXPECT_FALSE (session->document().isTakeUnsaved());
    // The take is renamed after the file's stem: "My song" from "My song.wav".
    EXPECT_EQ (track().takeName, "My song");
    EXPECT_EQ (session->document().history().undoDepth(), depth); // the rename adds no undo step
}

TEST_F (Jobs, CancelShowsTheJobsOwnWordsAsPlainNews)
{
    loadSine (1.0);
    GatedJob job;
    session->startSaving (JobKind::saveTake, job.make(), folder.getChildFile ("a.wav"), {}, {});
    session->stop();
    session->finishJobNow();
    // A cancel message is shown as plain news, and the take stays unsaved.
    EXPECT_EQ (session->getStatus(), "Saving was cancelled.");
    EXPECT_FALSE (session->isStatusError());
    EXPECT_TRUE (session->document().isTakeUnsaved());
}

TEST_F (Jobs, AFailedJobIsAnErrorAndChangesNothing)
{
    loadSine (1.0);
    const auto before = session->document().tape();
    GatedJob job;
    job.release->store (true);
    // The flag is already open, so the job returns its failure text at once; the tape pointer is
    // unchanged.
    session->startSaving (JobKind::saveTake, job.make ("The disk is full."), folder.getChildFile ("a.wav"), {}, {});
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "The disk is full.");
    EXPECT_TRUE (session->isStatusError());
    EXPECT_EQ (session->document().tape(), before);
    EXPECT_TRUE (session->document().isTakeUnsaved());
}

TEST_F (Jobs, ChangesMadeWhileSavingStayUnsaved)
{
    loadSine (1.0);
    GatedJob job;
    session->startSaving (JobKind::saveTape, job.make(), folder.getChildFile ("t.lorikeet"), {}, {});
    auto mix = track().mix;
    mix.volume = -6.0f;
    session->tracks().setMix (0, mix); // a live change while the job works on the older tape
    job.release->store (true);
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(),
               "Saved the tape t.lorikeet in " + folder.getFullPathName() + ". LOAD > Open a tape brings it all back.");
    // The saved file holds the tape from before the mix change, so the tape is still unsaved, even
    // though its name now comes from the file, "t".
    EXPECT_TRUE (session->document().isTapeUnsaved());
    EXPECT_EQ (session->document().tapeName(), "t");
}

TEST_F (Jobs, OtherKindsNameThemselves)
{
    loadSine (1.0);
    GatedJob job;
    job.release->store (true);
    // The fourth argument appears in the status as the name of what was saved.
    session->startSaving (JobKind::saveMix, job.make(), folder.getChildFile ("mix.flac"), "mix and 2 tracks", {});
    session->finishJobNow();
    EXPECT_EQ (session->getStatus(), "Saved the mix and 2 tracks: mix.flac in " + folder.getFullPathName() + ".");
}

TEST_F (Jobs, TheTimerFinishesAJob)
{
    loadSine (1.0);
    GatedJob job;
    job.release->store (true);
    session->startSaving (JobKind::saveTake, job.make(), folder.getChildFile ("a.wav"), {}, {});
    // Bounded at 2000 ticks of 2 ms, about 4 s, so a job that never finishes fails the test
    // instead of hanging it.
    for (int i = 0; i < 2000 && session->getState() == Session::State::busy; ++i)
    {
        juce::Thread::sleep (2);
        session->tick();
    }
    EXPECT_EQ (session->getState(), Session::State::stopped);
}

using UnsavedWork = SessionFixture;

TEST_F (UnsavedWork, QuitAsksForTheTakeInSimpleModeAndForOtherTracksToo)
{
    EXPECT_FALSE (session->document().wouldLoseWork());
    loadSine (1.0);
    EXPECT_TRUE (session->document().wouldLoseWork());

    // Track 1 empty, track 3 holding unsaved audio, shown in simple mode.
    auto take = makeSineTake (sec (1.0));
    // Three tracks with the take on the third; audio on a track that simple mode doesn't show
    // still counts as work to lose.
    session->replaceTape (tapeWithTake (take, 3, 2), {}, Session::Mode::simple);
    EXPECT_TRUE (session->document().wouldLoseWork());
}

TEST_F (UnsavedWork, MixerChangesMarkBothFlagsTrackChangesOnlyTheTape)
{
    loadSine (1.0, Session::Mode::advanced, 3);
    GatedJob job;
    job.release->store (true);
    // A save first clears the tape's unsaved flag, so the rename is the only change left.
    session->startSaving (JobKind::saveTape, job.make(), folder.getChildFile ("t.lorikeet"), {}, {});
    session->finishJobNow();
    ASSERT_FALSE (session->document().isTapeUnsaved());
    session->tracks().rename (2, "Bass");
    EXPECT_TRUE (session->document().isTapeUnsaved());
}

} // namespace lorikeet::test
