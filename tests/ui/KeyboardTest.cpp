// The deck by keyboard: the shortcuts work whatever was clicked, Tab goes
// round each face in its reading order, a focused control takes only the
// keys that work it, panels keep Tab inside and give the keyboard back, and
// the focus mark is drawn in the skin's colour. Keys and clicks go through a
// window's peer, the road the system's own events take.

#include <gtest/gtest.h>

#include "FakeWindow.h"
#include "WidgetTesting.h"
#include "support/TestTakes.h"
#include "ui/Desk.h"
#include "ui/TapeLookAndFeel.h"
#include "ui/batch/BatchConvertPanel.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;

// The keys the tests press. Each one with a modifier passes 0 as its text character, and Ctrl+A
// and Ctrl+Z are built from the lower-case letter with Ctrl held.
const juce::KeyPress space (juce::KeyPress::spaceKey), tab (juce::KeyPress::tabKey),
    shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0), up (juce::KeyPress::upKey),
    shiftUp (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), right (juce::KeyPress::rightKey),
    escape (juce::KeyPress::escapeKey), returnKey (juce::KeyPress::returnKey),
    ctrlA ('a', juce::ModifierKeys::ctrlModifier, 0), ctrlZ ('z', juce::ModifierKeys::ctrlModifier, 0);

// Returns whatever JUCE says holds the keyboard focus now, or nullptr when nothing does. Tests
// compare it by address with the controls they expect.
juce::Component* focused()
{
    return juce::Component::getCurrentlyFocusedComponent();
}

// Compares red, green and blue separately and ignores alpha; every channel may differ by at most
// tolerance. Example: (200, 100, 50) against (230, 80, 50) with tolerance 40 passes, since the
// largest gap is 30.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Names the focused control by its title. The Tab-order tests compare these titles, and failure
// messages use them to show where the keys went.
juce::String focusedTitle()
{
    auto* c = focused();
    return c == nullptr ? "(nothing)" : c->getTitle();
}
} // namespace

// Each test gets a fresh session, desk and fake window over a temporary folder, with one take
// loaded and the focus handed to the window, as it is at start.
class Keyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives a unique name and createDirectory makes a folder of it. The
        // settings file lives there, and TearDown removes the folder with everything in it.
        folder = juce::File::createTempFile ("lorikeet-keyboard");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"), nullptr);
        desk = std::make_unique<Desk> (*session, false);
        // The look is set before the window is built, so the first layout and paint already use
        // it.
        desk->setLookAndFeel (&look);
        // The simple deck reads its time from the fixture's now, so a test moves time by hand.
        // ArrowsOnAKnobAreOneUndoStepPerQuickTurn uses this to tell a quick turn from a pause.
        desk->simpleDeck().clock = [this] { return now; };
        window = std::make_unique<FakeWindow> (*desk);
        // The tape holds one sine take of 4 * 48000 samples, and edits() reads track 0 of it.
        // Every test relies on this take being loaded before the focus is given.
        session->replaceTape (test::tapeWithTake (test::makeSineTake (4 * 48000)), {}, Session::Mode::simple);
        // The window manager hands the new window the focus.
        window->peer().handleFocusGain();
        // Delivers the messages the focus gain posted and lets the face run its first tick, so
        // each test starts from a settled desk.
        tick();
    }

    // The window goes first, as it shows the desk. The desk drops the look before it is destroyed,
    // and the session goes after the desk that was built on it.
    void TearDown() override
    {
        window = nullptr;
        desk->setLookAndFeel (nullptr);
        desk = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    void tick()
    {
        // Settling again after the face's tick delivers whatever that tick posted, such as keys
        // becoming able to run.
        FakeWindow::settle();
        desk->face().tick();
        FakeWindow::settle();
    }

    DeckBase& face() { return desk->face(); }
    SimpleDeck& simple() { return desk->simpleDeck(); }
    // The first track's edits on the current tape. This is valid only while a tape is loaded, as
    // SetUp makes sure.
    const TakeEdits& edits() const { return session->document().tape()->tracks[0].edits; }
    bool selected() const { return ! session->document().selection().isEmpty(); }
    // Tests compare this depth before and after an action to count the undo steps it added.
    size_t undoDepth() const { return session->document().history().undoDepth(); }

    /** The deck's shortcuts are heard: Ctrl+A selects, Escape clears. */
    void expectShortcutsWork()
    {
        // Both keys go in through the window's peer, so they reach whatever has the focus. A
        // shortcut only counts as heard if the deck acts on it from there.
        window->press (ctrlA);
        EXPECT_TRUE (selected()) << "Ctrl+A with the focus on " << focusedTitle();
        window->press (escape);
        EXPECT_FALSE (selected()) << "Escape with the focus on " << focusedTitle();
    }

    /** The titles Tab reaches from the face, once round. */
    juce::StringArray tabRound (const juce::KeyPress& key)
    {
        // Every round starts from the face, so the first press lands on the first control in the
        // order. The face itself is not listed.
        face().grabKeyboardFocus();
        juce::StringArray seen;
        std::vector<juce::Component*> reached;
        for (int i = 0; i < 200; ++i)
        {
            window->press (key);
            // The round ends when the focus is lost or comes back to a control already reached,
            // which is once round. The 200 presses only bound the loop if Tab never repeats.
            if (focused() == nullptr || std::find (reached.begin(), reached.end(), focused()) != reached.end())
                break;
            reached.push_back (focused());
            seen.add (focusedTitle());
        }
        return seen;
    }

    // Declared first, so it is destroyed after the desk that draws with it.
    TapeLookAndFeel look;
    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<FakeWindow> window;
    // Starts at 100 seconds, and tests only ever add to it.
    double now = 100.0;
};

