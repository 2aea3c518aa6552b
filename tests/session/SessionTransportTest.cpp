/*
 * Tests the session's transport, covering winding, taps, cueing, home and end, and play and pause,
 * all driven by a fake clock. The fixture gives the session a clock that returns the member now.
 * runFor advances now in 33 ms steps and calls tick after each, so motion that depends on elapsed
 * time repeats exactly. Positions are read from the transport's playhead in frames.
 */
#include "SessionFixture.h"

namespace lorikeet::test
{

class Transport : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // The lambda reads now on every call, so the session sees time move only when runFor
        // changes it.
        session->setClock ([this] { return now; });
    }

    /** Advances the clock in 33 ms ticks for `ms` milliseconds. */
    void runFor (double ms)
    {
        // The last step is cut to what is left. runFor (100) makes steps of 33, 33, 33 and 1 ms,
        // which is four ticks.
        for (double t = 0.0; t < ms; t += 33.0)
        {
            now += std::min (33.0, ms - t);
            session->tick();
        }
    }

    // Converts frames to seconds at 48000 frames per second.
    double seconds (int64_t frames) const { return (double) frames / 48000.0; }

    double now = 1000.0;
};

TEST_F (Transport, HoldingWindOnFollowsTheRampThenFullSpeed)
{
    loadSine (120.0);
    session->startWinding (1);
    EXPECT_EQ (session->getState(), Session::State::winding);
    runFor (3000.0);
    session->stopWinding();
    // 4x rising to 16x over 1.5 s (15 s of tape), then 16x for 1.5 s (24 s).
    EXPECT_NEAR (seconds (session->transport().playhead().frames), 39.0, 0.5);
    EXPECT_EQ (session->getState(), Session::State::stopped);
}

TEST_F (Transport, ATapMovesFiveSecondsExactlyAndStopsAtTheEnds)
{
    loadSine (60.0);
    session->setPlayhead (DeckPosition (sec (20.0)));
    session->startWinding (1);
    // A 100 ms hold counts as a tap, which moves exactly five seconds: 20 s to 25 s here, then
    // back to 20 s.
    runFor (100.0);
    session->stopWinding();
    EXPECT_EQ (session->transport().playhead().frames, sec (25.0));

    session->startWinding (-1);
    runFor (100.0);
    session->stopWinding();
    EXPECT_EQ (session->transport().playhead().frames, sec (20.0));

    session->setPlayhead (DeckPosition (sec (2.0)));
    session->startWinding (-1);
    runFor (100.0);
    session->stopWinding();
    // From 2 s, a five-second tap backwards stops at 0 rather than going below it.
    EXPECT_EQ (session->transport().playhead().frames, 0);
}

TEST_F (Transport, CueingGlidesAndLandsOnTheTarget)
{
    loadSine (60.0);
    session->cueTo (DeckPosition (sec (30.0)));
    EXPECT_EQ (session->getState(), Session::State::winding);
    EXPECT_EQ (session->reelSpeed(), 14.0);
    // 250 + 110 log2(31) = 795 ms
    runFor (400.0);
    const auto halfway = session->currentPosition().frames;
    EXPECT_GT (halfway, sec (5.0));
    EXPECT_LT (halfway, sec (25.0));
    // 400 + 420 = 820 ms passes 795 ms, so the cue has landed exactly on 30 s.
    runFor (420.0);
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_EQ (session->transport().playhead().frames, sec (30.0));

    session->cueTo (DeckPosition (sec (30.0))); // already there: at once
    EXPECT_EQ (session->getState(), Session::State::stopped);
}

TEST_F (Transport, HomeTwiceGoesToTheAudioThenToZero)
{
    auto take = makeSineTake (sec (5.0));
    TapeState tape = tapeWithTake (take, 3);
    // The track's audio lies from 10 s to 15 s on the tape.
    tape.tracks[0].offset = sec (10.0);
    session->replaceTape (tape, {}, Session::Mode::advanced);
    session->setPlayhead (DeckPosition (sec (12.0)));
    // From 12 s, the first home goes to the start of the audio at 10 s, and a second home from
    // there goes to 0.
    session->goToStart();
    runFor (1000.0);
    EXPECT_EQ (session->transport().playhead().frames, sec (10.0));
    session->goToStart();
    runFor (1000.0);
    EXPECT_EQ (session->transport().playhead().frames, 0);

    session->goToEnd();
    runFor (1000.0);
    // End is the end of the audio: 10 + 5 = 15 s.
    EXPECT_EQ (session->transport().playhead().frames, sec (15.0));
}

TEST_F (Transport, StopDuringACueKeepsWhereItGot)
{
    loadSine (60.0);
    session->cueTo (DeckPosition (sec (40.0)));
    runFor (300.0);
    const auto at = session->currentPosition().frames;
    // Stopping mid-cue keeps the position the glide had reached and does not jump to 40 s.
    session->stop();
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_EQ (session->transport().playhead().frames, at);
}

TEST_F (Transport, PlaySelectionPauseAndStop)
{
    loadSine (10.0);
    session->setPlayhead (DeckPosition (sec (1.0)));
    session->edits().select ({ sec (4.0), sec (6.0) });
    // Playing from outside the selection jumps to its start at 4 s and stops at its end at 6 s.
    session->play();
    EXPECT_EQ (session->getState(), Session::State::playing);
    EXPECT_EQ (session->transport().playhead().frames, sec (4.0)); // moved into the selection
    EXPECT_EQ (session->getPlayer().getEndPosition(), sec (6.0));

    session->pause();
    EXPECT_EQ (session->getState(), Session::State::playPaused);
    // A second pause resumes playback.
    session->pause();
    EXPECT_EQ (session->getState(), Session::State::playing);
    session->stop();
    EXPECT_EQ (session->getState(), Session::State::stopped);

    session->tracks().blankTape();
    // With no take on the tape, play leaves the state empty.
    session->play(); // nothing to play
    EXPECT_EQ (session->getState(), Session::State::empty);
}

TEST_F (Transport, WindingInterruptsPlaybackAndPlaysOnAfterwards)
{
    loadSine (60.0);
    session->play();
    // Winding takes over from playback, and after the wind the state returns to playing.
    session->startWinding (1);
    EXPECT_EQ (session->getState(), Session::State::winding);
    runFor (100.0);
    session->stopWinding();
    EXPECT_EQ (session->getState(), Session::State::playing);
}

} // namespace lorikeet::test
