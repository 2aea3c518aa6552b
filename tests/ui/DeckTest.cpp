// The one-take deck face on a session without audio: which keys are on in
// each state, the keyboard, the knobs and their undo grouping, the title, the
// quit question and the file choosers' flows.

#include <set>

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "support/FakeCapture.h"
#include "support/TestTakes.h"
#include "ui/deck/SimpleDeck.h"
#include "ui/look/ColourMath.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;
using test::FakeCaptureSystem;
} // namespace

class Deck : public ::testing::Test
{
protected:
    // The temp file's name is turned into a directory that holds the settings file and anything a
    // test saves. makeDeck(false) builds a session without audio; tests that need capture rebuild
    // with makeDeck(true).
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-deck");
        folder.createDirectory();
        makeDeck (false);
    }

    // On a rebuild the old deck is reset before the old session it was built from, in the same
    // order as TearDown.
    void makeDeck (bool withAudio)
    {
        deck = nullptr;
        session = nullptr;
        // Without audio, capture stays null and fake keeps its earlier value (nullptr in a fresh
        // fixture), so only tests that called makeDeck(true) may use fake.
        std::unique_ptr<AudioCaptureSystem> capture;
        if (withAudio)
        {
            auto fakeCapture = std::make_unique<FakeCaptureSystem>();
            fake = fakeCapture.get();
            capture = std::move (fakeCapture);
        }
        // The capture system's ownership moves into the session; fake is only a non-owning pointer
        // into it, valid while this session lives.
        session = std::make_unique<Session> (withAudio, folder.getChildFile ("test.settings"), std::move (capture));
        deck = std::make_unique<SimpleDeck> (*session);
        // The deck reads time only through this clock, so a test moves `now` by hand to decide
        // which knob turns share one undo step.
        deck->clock = [this] { return now; };
        // No dialog is shown: each question is stored as "message [yes-label]" and its yes action
        // is parked in pendingYes. A test answers yes by calling pendingYes(); answering no is
        // never calling it. A later question overwrites the parked action.
        deck->ask = [this] (const juce::String& message, const juce::String& yes, std::function<void()> action)
        {
            questions.add (message + " [" + yes + "]");
            pendingYes = std::move (action);
        };
        // Each request is recorded and answered at once with chooserAnswer, so whatever the deck
        // does next (saving, asking to replace) happens inside the same call.
        deck->runChooser =
            [this] (const DeckBase::ChooserRequest& request, std::function<void (const juce::File&)> done)
        {
            requests.push_back (request);
            done (chooserAnswer);
        };
    }

    void TearDown() override
    {
        deck = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    // Puts one sine take of seconds * 48000 frames on the tape in simple mode; the default 4 s
    // gives 192000 frames. The tick lets the deck take in the new take before the test looks.
    void loadTake (double seconds = 4.0)
    {
        session->replaceTape (test::tapeWithTake (test::makeSineTake ((int64_t) (seconds * 48000.0))), {},
                              Session::Mode::simple);
        deck->tick();
    }

    // True only if the deck handled the key; false leaves the key to other components.
    bool press (const juce::KeyPress& key) { return deck->keyPressed (key); }
    // Re-read on every call, so it shows the edits as they stand after undo or redo.
    const TakeEdits& edits() const { return session->document().tape()->tracks[0].edits; }
    // Used to count how many undo steps a series of edits made.
    size_t undoDepth() const { return session->document().history().undoDepth(); }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<SimpleDeck> deck;
    FakeCaptureSystem* fake = nullptr;
    double now = 100.0;
    juce::StringArray questions;
    std::function<void()> pendingYes;
    std::vector<DeckBase::ChooserRequest> requests;
    juce::File chooserAnswer;
};