TEST_F (Keyboard, TheShortcutsWorkWhateverWasClicked)
{
    // At start the window itself was given the focus: the face has it.
    EXPECT_EQ (focused(), &face());
    expectShortcutsWork();

    struct Click
    {
        const char* what;
        std::function<juce::Point<int>()> where;
    };
    // Each place is a lambda, worked out only at the moment of the click, because a control's area
    // depends on the layout at that time. The last row is an offset from the face's corner.
    const Click clicks[] = {
        { "a piano key", [this] { return window->areaOf (face().pianoKey (PianoKey::stop)).getCentre(); } },
        { "a small key", [this] { return window->areaOf (face().smallKey (DeckBase::fitKey)).getCentre(); } },
        { "the waveform", [this] { return window->areaOf (simple().getWaveform()).getCentre(); } },
        { "a knob", [this] { return window->areaOf (simple().volumeKnob()).getCentre(); } },
        { "bare face", [this] { return window->areaOf (face()).getTopLeft() + juce::Point<int> (475, 300); } },
    };
    for (const auto& click : clicks)
    {
        SCOPED_TRACE (click.what);
        // Even from a control that Tab had reached, a click gives the keyboard back to the face.
        simple().fadeInKnob().grabKeyboardFocus();
        // The click goes through the peer like a real mouse click. It is meant to land the focus
        // on the face, not on the control that was clicked.
        window->click (click.where());
        FakeWindow::settle();
        EXPECT_EQ (focused(), &face()) << focusedTitle();
        expectShortcutsWork();
    }
}

TEST_F (Keyboard, TheFaceTakesTheKeysBackWhenTheWindowIsActiveAgain)
{
    // Another window had the focus; ours gets it back with nothing focused in it.
    window->peer().focused = false;
    window->peer().handleFocusLoss();
    FakeWindow::settle();
    EXPECT_EQ (focused(), nullptr);
    // Marked active again first, so the grab that follows is allowed and is passed on to the face.
    window->peer().focused = true;
    window->grabKeyboardFocus(); // the framework focuses the window itself
    FakeWindow::settle();
    EXPECT_EQ (focused(), &face());
    expectShortcutsWork();

    // Focus that leaves the window is never pulled back while the window is not active.
    window->peer().focused = false;
    // The face gives the focus away while the peer says it is inactive, and the focus must stay
    // empty.
    face().giveAwayKeyboardFocus();
    FakeWindow::settle();
    EXPECT_EQ (focused(), nullptr);
}

