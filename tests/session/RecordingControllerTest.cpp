// The recording part on its own: a scripted sound service, a deck of the
// test's that answers for the command table, and the document, transport and
// album marks the recording works on.

#include <gtest/gtest.h>

#include <cmath>

#include "session/RecordingController.h"
#include "support/FakeCapture.h"

namespace lorikeet::test
{
namespace
{

/** A deck that is free unless the test holds it, and answers the table from the document. */
struct TestDeck : RecordingController::Deck
{
    explicit TestDeck (const TapeDocument& d) : doc (d) {}

    Availability availability (Command command) const override
    {
        DeckFacts f;
        f.recording = recording != nullptr && recording->isRecording();
        f.recordingPaused = recording != nullptr && recording->isPaused();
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

    recording->finish();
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

} // namespace
} // namespace lorikeet::test
