// The multitrack face: the desk shows the face of the session's mode, what
// this face has that the one-take face has not, and saving the mix with its
// stems (one question for every file that would be replaced).

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "support/TestTakes.h"
#include "ui/Desk.h"

namespace lorikeet::ui
{

// Each test gets its own temporary folder, a session whose settings file lives in it, and an
// AdvancedDeck whose questions and file chooser are replaced by recorders.
class AdvancedDeckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-advanced");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
        deck = std::make_unique<AdvancedDeck> (*session);
        // ask records the message with the yes button's text in brackets and keeps the action;
        // nothing it guards runs until the test calls pendingYes.
        deck->ask = [this] (const juce::String& message, const juce::String& yes, std::function<void()> action)
        {
            questions.add (message + " [" + yes + "]");
            pendingYes = std::move (action);
        };
        // The chooser records each request and answers at once with chooserAnswer, so a save goes
        // straight on to its file checks.
        deck->runChooser =
            [this] (const DeckBase::ChooserRequest& request, std::function<void (const juce::File&)> done)
        {
            requests.push_back (request);
            done (chooserAnswer);
        };
    }

    void TearDown() override
    {
        // The deck goes before the session it was built on, and both before the folder holding the
        // settings file is deleted.
        deck = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    /** Three tracks: "Drums" and "Bass" with takes, "Voice" empty. */
    void loadTracks()
    {
        // The Drums take is 24000 long and the Bass take 12000; Voice gets no take, which later
        // shows that an empty track writes no stem.
        auto tape = test::tapeWithTake (test::makeSineTake (24000), 3, 0);
        tape.putTake (1, test::makeSineTake (12000), "Bass take", 0);
        tape.tracks[0].name = "Drums";
        tape.tracks[1].name = "Bass";
        tape.tracks[2].name = "Voice";
        session->replaceTape (tape, "Session", Session::Mode::advanced);
        // tick lets the deck take up the tape just put into the session.
        deck->tick();
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<AdvancedDeck> deck;
    juce::StringArray questions;
    std::function<void()> pendingYes;
    std::vector<DeckBase::ChooserRequest> requests;
    juce::File chooserAnswer;
};

TEST_F (AdvancedDeckTest, TheDeskShowsTheFaceOfTheModeAtItsSize)
{
    Desk desk (*session, false);
    std::vector<std::pair<int, int>> sizes;
    desk.onDeckSizeChanged = [&] (int w, int h) { sizes.emplace_back (w, h); };
    // A newly made desk starts on the simple face.
    ASSERT_EQ (&desk.face(), static_cast<DeckBase*> (&desk.simpleDeck()));
    EXPECT_TRUE (desk.simpleDeck().isVisible());
    EXPECT_FALSE (desk.advancedDeck().isVisible());

    session->setMode (Session::Mode::advanced);
    // The mode change reaches the desk as a message, so the loop runs before the face is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the session's change message
    EXPECT_EQ (&desk.face(), static_cast<DeckBase*> (&desk.advancedDeck()));
    EXPECT_TRUE (desk.advancedDeck().isVisible());
    EXPECT_FALSE (desk.simpleDeck().isVisible());
    EXPECT_EQ (desk.naturalWidth(), 1500);
    EXPECT_EQ (desk.naturalHeight(), 846);
    // One size report per switch: 1500 by 846 for the advanced face here, then 1200 by 780 on the
    // way back.
    ASSERT_EQ (sizes.size(), 1u);
    EXPECT_EQ (sizes[0], std::make_pair (1500, 846));

    session->setMode (Session::Mode::simple);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (&desk.face(), static_cast<DeckBase*> (&desk.simpleDeck()));
    ASSERT_EQ (sizes.size(), 2u);
    EXPECT_EQ (sizes[1], std::make_pair (1200, 780));
}

TEST_F (AdvancedDeckTest, HasReverseAutoRecAndLoopButNotSlowVerbAndItsKeysWork)
{
    loadTracks();
    deck->setBounds (0, 0, 1500, 846);
    EXPECT_TRUE (deck->smallKey (DeckBase::reverseKey).isVisible());
    EXPECT_FALSE (deck->smallKey (DeckBase::slowVerbKey).isVisible());
    // These bounds hold for a deck laid out at 1500 by 846, as set just above.
    EXPECT_EQ (deck->smallKey (DeckBase::reverseKey).getBounds(), juce::Rectangle<int> (408, 662, 78, 28));
    EXPECT_EQ (deck->getLanes().getBounds(), juce::Rectangle<int> (40, 290, 1044, 362));
    EXPECT_EQ (deck->trackStrip().getBounds(), juce::Rectangle<int> (1100, 70, 180, 766));
    EXPECT_EQ (deck->masterStrip().getBounds(), juce::Rectangle<int> (1292, 70, 180, 766));

    // L loops, V reverses the selection of the selected track.
    EXPECT_TRUE (deck->keyPressed (juce::KeyPress ('l')));
    EXPECT_TRUE (session->transport().isLoopOn());
    // The selection lies inside the Drums take of 24000, so reversing it changes that track's
    // edits.
    session->edits().select ({ DeckPosition (2400), DeckPosition (7200) });
    // A copy of track 0's edits, compared after the V key to see that the reverse changed them.
    const auto before = session->document().tape()->tracks[0].edits;
    EXPECT_TRUE (deck->keyPressed (juce::KeyPress ('v')));
    EXPECT_NE (session->document().tape()->tracks[0].edits, before);
}

TEST_F (AdvancedDeckTest, TheSelectedTracksStripShowsWhatItsHeaderRead)
{
    loadTracks();
    session->tracks().select (1);
    deck->tick();
    EXPECT_EQ (deck->trackStrip().title(), "Bass");
    EXPECT_EQ (deck->getLanes().rowCount(), 3);
    // The header reads (and so resets) the player's peak; the strip shows that reading, not a second one.
    EXPECT_FLOAT_EQ (deck->trackStrip().trackPeak (1), deck->getLanes().header (1).lastPeak());
}

TEST_F (AdvancedDeckTest, StemsThatExistAreAskedAboutOnceBeforeTheJob)
{
    loadTracks();
    const auto mix = folder.getChildFile ("Session.wav");
    const auto drums = folder.getChildFile ("Session - Drums.wav");
    const auto bass = folder.getChildFile ("Session - Bass.wav");
    for (const auto& f : { drums, bass })
        ASSERT_TRUE (f.replaceWithText ("an older stem", false, false, "\n"));
    chooserAnswer = folder.getChildFile ("Session"); // the extension is added
    SaveOptions wav;
    wav.format = SaveOptions::wav24;

    // Passing true saves the stems with the mix, as the chooser title shows; files that would be
    // replaced are gathered before anything is written.
    deck->chooseSaveFile (wav, true);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Save the mix and each track");
    // A single question lists every existing file; only the two stems exist at this point, so the
    // mix is not named.
    ASSERT_EQ (questions.size(), 1);
    EXPECT_EQ (questions[0], "These files already exist:\n\"Session - Drums.wav\"\n\"Session - Bass.wav\"\n\nReplace "
                             "them? [Replace]");
    EXPECT_FALSE (mix.exists());
    EXPECT_EQ (drums.loadFileAsString(), "an older stem") << "nothing is written before the answer";

    // Answering yes starts the save as a job, and finishJobNow runs it to its end so the files can
    // be checked.
    pendingYes();
    session->finishJobNow();
    for (const auto& f : { mix, drums, bass })
        EXPECT_GT (f.getSize(), 1000) << f.getFileName();
    EXPECT_FALSE (folder.getChildFile ("Session - Voice.wav").exists()) << "an empty track has no stem";

    // Saved again with nothing muted but Bass: only the files this save writes are asked about.
    auto bassMix = session->document().tape()->tracks[1].mix;
    // With Bass muted its stem is not written this time, so the second question names the mix and
    // Drums but not Bass, although all three files now exist.
    bassMix.mute = true;
    session->tracks().setMix (1, bassMix);
    deck->chooseSaveFile (wav, true);
    ASSERT_EQ (questions.size(), 2);
    EXPECT_EQ (questions[1], "These files already exist:\n\"Session.wav\"\n\"Session - Drums.wav\"\n\nReplace them? "
                             "[Replace]");
}

} // namespace lorikeet::ui