TEST_F (Keyboard, TabGoesRoundEachFaceInItsReadingOrder)
{
    window->press (ctrlA); // CUT, KEEP, LOUDER and QUIETER can run: Tab reaches them
    tick();
    const juce::StringArray simpleOrder { "About Lorikeet",
                                          "SIMPLE / ADVANCED",
                                          "COLORS",
                                          "Record from",
                                          "FULL LEVEL",
                                          "Waveform",
                                          "CUT",
                                          "KEEP",
                                          "NORMALIZE",
                                          "LOUDER",
                                          "QUIETER",
                                          "ZOOM -",
                                          "ZOOM +",
                                          "FIT",
                                          "SLOW + VERB",
                                          "ALBUM",
                                          "CLEAN UP",
                                          "TIMER",
                                          "REC SETUP",
                                          "PLAY",
                                          "PAUSE",
                                          "STOP",
                                          "REW",
                                          "F.FWD",
                                          "START",
                                          "END",
                                          "EJECT",
                                          "LOAD",
                                          "SAVE",
                                          "FADE IN",
                                          "VOLUME",
                                          "FADE OUT" };
    // Comparing the joined strings prints the whole order when they differ, not just the first
    // mismatch.
    EXPECT_EQ (tabRound (tab).joinIntoString (", "), simpleOrder.joinIntoString (", "));
    // Shift+Tab from the face must give exactly the same controls in reverse.
    auto backwards = simpleOrder;
    std::reverse (backwards.begin(), backwards.end());
    EXPECT_EQ (tabRound (shiftTab).joinIntoString (", "), backwards.joinIntoString (", "));

    // The multitrack face: the header row, the lanes, the keys, then the strips.
    session->setMode (Session::Mode::advanced);
    tick();
    window->press (ctrlA);
    tick();
    // An order taken from a hidden face means nothing, so the test stops here if the advanced deck
    // is not shown.
    ASSERT_TRUE (desk->advancedDeck().isVisible());
    const auto order = tabRound (tab);
    // indexOf gives -1 for a missing title. The loop checks that each title is present; the
    // comparisons below check only relative order, not the full list.
    const auto at = [&order] (const char* title) { return order.indexOf (title); };
    for (const char* title :
         { "About Lorikeet", "SIMPLE / ADVANCED", "COLORS", "Record from", "FULL LEVEL", "AUTO REC", "LOOP",
           "Track 1 waveform", "+ ADD TRACK", "CUT", "REVERSE", "PLAY", "SAVE", "Slowed + reverb", "Master level" })
        EXPECT_GE (at (title), 0) << title << " is not reached: " << order.joinIntoString (", ").toStdString();
    EXPECT_LT (at ("LOOP"), at ("Track 1 waveform"));
    EXPECT_LT (at ("Track 1 waveform"), at ("+ ADD TRACK"));
    EXPECT_LT (at ("+ ADD TRACK"), at ("CUT"));
    EXPECT_LT (at ("CUT"), at ("REVERSE"));
    EXPECT_LT (at ("REC SETUP"), at ("PLAY"));
    EXPECT_LT (at ("SAVE"), at ("Slowed + reverb"));
    EXPECT_LT (at ("Slowed + reverb"), at ("Master level"));
    EXPECT_EQ (order[0], "About Lorikeet");
}

// One row of a parameterised test: which control to focus, the key to press, and how to tell from
// the session and edits that the key did its job.
struct FocusedKey
{
    const char* what;
    // Picks the control from the desk at run time, because each test builds its own desk.
    std::function<juce::Component&(Desk&)> control;
    juce::KeyPress key;
    std::function<bool (Session&, const TakeEdits&)> happened;
};

