// The transport on its own: a real player pulled by hand in place of a
// device, and a clock of the test's for winding and cueing.

#include <gtest/gtest.h>

#include <cmath>

#include "session/Transport.h"
#include "support/TestTakes.h"

namespace lorikeet::test
{
namespace
{

class TransportTest
    : public ::testing::Test
    , private Transport::Listener
{
protected:
    void SetUp() override
    {
        player.prepareToPlay (480, rate);
        doc.replace (tapeWithTake (makeSineTake ((int64_t) (60.0 * rate))), TapeDocument::Mode::simple, false);
        transport.setClock ([this] { return nowMs; });
        transport.setListener (this);
    }

    void transportChanged() override { ++changes; }

    /** Moves the clock on in 33 ms ticks of the session's timer. */
    void runFor (double ms)
    {
        for (double t = 0.0; t < ms; t += 33.0)
        {
            nowMs += 33.0;
            transport.tick();
        }
    }

    /** Pulls the output as a device would until the player stops by itself. */
    void playOut()
    {
        juce::AudioBuffer<float> buffer (2, 480);
        for (int i = 0; i < 100000 && player.isPlaying(); ++i)
        {
            juce::AudioSourceChannelInfo info (&buffer, 0, 480);
            player.getNextAudioBlock (info);
        }
    }

    static constexpr double rate = 48000.0;
    double nowMs = 1000.0;
    int changes = 0;
    Player player;
    TapeDocument doc;
    Transport transport { player, doc, [this] { player.setTape (doc.tape(), doc.multitrack()); } };
};

TEST_F (TransportTest, ATapOfAWindKeyMovesFiveSecondsAndHoldingItSpeedsUp)
{
    transport.startWinding (1);
    EXPECT_EQ (transport.state(), Transport::State::winding);
    nowMs += 100.0;
    transport.stopWinding();
    EXPECT_EQ (transport.state(), Transport::State::stopped);
    EXPECT_EQ (transport.playhead().frames, (int64_t) (5.0 * rate));

    // Held for 1.5 s the reels go from 4x to 16x: 4 x 1.5 + 12 x 1.5 / 2 = 15 s of tape.
    transport.startWinding (1);
    EXPECT_DOUBLE_EQ (transport.reelSpeed(), 4.0);
    runFor (1500.0);
    EXPECT_NEAR (transport.reelSpeed(), 16.0, 0.5);
    transport.stopWinding();
    EXPECT_NEAR ((double) transport.playhead().frames / rate, 5.0 + 15.0, 0.6);

    // Winding back stops at the start of the tape.
    transport.startWinding (-1);
    runFor (5000.0);
    transport.stopWinding();
    EXPECT_EQ (transport.playhead().frames, 0);
}

TEST_F (TransportTest, CueingGlidesToItsTargetInAtMostNineHundredMilliseconds)
{
    const auto target = DeckPosition ((int64_t) (30.0 * rate));
    transport.cueTo (target);
    EXPECT_TRUE (transport.isCueing());
    EXPECT_DOUBLE_EQ (transport.reelSpeed(), 14.0);
    runFor (450.0);
    const auto halfway = transport.position();
    EXPECT_GT (halfway, DeckPosition());
    EXPECT_LT (halfway, target);
    runFor (500.0);
    EXPECT_EQ (transport.state(), Transport::State::stopped);
    EXPECT_FALSE (transport.isCueing());
    EXPECT_EQ (transport.playhead(), target);

    // Cueing past the end stops at the end.
    transport.cueTo (DeckPosition ((int64_t) (600.0 * rate)));
    runFor (1000.0);
    EXPECT_EQ (transport.playhead().frames, doc.deckLength());
}

TEST_F (TransportTest, PlaysTheSelectionToItsEndAndStopsThere)
{
    doc.setSelection ({ (int64_t) (10.0 * rate), (int64_t) (10.5 * rate) });
    transport.play();
    EXPECT_EQ (transport.state(), Transport::State::playing);
    EXPECT_EQ (transport.playhead().frames, (int64_t) (10.0 * rate)); // the playhead moves into the selection

    transport.pause();
    EXPECT_EQ (transport.state(), Transport::State::paused);
    transport.pause();
    EXPECT_EQ (transport.state(), Transport::State::playing);

    playOut();
    transport.tick();
    EXPECT_EQ (transport.state(), Transport::State::stopped);
    EXPECT_EQ (transport.playhead().frames, (int64_t) (10.5 * rate));
    EXPECT_GT (changes, 0);
}

} // namespace
} // namespace lorikeet::test
