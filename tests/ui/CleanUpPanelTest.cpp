// The clean-up panel on a session with a short take: the choices it opens
// with, how a choice is kept, the hiss note, and what CLEAN UP THE TAKE asks
// the session for.

#include <gtest/gtest.h>

#include "support/TestTakes.h"
#include "ui/panels/CleanUpPanel.h"

namespace lorikeet::ui
{

namespace
{
using Row = CleanUpPanel::Row;
constexpr double rate = 48000.0;
} // namespace

class CleanUpPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-cleanup");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
        session->replaceTape (test::tapeWithTake (test::makeSineTake ((int64_t) (rate * 3.0), rate)), {},
                              Session::Mode::simple);
    }

    void TearDown() override
    {
        // The panel goes first because it was built on a reference to the session, so the session
        // must outlive it; the temp folder, and the settings file inside it, are removed last.
        panel = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    void open()
    {
        // Calling open again replaces the old panel, which stands in for closing it and opening it
        // afresh. Every panel's onDone adds to the same counter, so doneCalls counts closes across
        // all the panels a test has made.
        panel = std::make_unique<CleanUpPanel> (*session);
        panel->onDone = [this] { ++doneCalls; };
    }

    /** The lit keys of each row, as the index of each row's one lit key (-1 for none or more). */
    std::vector<int> litKeys()
    {
        std::vector<int> lit;
        for (int row = 0; row < CleanUpPanel::numRows; ++row)
        {
            int found = -1, count = 0;
            for (int i = 0; i < CleanUpPanel::choicesPerRow; ++i)
                if (panel->getChoiceKey ((Row) row, i).isOn())
                {
                    found = i;
                    ++count;
                }
            // A row counts only when exactly one of its keys is lit. If two keys were lit, the row
            // reads -1 and the comparison fails, rather than passing on whichever lit key was
            // found first.
            lit.push_back (count == 1 ? found : -1);
        }
        return lit;
    }

    // This calls the key's onClick handler directly instead of simulating a mouse click, so any
    // key that lights up does so only because the panel's handler lit it.
    void press (Row row, int index) { panel->getChoiceKey (row, index).onClick(); }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<CleanUpPanel> panel;
    int doneCalls = 0;
};

// The settings file is new in each test's temp folder, so this shows the defaults. Hum starts at
// index 1 (FIND IT), clicks and hiss start at index 0, and hiss index 0 maps to a hissReduction of
// 0.0f.
TEST_F (CleanUpPanelTest, AFreshInstallationLightsFindItOffOff)
{
    open();
    EXPECT_EQ (litKeys(), (std::vector<int> { 1, 0, 0 }));
    EXPECT_EQ (panel->getChoiceKey (Row::hum, 1).getButtonText(), "FIND IT");
    const auto s = panel->chosenSettings();
    EXPECT_EQ (s.hum, CleanUpSettings::humFindIt);
    EXPECT_EQ (s.clicks, CleanUpSettings::clicksOff);
    EXPECT_EQ (s.hissReduction, 0.0f);
}

// Stored values outside a row's range are clamped when the panel opens. A hum of 7 lights the last
// key, index 3, and a clicks value of -2 lights index 0. A hiss of 2 is in range and is shown as
// stored.
TEST_F (CleanUpPanelTest, StoredChoicesAreReadClampedWhenItOpens)
{
    auto& settings = session->getSettings();
    settings.setInt (Settings::Keys::cleanHum, 7);
    settings.setInt (Settings::Keys::cleanClicks, -2);
    settings.setInt (Settings::Keys::cleanHiss, 2);
    open();
    EXPECT_EQ (litKeys(), (std::vector<int> { 3, 0, 2 }));
}