// Lets gtest print a row by its what text instead of raw bytes.
void PrintTo (const FocusedKey& row, std::ostream* os)
{
    *os << row.what;
}

class KeyboardFocusedControl
    : public Keyboard
    , public ::testing::WithParamInterface<FocusedKey>
{
};

TEST_P (KeyboardFocusedControl, TakesOnlyTheKeysThatWorkIt)
{
    const auto& row = GetParam();
    // The whole take is selected first, so keys that need a selection, such as CUT and LOUDER, can
    // run. The tick lets them become enabled.
    window->press (ctrlA);
    tick();
    // The kept length must start above zero, so a cut shows plainly as a kept length of 0.
    const auto length = edits().keptLength();
    ASSERT_GT (length, 0);
    row.control (*desk).grabKeyboardFocus();
    // false asks whether the control itself holds the focus, not one of its children.
    ASSERT_TRUE (row.control (*desk).hasKeyboardFocus (false));
    window->press (row.key);
    FakeWindow::settle(); // a key's click arrives as a message
    EXPECT_TRUE (row.happened (*session, edits())) << session->getStatus();
}

// Passes when the change went into gains while the take's own gain stayed at 0. This marks a
// change to the selection rather than a turn of the volume knob.
const auto selectionGainUp = [] (Session&, const TakeEdits& e) { return ! e.gains.empty() && e.gain == 0.0f; };

// Each row also shows where a key goes. Keys the control works with are its own, such as Up on
// VOLUME or Right on the mode switch. Keys it does not use, such as Up on a piano key or Delete on
// a knob, fall through to the deck's shortcuts.
INSTANTIATE_TEST_SUITE_P (
    Rows, KeyboardFocusedControl,
    ::testing::Values (FocusedKey { "Space on CUT cuts",
                                    [] (Desk& d) -> juce::Component& { return d.face().smallKey (DeckBase::cutKey); },
                                    space, [] (Session&, const TakeEdits& e) { return e.keptLength() == 0; } },
                       FocusedKey { "Return on LOUDER makes the selection louder",
                                    [] (Desk& d) -> juce::Component&
                                    { return d.face().smallKey (DeckBase::louderKey); },
                                    returnKey, selectionGainUp },
                       FocusedKey { "Up on a key is the deck's: the selection 1 dB louder",
                                    [] (Desk& d) -> juce::Component& { return d.face().pianoKey (PianoKey::play); }, up,
                                    selectionGainUp },
                       FocusedKey { "Up on VOLUME turns the knob, not the selection",
                                    [] (Desk& d) -> juce::Component& { return d.simpleDeck().volumeKnob(); }, up,
                                    [] (Session&, const TakeEdits& e) { return e.gain > 0.5f && e.gains.empty(); } },
                       FocusedKey { "Shift+Up on VOLUME is a fine step",
                                    [] (Desk& d) -> juce::Component& { return d.simpleDeck().volumeKnob(); }, shiftUp,
                                    [] (Session&, const TakeEdits& e) { return e.gain > 0.0f && e.gain < 0.5f; } },
                       FocusedKey { "Delete on a knob is the deck's: cut",
                                    [] (Desk& d) -> juce::Component& { return d.simpleDeck().fadeOutKnob(); },
                                    juce::KeyPress (juce::KeyPress::deleteKey),
                                    [] (Session&, const TakeEdits& e) { return e.keptLength() == 0; } },
                       FocusedKey { "Right on the mode switch chooses ADVANCED",
                                    [] (Desk& d) -> juce::Component& { return d.face().modeSwitch(); }, right,
                                    [] (Session& s, const TakeEdits&) { return s.document().multitrack(); } },
                       FocusedKey { "Escape on the waveform is the deck's: the selection goes",
                                    [] (Desk& d) -> juce::Component& { return d.simpleDeck().getWaveform(); }, escape,
                                    [] (Session& s, const TakeEdits&)
                                    { return s.document().selection().isEmpty(); } }));