// Each row names a state and whether each key should be enabled. The states build on one another,
// so the rows must stay in this order.
TEST_F (Deck, KeysAreOnWhenTheirCommandCanRun)
{
    struct Expect
    {
        const char* state;
        bool play, save, load, cut, undo, normalize;
    };
    // The tick comes first because key enablement is refreshed on tick.
    const auto check = [this] (const Expect& e)
    {
        SCOPED_TRACE (e.state);
        deck->tick();
        EXPECT_EQ (deck->pianoKey (PianoKey::play).isEnabled(), e.play);
        EXPECT_EQ (deck->pianoKey (PianoKey::save).isEnabled(), e.save);
        EXPECT_EQ (deck->pianoKey (PianoKey::load).isEnabled(), e.load);
        EXPECT_EQ (deck->smallKey (DeckBase::cutKey).isEnabled(), e.cut);
        EXPECT_EQ (deck->smallKey (DeckBase::undoKey).isEnabled(), e.undo);
        EXPECT_EQ (deck->smallKey (DeckBase::normalizeKey).isEnabled(), e.normalize);
    };
    // With nothing loaded, LOAD is the only key that can run.
    check ({ "empty", false, false, true, false, false, false });
    loadTake();
    check ({ "a take", true, true, true, false, false, true });
    // A selection from 100 to 2000 is what turns CUT on.
    session->edits().select ({ DeckPosition (100), DeckPosition (2000) });
    check ({ "a selection", true, true, true, true, false, true });
    // The cut uses up the selection, so CUT goes off, and UNDO comes on because there is now a
    // step.
    session->edits().cut();
    check ({ "after a cut", true, true, true, false, true, true });

    // The one-take face has no REVERSE, AUTO REC or LOOP, and no V or L.
    EXPECT_FALSE (deck->smallKey (DeckBase::reverseKey).isVisible());
    // The SLOW VERB key stays visible on this face, even though REVERSE is hidden.
    EXPECT_TRUE (deck->smallKey (DeckBase::slowVerbKey).isVisible());
    session->edits().select ({ DeckPosition (100), DeckPosition (2000) });
    // A snapshot taken with a selection present, so the test can show that V and L left the edits
    // untouched.
    const auto before = edits();
    EXPECT_FALSE (press (juce::KeyPress ('v')));
    EXPECT_FALSE (press (juce::KeyPress ('l')));
    EXPECT_EQ (edits(), before);
    EXPECT_FALSE (session->transport().isLoopOn());
}

// Opening the source box again must ask the capture server again, so a program that started
// playing later shows up even when the server is slow to answer.
TEST_F (Deck, RecordFromListsAProgramThatJustBeganToPlayAsItOpens)
{
    makeDeck (true);
    deck->tick(); // the face starts listening to the server
    // The dynamic_cast to a reference throws if the box is not a SourceBox, which fails the test.
    auto& box = dynamic_cast<SourceBox&> (deck->sourceBox());
    // Joins all item texts into one string for the contains checks and the failure messages.
    const auto items = [&box]
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));
        return texts.joinIntoString (" | ");
    };
    // Programs are offered on the multitrack deck. The box has opened with
    // the server's list; then a program begins to play, and the box opens again.
    session->setMode (Session::Mode::advanced);
    // The list arrives asynchronously, so the loop polls up to 400 times, 5 ms apart (about 2 s).
    // Each beforeShowing asks for a fresh list.
    for (int i = 0; i < 400 && ! items().contains ("(Speakers)"); ++i)
    {
        box.beforeShowing();
        juce::Thread::sleep (5);
    }
    // ASSERT, because every later check depends on the first list having arrived.
    ASSERT_TRUE (items().contains ("(Speakers)")) << items();
    EXPECT_FALSE (items().contains ("VLC")) << items();
    fake->listMs = 30;        // the server takes a moment to answer
    juce::Thread::sleep (50); // any query still under way ends before the program starts
    // From here on the fake reports one playing program.
    fake->setPrograms ({ { "vlc", "VLC media player" } });
    // This is one reopen with no polling: even with the 30 ms delay, the new program must be
    // listed as soon as this call returns.
    box.beforeShowing();
    EXPECT_TRUE (items().contains ("VLC")) << items();
}