TEST_F (CleanUpPanelTest, AChoiceIsKeptAtOnceAndANewPanelShowsIt)
{
    struct Case
    {
        Row row;
        int index;
        const char* label;
        std::vector<int> lit;
    };
    // The cases run in order on one session, so each lit vector is the state left after all the
    // earlier presses. For example, clicks MEDIUM (2) followed by hum 60 HZ (3) gives {3, 2, 0}.
    const Case cases[] = {
        { Row::clicks, 2, "MEDIUM", { 1, 2, 0 } }, { Row::hum, 3, "60 HZ", { 3, 2, 0 } },
        { Row::hiss, 3, "-18 DB", { 3, 2, 3 } },   { Row::hum, 0, "OFF", { 0, 2, 3 } },
        { Row::clicks, 1, "LIGHT", { 0, 1, 3 } },
    };
    open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (panel->getChoiceKey (c.row, c.index).getButtonText(), c.label);
        press (c.row, c.index);
        EXPECT_EQ (litKeys(), c.lit);
        const auto& settings = session->getSettings();
        // The stored settings already match the lit keys right after the press. The choice is
        // therefore saved when the key is pressed, not when CLEAN UP THE TAKE is pressed.
        EXPECT_EQ ((std::vector<int> { settings.cleanHum(), settings.cleanClicks(), settings.cleanHiss() }), c.lit);

        // Closed without cleaning and opened again.
        open();
        EXPECT_EQ (litKeys(), c.lit);
    }
    // None of these presses closed the panel.
    EXPECT_EQ (doneCalls, 0);
}

TEST_F (CleanUpPanelTest, TheHissNoteFollowsTheSelection)
{
    open();
    const juce::String quietParts ("Learned from the quietest parts (or select only the hiss first)");
    const juce::String selection ("Learned from the selection: it should hold only the hiss");
    EXPECT_EQ (panel->hissNote(), quietParts);
    // The selection is set through edits() and cleared through editableDocument(). The note is
    // read afresh each time and must follow both.
    session->edits().select (DeckRange (12000, 60000));
    EXPECT_EQ (panel->hissNote(), selection);
    session->editableDocument().clearSelection();
    EXPECT_EQ (panel->hissNote(), quietParts);
}

TEST_F (CleanUpPanelTest, CleanUpTheTakeSendsTheChoicesThenCloses)
{
    struct Case
    {
        const char* name;
        int hum, clicks, hiss;
        bool select;
        int humHz;
        bool humAsked, hissFromSelection;
    };
    // Hum index 2 sends 50 Hz and index 3 sends 60 Hz. With hum OFF, humAsked is false and humHz
    // is 0. hissFromSelection is true only when hiss is on and a selection exists.
    const Case cases[] = {
        { "50 Hz hum", 2, 0, 0, false, 50, true, false },
        { "60 Hz hum, light clicks", 3, 1, 0, false, 60, true, false },
        { "hiss from the selection", 0, 0, 2, true, 0, false, true },
        { "hiss from the quiet parts", 0, 0, 1, false, 0, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The session carries its selection from one case to the next, so the selection is set or
        // cleared explicitly before the panel opens.
        if (c.select)
            session->edits().select (DeckRange (24000, 96000));
        else
            session->editableDocument().clearSelection();
        open();
        press (Row::hum, c.hum);
        press (Row::clicks, c.clicks);
        press (Row::hiss, c.hiss);
        const int doneBefore = doneCalls;
        panel->getCleanUpKey().onClick();
        EXPECT_EQ (doneCalls, doneBefore + 1);
        EXPECT_TRUE (session->jobs().isRunning());
        // The job is finished on the spot so that the report and the status can be read here. The
        // status may begin either way, so this check only confirms that the job reported
        // something.
        session->finishJobNow();

        const auto& report = session->getCleanUpReport();
        EXPECT_EQ (report.humAsked, c.humAsked);
        EXPECT_EQ (report.humHz, c.humHz);
        EXPECT_EQ (report.hissFromSelection, c.hissFromSelection);
        EXPECT_TRUE (session->getStatus().startsWith ("Cleaned up") || session->getStatus().startsWith ("Nothing"))
            << session->getStatus();
    }
}

// Hum starts at FIND IT, so setting it to OFF leaves all three rows off. The panel still closes
// once even though no job starts.
TEST_F (CleanUpPanelTest, WithAllThreeOffTheSessionAsksForAChoice)
{
    open();
    press (Row::hum, 0);
    panel->getCleanUpKey().onClick();
    EXPECT_EQ (session->getStatus(), "Choose what to take out first: hum, clicks or hiss.");
    EXPECT_FALSE (session->jobs().isRunning());
    EXPECT_EQ (doneCalls, 1);
}

} // namespace lorikeet::ui