TEST_F (Keyboard, ArrowsOnAKnobAreOneUndoStepPerQuickTurn)
{
    auto& knob = simple().volumeKnob();
    knob.grabKeyboardFocus();
    // The depth is taken after the focus is set, so only the arrow presses are counted.
    const auto depth = undoDepth();
    for (int i = 0; i < 3; ++i)
    {
        window->press (up);
        // Presses 0.2 seconds apart on the deck's clock count as one quick turn, so three of them
        // must add one undo step.
        now += 0.2;
    }
    // Each press moves the knob by wheelStep of its range, from volumeLowestDb to maxDb. For
    // example, a step of 0.05 over a 60 dB range gives 3 dB a press and 9 dB for three.
    const double dbPerStep = TapeKnob::wheelStep * ((double) TakeEdits::maxDb - SimpleDeck::volumeLowestDb);
    EXPECT_NEAR (edits().gain, 3 * dbPerStep, 0.1);
    EXPECT_EQ (undoDepth(), depth + 1);
    now += 2.0; // a pause: the next turn is a step of its own
    window->press (up);
    EXPECT_EQ (undoDepth(), depth + 2);
    // The first undo removes only the separate fourth press, leaving the first three.
    window->press (ctrlZ);
    EXPECT_NEAR (edits().gain, 3 * dbPerStep, 0.1);
    window->press (ctrlZ);
    // The second undo restores the gain from before the turn, which was exactly 0, so an exact
    // comparison holds.
    EXPECT_EQ (edits().gain, 0.0f);
    EXPECT_TRUE (knob.hasKeyboardFocus (false)); // undo left the focus where it was
}

TEST_F (Keyboard, APanelKeepsTabInsideAndGivesTheKeyboardBack)
{
    auto& timerKey = face().smallKey (DeckBase::timerKey);
    timerKey.grabKeyboardFocus();
    window->press (space);
    FakeWindow::settle();
    // The panel is a CallOutBox, found as an ancestor of whatever took the focus when it opened.
    // If the focus did not move into the panel, there is none.
    auto* box = focused() != nullptr ? focused()->findParentComponentOfClass<juce::CallOutBox>() : nullptr;
    ASSERT_NE (box, nullptr) << "the TIMER panel did not take the keyboard: " << focusedTitle();
    // Twenty Tabs go round the panel's controls more than once, so wrapping from the last control
    // back to the first is checked too.
    for (int i = 0; i < 20; ++i)
    {
        window->press (tab);
        ASSERT_NE (focused(), nullptr);
        ASSERT_TRUE (box->isParentOf (focused())) << "Tab left the panel for " << focusedTitle();
    }
    window->press (escape);
    FakeWindow::settle (60);
    // With the panel closed, the window's only child is the desk again.
    EXPECT_EQ (window->getChildren().size(), 1) << "the panel is still open";
    EXPECT_EQ (focused(), &timerKey);
    window->press (escape); // the deck's own again
    window->press (ctrlA);
    EXPECT_TRUE (selected());
}