// The "up to" part follows the already-rolling setting: the default reads 30 s, 0 removes the
// second sentence, and 60 s is written as "1 min".
TEST_F (Deck, TheRecTipSaysTheTakeStartsBeforeRec)
{
    EXPECT_EQ (deck->pianoKey (PianoKey::rec).getTooltip(),
               "Record what your computer is playing (R). The take starts with what was already playing, up to 30 s "
               "before REC.");
    session->recording().setAlreadyRolling (0.0);
    deck->tick();
    EXPECT_EQ (deck->pianoKey (PianoKey::rec).getTooltip(), "Record what your computer is playing (R)");
    session->recording().setAlreadyRolling (60.0);
    deck->tick();
    EXPECT_TRUE (deck->pianoKey (PianoKey::rec).getTooltip().endsWith ("up to 1 min before REC."));
}

TEST_F (Deck, WhileRecordingRecIsLitAndLoadIsOff)
{
    makeDeck (true);
    // Zero already-rolling time, so the take begins at REC.
    session->recording().setAlreadyRolling (0.0);
    // The fake will deliver 200 packets of 4800 frames (960000 frames in all) of a quiet sine with
    // amplitude 0.2.
    fake->packets (200, 4800, [] (int, int64_t f) { return 0.2f * (float) std::sin ((double) f * 0.05); });
    deck->pianoKey (PianoKey::rec).triggerClick();
    // Runs the message loop for 50 ms so that the click's start, which is not immediate, can take
    // effect.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (session->getState(), Session::State::recording) << session->getStatus();
    deck->tick();
    EXPECT_TRUE (deck->pianoKey (PianoKey::rec).isLit());
    EXPECT_FALSE (deck->pianoKey (PianoKey::load).isEnabled());
    EXPECT_FALSE (deck->sourceBox().isEnabled());
    EXPECT_TRUE (deck->titleText().startsWith ("Lorikeet by Fernhollow - "));

    // The counter's REC lamp is steady while recording and blinks while paused.
    const auto lampStates = [this]
    {
        std::set<bool> seen;
        const auto until = juce::Time::getMillisecondCounterHiRes() + 1100.0;
        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
            deck->tick();
            seen.insert (deck->counter().getShown().rec);
            juce::Thread::sleep (20);
        }
        return seen;
    };
    EXPECT_EQ (lampStates(), std::set<bool> ({ true }));
    session->pause();
    ASSERT_EQ (session->getState(), Session::State::recordingPaused);
    EXPECT_EQ (lampStates(), std::set<bool> ({ false, true }));
    // The second pause resumes recording, so the later checks run while recording.
    session->pause();

    // Ctrl+O is refused in the session's words, not silently.
    press (juce::KeyPress ('o', juce::ModifierKeys::ctrlModifier, 0));
    // The chooser never opened; the refusal comes only as a status message.
    EXPECT_TRUE (requests.empty());
    EXPECT_EQ (session->getStatus(), "Stop first, then LOAD.");

    // Quitting now names the recording, and stopping keeps the take.
    bool quit = false;
    deck->requestQuit ([&quit] { quit = true; });
    ASSERT_EQ (questions.size(), 1);
    EXPECT_TRUE (questions[0].contains ("A recording is running"));
    EXPECT_TRUE (questions[0].endsWith ("[Close]"));
    // Answering yes stops the recording and then quits; the take recorded so far stays on track 0.
    pendingYes();
    EXPECT_TRUE (quit);
    EXPECT_FALSE (session->recording().isRecording());
    EXPECT_TRUE (session->document().tape()->tracks[0].hasTake());
}

TEST_F (Deck, SpaceAloneEscapeTwiceAndTheEditKeys)
{
    loadTake();
    // Shift+Space is not handled and does not start playback; plain Space does both.
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (session->getState(), Session::State::playing);

    // A 4800-frame selection, used by the Escape checks and then by the gain and delete checks.
    session->edits().select ({ DeckPosition (4800), DeckPosition (9600) });
    // The first Escape only clears the selection and leaves playback running; the second stops
    // playback.
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (session->document().selection().isEmpty());
    EXPECT_EQ (session->getState(), Session::State::playing); // the first Escape only clears
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_NE (session->getState(), Session::State::playing);

    session->edits().select ({ DeckPosition (4800), DeckPosition (9600) });
    // Shift+Up raises the gain of the selected range, and gainFor reports 3.0 for it.
    press (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_NEAR (edits().gainFor (4800, 9600), 3.0f, 1e-4f);
    // Delete removes the 4800 selected frames: 192000 - 4800 = 187200.
    press (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (edits().totalLength(), 4 * 48000 - 4800);
    // Ctrl+Z restores the full 192000 frames, and Ctrl+Shift+Z redoes the delete.
    press (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (edits().totalLength(), 4 * 48000);
    press (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ (edits().totalLength(), 4 * 48000 - 4800);
}

TEST_F (Deck, KnobsMapTheirValuesAndQuickTurnsAreOneUndoStep)
{
    struct Case
    {
        double position, db;
    };
    const auto volume = SimpleDeck::volumeScale();
    // Each case is checked in both directions. The three points fit a linear dB map over a 64 dB
    // span: -40 + 64 * 0.625 = 0.
    for (const auto& c : { Case { 0.0, -40.0 }, Case { 1.0, 24.0 }, Case { 40.0 / 64.0, 0.0 } })
    {
        EXPECT_NEAR (volume.toValue (c.position), c.db, 1e-9);
        EXPECT_NEAR (volume.toPosition (c.db), c.position, 1e-9);
    }
    // One decimal with an explicit sign; -3.46 rounds to -3.5.
    EXPECT_EQ (volume.valueText (2.0), "+2.0 dB");
    EXPECT_EQ (volume.valueText (-3.46), "-3.5 dB");
    const auto fade = SimpleDeck::fadeScale (120.0); // held at 30 s
    // The fade text switches to OFF for tiny values, shows two decimals at 2.5 s and one decimal
    // at 12.34 s.
    EXPECT_NEAR (fade.toValue (0.5), 7.5, 1e-9);
    EXPECT_EQ (fade.valueText (0.004), "OFF");
    EXPECT_EQ (fade.valueText (2.5), "2.50 s");
    EXPECT_EQ (fade.valueText (12.34), "12.3 s");

    loadTake();
    auto& knob = deck->volumeKnob();
    // setPositionAsStep acts like a user turn, so it goes into the undo history.
    knob.setPositionAsStep (0.5);
    now += 0.5;
    knob.setPositionAsStep (0.55);
    // At this point the fake clock has moved only 0.5 s since the first turn.
    EXPECT_EQ (undoDepth(), 1u); // two turns 0.5 s apart: one step
    now += 1.0;
    knob.setPositionAsStep (0.6);
    EXPECT_EQ (undoDepth(), 2u); // 1 s later: another
    // The stored gain is the scale's value at position 0.6.
    EXPECT_NEAR (edits().gain, volume.toValue (0.6), 1e-4);

    // The fade-in never reaches into the fade-out.
    TakeEdits e = edits();
    // A 3 s fade-out (144000 frames) on the 4 s take leaves 48000 frames, so turning the fade-in
    // fully up is limited to exactly that.
    e.fadeOut = 3 * 48000;
    session->edits().apply (e);
    // The tick lets the deck take in the applied edits before the knob is turned.
    deck->tick();
    deck->fadeInKnob().setPositionAsStep (1.0);
    EXPECT_EQ (edits().fadeIn, 48000);

    // EJECT: the knobs no longer read the scrapped take.
    session->tracks().scrapTake (0);
    deck->tick();
    EXPECT_EQ (deck->volumeKnob().getValueText(), "0.0 dB");
    EXPECT_EQ (deck->fadeInKnob().getValueText(), "OFF");
    EXPECT_EQ (deck->fadeOutKnob().getValueText(), "OFF");
    EXPECT_FALSE (deck->volumeKnob().isEnabled());
}

TEST_F (Deck, TheTitleNamesTheTakeAndMarksUnsavedWork)
{
    deck->tick();
    EXPECT_EQ (deck->titleText(), "Lorikeet by Fernhollow");
    loadTake();
    // Marking the document saved removes the unsaved mark, so the title names the take alone.
    session->editableDocument().markSaved (true, true);
    EXPECT_EQ (deck->titleText(), "Lorikeet by Fernhollow - Take 1");
    // The 'n' key changes the take, which makes the document unsaved and adds " *" to the title.
    press (juce::KeyPress ('n'));
    EXPECT_EQ (deck->titleText(), "Lorikeet by Fernhollow - Take 1 *");
}

TEST_F (Deck, SavingAddsTheExtensionAndAsksBeforeReplacingWhatItNames)
{
    loadTake (1.0);
    // The chooser's answer has no extension. The deck adds .mp3, finds that Mix.mp3 exists and
    // asks before replacing it.
    const auto target = folder.getChildFile ("Mix");
    const auto existing = folder.getChildFile ("Mix.mp3");
    // Plain text stands in the spot the save will produce, so the test can tell whether it was
    // overwritten.
    ASSERT_TRUE (existing.replaceWithText ("an older song", false, false, "\n"));
    chooserAnswer = target;

    SaveOptions mp3;
    mp3.format = SaveOptions::mp3;
    mp3.kbps = 192;
    deck->chooseSaveFile (mp3, false);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Save the take");
    EXPECT_TRUE (requests[0].saving);
    EXPECT_EQ (requests[0].patterns, "*.mp3;*.MP3");
    ASSERT_EQ (questions.size(), 1);
    EXPECT_EQ (questions[0], "\"Mix.mp3\" already exists. Replace it? [Replace]");
    EXPECT_EQ (existing.loadFileAsString(), "an older song"); // nothing replaced before the answer
    // Yes starts the save as a job, and finishJobNow completes it. The file then holds the encoded
    // take, which is far larger than the 13 bytes of text.
    pendingYes();
    session->finishJobNow();
    EXPECT_GT (existing.getSize(), 1000);

    // A name that needs no extension is the chooser's own question: none here.
    chooserAnswer = folder.getChildFile ("Other.mp3");
    deck->chooseSaveFile (mp3, false);
    session->finishJobNow();
    // The question count is still one, so no question was asked for a name that already ended in
    // .mp3.
    EXPECT_EQ (questions.size(), 1);
    EXPECT_TRUE (chooserAnswer.existsAsFile());
}

TEST_F (Deck, QuittingAsksOnceAboutEverythingAndAgainWhenMoreBegan)
{
    bool quit = false;
    deck->requestQuit ([&quit] { quit = true; });
    EXPECT_TRUE (quit); // nothing to lose: at once
    EXPECT_TRUE (questions.isEmpty());

    // Once there is an unsaved take, quitting has to ask.
    loadTake();
    quit = false;
    deck->requestQuit ([&quit] { quit = true; });
    ASSERT_EQ (questions.size(), 1);
    EXPECT_TRUE (questions[0].startsWith ("Close Lorikeet?\n\n\"Take 1\" has not been saved."));
    EXPECT_FALSE (quit);

    // A job began while the question was open: it is asked about before closing.
    session->startLoudness (-14.0f, false);
    pendingYes();
    EXPECT_FALSE (quit);
    ASSERT_EQ (questions.size(), 2);
    EXPECT_TRUE (questions[1].contains ("Lorikeet is still measuring the loudness"));
    session->finishJobNow();
    // With the job finished, the second yes quits.
    pendingYes();
    EXPECT_TRUE (quit);
}

TEST_F (Deck, DroppedSoundFilesLoadAndOtherFilesAreNotTaken)
{
    // Non-ASCII characters, a '#' and an upper-case extension test both the path handling and
    // extension matching that ignores case.
    const auto wav = folder.getChildFile (juce::String::fromUTF8 ("Dropped 東京 #1.WAV"));
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> out (wav.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // A writer made from a raw stream takes ownership of it, so the unique_ptr lets go here to
        // avoid deleting it twice. The writer's destructor at the end of the block finishes the
        // file.
        out.release();
        // 24000 stereo frames (0.5 s at 48 kHz); the right channel is copied from the left.
        juce::AudioBuffer<float> buffer (2, 24000);
        for (int i = 0; i < 24000; ++i)
            buffer.setSample (0, i, 0.25f * (float) std::sin (0.01 * i));
        buffer.copyFrom (1, 0, buffer, 0, 0, 24000);
        writer->writeFromAudioSampleBuffer (buffer, 0, 24000);
    }
    const auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not a sound", false, false, "\n"));

    // A text file alone is refused; a list that also holds a sound file is accepted.
    EXPECT_FALSE (deck->isInterestedInFileDrag ({ text.getFullPathName() }));
    EXPECT_TRUE (deck->isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));
    deck->filesDropped ({ text.getFullPathName(), wav.getFullPathName() }, 10, 10);
    // The load runs in the background; the loop polls for up to about 5000 ms, ticking the session
    // until it leaves the loading state.
    for (int i = 0; i < 5000 && session->getState() == Session::State::loading; ++i)
    {
        juce::Thread::sleep (1);
        session->tick();
    }
    ASSERT_TRUE (session->document().tape()->tracks[0].hasTake()) << session->getStatus();
    // The loaded take has exactly the number of frames that were written.
    EXPECT_EQ (session->document().tape()->tracks[0].take->length(), 24000);
}

TEST_F (Deck, LoadablePatternsMatchInBothCases)
{
    const auto patterns = juce::StringArray::fromTokens (DeckBase::loadablePatterns(), ";", {});
    for (const auto* name : { "song.wav", "SONG.WAV", "a.wave", "b.aifc", "c.oga", "D.FLAC" })
    {
        bool matched = false;
        for (const auto& p : patterns)
            matched = matched || juce::String (name).matchesWildcard (p, false);
        EXPECT_TRUE (matched) << name;
    }
    EXPECT_TRUE (patterns.contains ("*.WAV"));
    EXPECT_TRUE (patterns.contains ("*.wav"));
}

namespace
{
/** The most contrast any pixel in `area` (component coordinates) has against `face`. */
double mostContrastIn (const juce::Image& image, juce::Rectangle<int> area, float scale, juce::Colour face)
{
    // Starting at 1.0 means an area lying wholly outside the image gives 1.0.
    double most = 1.0;
    // Component coordinates are scaled to snapshot pixels and clipped to the image, so getPixelAt
    // stays inside it.
    const auto pixels = (area.toFloat() * scale).toNearestInt().getIntersection (image.getBounds());
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            most = std::max (most, contrastRatio (image.getPixelAt (x, y), face));
    return most;
}
} // namespace

// For each built-in skin, with an ordinary and an error status, renders the deck at twice its size
// and checks that every key name and the status text reach minimumContrast against the face colour
// nearby.
TEST_F (Deck, TheKeysNamesAndTheStatusLineReadOnEverySkin)
{
    const float scale = 2.0f;
    for (int skin = 0; skin < (int) Skin::builtIn().size(); ++skin)
    {
        // The skin list is shared by the whole process, so the end of the test selects index 0
        // again for the tests that follow.
        SkinList::shared().select (skin);
        SCOPED_TRACE (SkinList::shared().current().name.toStdString());
        for (const bool isError : { false, true })
        {
            // The key names are checked only on the first pass, because changing the status does
            // not move them.
            session->setStatus (isError ? "The file could not be read." : "Press REC to record.", isError);
            deck->tick();
            const auto image = deck->createComponentSnapshot (deck->getLocalBounds(), true, scale);
            const auto at = [&] (int x, int y)
            { return image.getPixelAt ((int) ((float) x * scale), (int) ((float) y * scale)); };

            // Each name over its key, against the face in the gap left of the key.
            for (int i = 0; i < PianoKey::numKeys && ! isError; ++i)
            {
                const auto key = deck->pianoKey (i).getBounds();
                // The name strip is 16 px tall, runs from 21 px to 5 px above the key, and reaches
                // 4 px past each side of it.
                const auto name = juce::Rectangle<int> (key.getX() - 4, key.getY() - 21, key.getWidth() + 8, 16);
                const auto face = at (key.getX() - 3, key.getY() - 13);
                EXPECT_GE (mostContrastIn (image, name, scale, face), minimumContrast) << PianoKey::nameOf (i);
            }
            // The status line, against the face at its far end.
            const auto status = deck->statusArea();
            const auto face = at (status.getRight() - 3, status.getCentreY());
            // Only the left half is checked, where the text begins; the face colour comes from the
            // far right end.
            EXPECT_GE (mostContrastIn (image, status.withWidth (status.getWidth() / 2), scale, face), minimumContrast)
                << (isError ? "an error" : "a status line");
        }
    }
    SkinList::shared().select (0);
}

} // namespace lorikeet::ui