TEST_F (Keyboard, TheFocusMarkIsDrawnInTheSkinsColourAroundTheFocusedControlOnly)
{
    auto& skins = SkinList::shared();
    // The current skin is saved here and selected again at the end, so later tests see the skin
    // they expect.
    const auto before = skins.getCurrentIndex();
    for (int skin : { 0, 3 })
    {
        SCOPED_TRACE (skin);
        skins.select (skin);
        const auto wave = skins.current()[Skin::wave];
        auto& key = face().colorsKey();
        // The point is 2 pixels left of COLORS, outside the key itself, where a mark drawn around
        // the key shows.
        const juce::Point<int> beside (key.getX() - 2, key.getBounds().getCentreY());
        // A fresh snapshot of the whole face is taken on every call, so it shows the paint as it
        // is now.
        const auto pixel = [&]
        { return face().createComponentSnapshot (face().getLocalBounds()).getPixelAt (beside.x, beside.y); };

        face().grabKeyboardFocus();
        FakeWindow::settle();
        // The tolerance of 40 per channel allows for blending. Whatever is painted here with
        // nothing focused must not be close to the skin's wave colour.
        EXPECT_FALSE (near (pixel(), wave, 40)) << "a mark with nothing focused";
        window->press (tab); // the badge
        window->press (tab); // the mode switch
        window->press (tab); // COLORS
        ASSERT_EQ (focused(), &key) << focusedTitle();
        FakeWindow::settle();
        EXPECT_TRUE (near (pixel(), wave, 40))
            << pixel().toDisplayString (true) << " vs " << wave.toDisplayString (true);

        // The mark follows the focus, and a click takes it away with the focus.
        window->press (tab);
        FakeWindow::settle();
        EXPECT_FALSE (near (pixel(), wave, 40));
        window->click (window->areaOf (face()).getTopLeft() + juce::Point<int> (475, 300));
        FakeWindow::settle();
        EXPECT_EQ (focused(), &face());
    }
    skins.select (before);
}

TEST_F (Keyboard, TheStripsSlowedReverbPanelPointsAtItsKey)
{
    session->setMode (Session::Mode::advanced);
    tick();
    auto& strip = desk->advancedDeck().trackStrip();
    auto& key = strip.slowedReverbKey();
    key.grabKeyboardFocus();
    window->press (space);
    FakeWindow::settle();
    juce::CallOutBox* box = nullptr;
    // The box is looked for among the window's direct children. If there is more than one, the
    // last one found is kept.
    for (auto* c : window->getChildren())
        if (auto* b = dynamic_cast<juce::CallOutBox*> (c))
            box = b;
    ASSERT_NE (box, nullptr) << "no panel";
    // Its arrow meets the key from above or below; pointed at the whole strip it would stand beside it.
    const auto keyArea = window->areaOf (key), stripArea = window->areaOf (strip);
    const auto boxArea = box->getBounds();
    // The box counts as pointing at the key when one of its edges is within 12 pixels of the key's
    // top or bottom and it overlaps the key horizontally.
    const bool besideTheKey =
        std::abs (boxArea.getBottom() - keyArea.getY()) < 12 || std::abs (boxArea.getY() - keyArea.getBottom()) < 12;
    EXPECT_TRUE (besideTheKey && boxArea.getHorizontalRange().intersects (keyArea.getHorizontalRange()))
        << "box " << boxArea.toString() << ", key " << keyArea.toString() << ", strip " << stripArea.toString();
    window->press (escape);
    FakeWindow::settle (60);
}

struct PanelOrder
{
    const char* panel;
    std::function<juce::Component&(Desk&)> key;
    juce::StringArray order; // from the control that has the keyboard as the panel opens
};

void PrintTo (const PanelOrder& row, std::ostream* os)
{
    *os << row.panel;
}

class KeyboardPanel
    : public Keyboard
    , public ::testing::WithParamInterface<PanelOrder>
{
};

TEST_P (KeyboardPanel, TabGoesRoundItInReadingOrder)
{
    const auto& row = GetParam();
    row.key (*desk).grabKeyboardFocus();
    window->press (space);
    FakeWindow::settle();
    auto* box = focused() != nullptr ? focused()->findParentComponentOfClass<juce::CallOutBox>() : nullptr;
    ASSERT_NE (box, nullptr) << row.panel << " did not take the keyboard";
    // The round starts from the control that had the focus as the panel opened. It ends when Tab
    // comes back to that control, and 60 presses bound it.
    juce::StringArray seen { focusedTitle() };
    for (int i = 0; i < 60; ++i)
    {
        window->press (tab);
        if (focusedTitle() == seen[0])
            break;
        seen.add (focusedTitle());
    }
    EXPECT_EQ (seen.joinIntoString (", "), row.order.joinIntoString (", "));
    window->press (escape);
    FakeWindow::settle (60);
    // Closing the panel must give the focus back to the key that opened it.
    EXPECT_EQ (focused(), &row.key (*desk));
}

// Each panel's full Tab order is listed as control titles, starting at whatever the panel focuses
// when it opens.
INSTANTIATE_TEST_SUITE_P (
    Panels, KeyboardPanel,
    ::testing::Values (
        PanelOrder { "timer",
                     [] (Desk& d) -> juce::Component& { return d.face().smallKey (DeckBase::timerKey); },
                     { "Start recording now", "Start recording at a set time", "Time to start recording, as 21:30",
                       "Stop recording by hand, with STOP", "Stop recording after a set length",
                       "Stop recording at a set time", "How long to record, as 1:30 or 45 (minutes)",
                       "Set the timer" } },
        PanelOrder { "clean up",
                     [] (Desk& d) -> juce::Component& { return d.face().smallKey (DeckBase::cleanUpKey); },
                     { "Hum: off", "Hum: find it", "Hum: 50 Hz", "Hum: 60 Hz", "Clicks: off", "Clicks: light",
                       "Clicks: medium", "Clicks: heavy", "Hiss: off", "Hiss: down 6 dB", "Hiss: down 12 dB",
                       "Hiss: down 18 dB", "Clean up the take" } },
        PanelOrder { "slowed + reverb",
                     [] (Desk& d) -> juce::Component& { return d.face().smallKey (DeckBase::slowVerbKey); },
                     { "OFF preset", "SUBTLE preset", "CLASSIC preset", "HEAVY preset", "My presets", "Preset name",
                       "Save preset", "Speed", "Reverb", "Hall size", "Hall decay", "Hall pre-delay", "Hall damping",
                       "Hall width" } },
        PanelOrder { "about",
                     [] (Desk& d) -> juce::Component& { return d.face().badgeKey(); },
                     { "Open the takes folder", "Check for updates" } }));

TEST_F (Keyboard, TheBatchWindowsTabOrderFollowsItsReadingOrder)
{
    // The batch panel gets its own fake window and a fixed size, so it has a layout to tab
    // through.
    BatchConvertPanel panel (*session);
    panel.setSize (760, 560);
    FakeWindow batch (panel);
    panel.getKey (BatchConvertPanel::addFilesKey).grabKeyboardFocus();
    juce::StringArray seen { focusedTitle() };
    // Stops when the focus comes back to Add files; 40 presses bound the loop.
    for (int i = 0; i < 40; ++i)
    {
        batch.press (tab);
        if (focusedTitle() == seen[0])
            break;
        seen.add (focusedTitle());
    }
    // The keys' row, the list, the choices, where the files go, the keys at the foot (CANCEL is off).
    EXPECT_EQ (seen.joinIntoString (", "), "Add files, Add folder, Remove, Clear, Include subfolders, Files, Format, "
                                           "Quality, Mix down to stereo, Change the destination folder, "
                                           "Open output folder, Convert all");
}

TEST_F (Keyboard, AKeysMenuOpensAndIsChosenFromTheKeyboard)
{
    // NORMALIZE by keyboard: Space opens its menu, Down and Return choose its first item.
    auto& key = face().smallKey (DeckBase::normalizeKey);
    key.grabKeyboardFocus();
    // A copy of the edits is kept so any change the menu item makes can be seen.
    const auto before = edits();
    window->press (space);
    FakeWindow::settle();
    // The open menu is the current modal component, so its absence means Space did not open it.
    ASSERT_TRUE (juce::Component::getCurrentlyModalComponent() != nullptr) << "no menu open";
    window->press (juce::KeyPress (juce::KeyPress::downKey));
    window->press (returnKey);
    FakeWindow::settle (100);
    // No modal component is left once the item has been chosen.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_NE (edits(), before) << "the loudest moment was not brought to -1 dBFS";
    // The focus stays on NORMALIZE after the menu closes, ready for the next key.
    EXPECT_TRUE (key.hasKeyboardFocus (false));
}

} // namespace lorikeet::ui
