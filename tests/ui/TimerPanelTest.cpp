// The timer panel on a session without audio, both on one hand-set wall
// clock: what the line under the fields says for what is typed, what SET
// THE TIMER and TURN IT OFF do to the session and the settings, how the stop
// field keeps its texts, and the deck's TIMER key following the session.

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "ui/deck/AdvancedDeck.h"
#include "ui/deck/SimpleDeck.h"
#include "ui/panels/TimerPanel.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;

// Drives a TimerPanel built on a Session without audio; the recording's clock and the panel's
// clock both read the fixture's wall field, so a test moves time by assigning wall. type() sets
// the clock, opens a fresh panel and chooses and fills both fields. Tests then read the preview,
// summary and error texts, press SET or TURN IT OFF, and check the session's timer, its status
// line and the settings keys written. A refusal must write no keys and leave onDone uncalled. The
// deck tests follow the TIMER key through DeckBase::tick as a timer is set and cleared.
constexpr int now = TimerPanel::startNow, at = TimerPanel::startAt;
// Short names for the stop choices; byHand records until STOP is pressed, as the "STOP by hand"
// preview shows.
constexpr int byHand = TimerPanel::untilStop, forLength = TimerPanel::stopFor, until = TimerPanel::stopUntil;

// The three refusal texts, one for each field that can fail to read; tests compare the panel's
// line to them exactly.
const juce::String startMessage ("Type the time to start as 21:30.");
const juce::String forMessage ("Type how long as 1:30 (an hour and a half) or 45 (minutes).");
const juce::String untilMessage ("Type the time to stop as 23:00.");

/** 10 June 2024 at that local clock time. */
juce::int64 juneTenthAt (int hours, int minutes)
{
    // juce::Time counts months from 0, so 5 is June; the last argument makes it local time.
    return juce::Time (2024, 5, 10, hours, minutes, 0, 0, true).toMilliseconds();
}

/** What is typed into the panel, and when. */
struct Fields
{
    // start is now or at; stop is byHand, forLength or until; the texts go into the start and stop
    // fields.
    int start;
    const char* startText;
    int stop;
    const char* stopText;
    int hours, minutes; // the clock when it is typed
};
} // namespace

class TimerPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives an unused path, which becomes the folder holding this test's
        // settings file.
        folder = juce::File::createTempFile ("lorikeet-timer");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
        // The lambda reads wall at each call, so assigning wall also moves the recording's clock.
        session->recording().setWallClock ([this] { return wall; });
    }

    void TearDown() override
    {
        // The panel goes first because it was built on *session.
        panel = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    void open()
    {
        // Each call builds a new panel that reads the session and settings as they stand, and
        // destroys the old one.
        panel = std::make_unique<TimerPanel> (*session);
        // The same wall as the recording, so the panel and the session agree on today and
        // tomorrow.
        panel->clock = [this] { return wall; };
        panel->onDone = [this] { ++doneCalls; };
    }

    /** Opens the panel and types `f` into it at its time. */
    void type (const Fields& f)
    {
        // The clock is set before the panel opens, so the panel sees the case's time from its
        // first moment.
        wall = juneTenthAt (f.hours, f.minutes);
        open();
        panel->getStartKey (f.start).onClick();
        // With false, setText sends no change message, so onTextChange is not called here.
        panel->getStartField().setText (f.startText, false);
        panel->getStopKey (f.stop).onClick();
        panel->getStopField().setText (f.stopText, false);
    }

    Settings& settings() { return session->getSettings(); }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<TimerPanel> panel;
    // Tests start at 22:00 on 10 June unless they move wall.
    juce::int64 wall = juneTenthAt (22, 0);
    int doneCalls = 0;
};

TEST_F (TimerPanelTest, ThePreviewSaysWhatTheFieldsAskFor)
{
    struct Case
    {
        Fields fields;
        const char* preview;
    };
    // At 22:00 a start of 21:30 is tomorrow, at 21:00 it is today, and at exactly 21:30 it is
    // tomorrow again. 2130 and " 21.30 " read as 21:30, and a bare 90 or 45 counts minutes. UNTIL
    // 0:15 from 22:00 runs past midnight for 2:15:00, a stop time equal to the start gives
    // 24:00:00, and NOW ignores the start text.
    const Case cases[] = {
        { { at, "21:30", forLength, "1:00", 22, 0 }, "REC at 21:30 tomorrow, STOP after 1:00:00 (at 22:30)" },
        { { at, "21:30", forLength, "1:00", 21, 0 }, "REC at 21:30 today, STOP after 1:00:00 (at 22:30)" },
        { { at, "21:30", forLength, "1:00", 21, 30 }, "REC at 21:30 tomorrow, STOP after 1:00:00 (at 22:30)" },
        { { at, "2130", forLength, "45", 21, 0 }, "REC at 21:30 today, STOP after 45:00 (at 22:15)" },
        { { at, " 21.30 ", byHand, "", 21, 0 }, "REC at 21:30 today, STOP by hand" },
        { { at, "9:05", forLength, "90", 8, 0 }, "REC at 09:05 today, STOP after 1:30:00 (at 10:35)" },
        { { now, "", forLength, "1:30", 22, 0 }, "REC now, STOP after 1:30:00 (at 23:30)" },
        { { now, "not a time", forLength, "1:30:15", 22, 0 }, "REC now, STOP after 1:30:15 (at 23:30)" },
        { { now, "", until, "0:15", 22, 0 }, "REC now, STOP after 2:15:00 (at 00:15)" },
        { { at, "23:30", until, "23:00", 22, 0 }, "REC at 23:30 today, STOP after 23:30:00 (at 23:00)" },
        { { at, "23:00", until, "23:00", 22, 0 }, "REC at 23:00 today, STOP after 24:00:00 (at 23:00)" },
        { { at, "24:00", forLength, "1:00", 22, 0 }, startMessage.toRawUTF8() },
        { { at, "7:5", forLength, "1:00", 22, 0 }, startMessage.toRawUTF8() },
        { { at, "9", byHand, "", 22, 0 }, startMessage.toRawUTF8() },
        { { at, "", byHand, "", 22, 0 }, startMessage.toRawUTF8() },
        { { at, "21:30", forLength, "0", 22, 0 }, forMessage.toRawUTF8() },
        { { now, "", forLength, "abc", 22, 0 }, forMessage.toRawUTF8() },
        { { now, "", forLength, "1:60", 22, 0 }, forMessage.toRawUTF8() },
        { { now, "", until, "25:00", 22, 0 }, untilMessage.toRawUTF8() },
        { { now, "", until, "7:5", 22, 0 }, untilMessage.toRawUTF8() },
    };
    // Before SET is pressed, a field that does not read shows its message as the preview: 24:00,
    // 7:5, 9 and an empty start; 0, abc and 1:60 as lengths; 25:00 and 7:5 as stop times.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fields.startText) + " / " + c.fields.stopText);
        type (c.fields);
        EXPECT_EQ (panel->previewText(), c.preview);
        // Nothing was refused yet: the line under the fields is the preview.
        EXPECT_EQ (panel->summaryText(), c.preview);
    }
}

TEST_F (TimerPanelTest, SetTheTimerSetsTheSessionsTimerAndKeepsTheFields)
{
    struct Case
    {
        Fields fields;
        const char* description;
        juce::int64 startMillis;
        double seconds;
        const char* keptKey; // where the stop field's text goes, if anywhere
    };
    // The description says tomorrow only for the next day, and a same-day start names no day. NOW
    // at 22:00 starts at 22:00 whatever the start field holds, and UNTIL 23:00 from there gives
    // 1:00:00. keptKey is the key the stop text is stored under; by hand stores none.
    const Case cases[] = {
        { { at, "21:30", forLength, "45", 22, 0 },
          "TIMER: REC at 21:30 tomorrow, for 45:00",
          juce::Time (2024, 5, 11, 21, 30, 0, 0, true).toMilliseconds(),
          2700.0,
          Settings::Keys::timerForValue },
        { { at, "2130", byHand, "", 21, 0 }, "TIMER: REC at 21:30, until STOP", juneTenthAt (21, 30), 0.0, nullptr },
        { { now, "21:00", until, "23:00", 22, 0 },
          "TIMER: REC at 22:00, for 1:00:00",
          juneTenthAt (22, 0),
          3600.0,
          Settings::Keys::timerUntilValue },
        { { at, "23:30", until, "23:00", 22, 0 },
          "TIMER: REC at 23:30, for 23:30:00",
          juneTenthAt (23, 30),
          23.5 * 3600.0,
          Settings::Keys::timerUntilValue },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // doneCalls is never reset between cases, so each case counts from where the last one left
        // it.
        const int doneBefore = doneCalls;
        type (c.fields);
        panel->getSetKey().onClick();

        // SET calls onDone once and leaves no error text.
        EXPECT_EQ (doneCalls, doneBefore + 1);
        EXPECT_TRUE (panel->getErrorText().isEmpty());
        auto& recording = session->recording();
        ASSERT_TRUE (recording.isTimerSet());
        EXPECT_EQ (recording.timerDescription(), c.description);
        EXPECT_TRUE (session->getStatus().startsWith (juce::String (c.description) + ". ")) << session->getStatus();

        // Not a moment before its start does the timer fire.
        wall = c.startMillis - 1;
        recording.tickAlways();
        EXPECT_TRUE (recording.isTimerSet());

        // SET stores both choices and the start text as typed, even the 21:00 typed under NOW.
        EXPECT_EQ (settings().getInt (Settings::Keys::timerStartChoice, -1), c.fields.start);
        EXPECT_EQ (settings().getInt (Settings::Keys::timerStopChoice, -1), c.fields.stop);
        EXPECT_EQ (settings().getString (Settings::Keys::timerStartAt), c.fields.startText);
        if (c.keptKey != nullptr)
        {
            EXPECT_EQ (settings().getString (c.keptKey), c.fields.stopText);
        }

        // A panel opened now shows what was set.
        open();
        EXPECT_EQ (panel->getStartChoice(), c.fields.start);
        EXPECT_EQ (panel->getStopChoice(), c.fields.stop);
        EXPECT_EQ (panel->getStartField().getText(), c.fields.startText);
        EXPECT_EQ (panel->getStopField().getText(), c.fields.stopText);
        EXPECT_TRUE (panel->getOffKey().isEnabled());
        // Clearing with an empty request lets the next case begin with no timer.
        session->recording().setTimer ({});
    }
}

TEST_F (TimerPanelTest, WhatDoesNotReadIsRefusedAndNothingIsKept)
{
    struct Case
    {
        Fields fields;
        const juce::String& message;
    };
    // Each case fails on one field; no settings key may be written and onDone may not be called.
    const Case cases[] = {
        { { at, "24:00", forLength, "1:00", 22, 0 }, startMessage },
        { { at, "7:5", byHand, "", 22, 0 }, startMessage },
        { { at, "9", until, "23:00", 22, 0 }, startMessage },
        { { now, "", forLength, "0", 22, 0 }, forMessage },
        { { now, "", forLength, "abc", 22, 0 }, forMessage },
        { { at, "21:00", until, "24:00", 22, 0 }, untilMessage },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fields.startText) + " / " + c.fields.stopText);
        type (c.fields);
        panel->getSetKey().onClick();
        EXPECT_EQ (panel->getErrorText(), c.message);
        EXPECT_EQ (panel->summaryText(), c.message);
        EXPECT_FALSE (session->recording().isTimerSet());
        EXPECT_EQ (doneCalls, 0);
        for (const char* key :
             { Settings::Keys::timerStartChoice, Settings::Keys::timerStopChoice, Settings::Keys::timerStartAt,
               Settings::Keys::timerForValue, Settings::Keys::timerUntilValue })
            EXPECT_FALSE (settings().containsKey (key)) << key;

        // A new choice takes the message away: the line shows the preview again.
        panel->getStopKey (c.fields.stop).onClick();
        EXPECT_TRUE (panel->getErrorText().isEmpty());
        EXPECT_EQ (panel->summaryText(), panel->previewText());
    }

    // So does typing into a field.
    type ({ at, "24:00", forLength, "1:00", 22, 0 });
    panel->getSetKey().onClick();
    ASSERT_EQ (panel->getErrorText(), startMessage);
    // setText was told not to notify, so onTextChange is called by hand to act as typing.
    panel->getStartField().setText ("21:3", false);
    panel->getStartField().onTextChange();
    EXPECT_TRUE (panel->getErrorText().isEmpty());
}

TEST_F (TimerPanelTest, ARefusalIsPaintedInTheErrorColour)
{
    const auto redPixelsUnderTheFields = [this]
    {
        // A scale-1 snapshot of the whole panel, with its children painted in.
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        int count = 0;
        // The band under the fields, y 134..155 and x 16..403, is scanned for strongly red pixels.
        for (int y = 134; y < 156; ++y)
            for (int x = 16; x < 404; ++x)
            {
                const auto colour = image.getPixelAt (x, y);
                count += colour.getRed() > 200 && colour.getGreen() < 150 && colour.getBlue() < 150 ? 1 : 0;
            }
        return count;
    };
    type ({ now, "", forLength, "abc", 22, 0 });
    EXPECT_EQ (redPixelsUnderTheFields(), 0) << "a preview that cannot be made yet is no refusal";
    panel->getSetKey().onClick();
    // Once SET refuses abc, the same line is painted red: more than 20 pixels in that band.
    EXPECT_GT (redPixelsUnderTheFields(), 20);
}

TEST_F (TimerPanelTest, TurnItOffIsOnlyForASetTimer)
{
    // A fresh panel with nothing stored has no timer to turn off.
    open();
    EXPECT_FALSE (panel->getOffKey().isEnabled());

    panel->getSetKey().onClick(); // AT 21:00 FOR 1:00, the first time
    ASSERT_TRUE (session->recording().isTimerSet());
    // At 22:00 the default start of 21:00 has passed, so it is tomorrow.
    EXPECT_EQ (session->recording().timerDescription(), "TIMER: REC at 21:00 tomorrow, for 1:00:00");
    EXPECT_EQ (doneCalls, 1);

    // The reopened panel sees the set timer and enables TURN IT OFF.
    open();
    ASSERT_TRUE (panel->getOffKey().isEnabled());
    // TURN IT OFF clears the timer, sets the status line, calls onDone and disables itself.
    panel->getOffKey().onClick();
    EXPECT_FALSE (session->recording().isTimerSet());
    EXPECT_EQ (session->recording().timerDescription(), "");
    EXPECT_EQ (session->getStatus(), "The timer is off.");
    EXPECT_EQ (doneCalls, 2);
    EXPECT_FALSE (panel->getOffKey().isEnabled());
}

TEST_F (TimerPanelTest, AFreshPanelAndStoredChoices)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, juce::String>> stored;
        int start, stop;
        const char* startText;
        const char* stopText;
    };
    // With nothing stored the panel shows AT 21:00 FOR 1:00. A length under the older
    // timerStopValue key is still read, a stored start choice of −4 lands on NOW and a stop choice
    // of 9 on UNTIL, and stored texts that do not read fall back to 1:00 and 23:00.
    const Case cases[] = {
        { "nothing stored", {}, at, forLength, "21:00", "1:00" },
        { "the length kept under its old name",
          { { Settings::Keys::timerStopValue, "0:30" } },
          at,
          forLength,
          "21:00",
          "0:30" },
        { "choices out of range",
          { { Settings::Keys::timerStartChoice, "-4" },
            { Settings::Keys::timerStopChoice, "9" },
            { Settings::Keys::timerUntilValue, "6:45" } },
          now,
          until,
          "21:00",
          "6:45" },
        { "a stored length that does not read",
          { { Settings::Keys::timerForValue, "0" } },
          at,
          forLength,
          "21:00",
          "1:00" },
        { "a stored stop time that does not read",
          { { Settings::Keys::timerStopChoice, "2" }, { Settings::Keys::timerUntilValue, "noon" } },
          at,
          until,
          "21:00",
          "23:00" },
        { "by hand",
          { { Settings::Keys::timerStopChoice, "0" }, { Settings::Keys::timerStartAt, "7:15" } },
          at,
          byHand,
          "7:15",
          "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All six keys are removed first, so no case sees what an earlier one stored.
        for (const char* key :
             { Settings::Keys::timerStartChoice, Settings::Keys::timerStopChoice, Settings::Keys::timerStartAt,
               Settings::Keys::timerStopValue, Settings::Keys::timerForValue, Settings::Keys::timerUntilValue })
            settings().remove (key);
        for (const auto& [key, value] : c.stored)
            settings().setString (key, value);
        // The panel is built after the keys are written, so it reads them.
        open();
        EXPECT_EQ (panel->getStartChoice(), c.start);
        EXPECT_EQ (panel->getStopChoice(), c.stop);
        // Exactly one key of each group is on.
        for (int i = 0; i < TimerPanel::numStartChoices; ++i)
            EXPECT_EQ (panel->getStartKey (i).isOn(), i == c.start) << "start key " << i;
        for (int i = 0; i < TimerPanel::numStopChoices; ++i)
            EXPECT_EQ (panel->getStopKey (i).isOn(), i == c.stop) << "stop key " << i;
        EXPECT_EQ (panel->getStartField().getText(), c.startText);
        EXPECT_EQ (panel->getStopField().getText(), c.stopText);
        EXPECT_EQ (panel->getStartField().isEnabled(), c.start == at);
        EXPECT_EQ (panel->getStopField().isEnabled(), c.stop != byHand);
    }
}

TEST_F (TimerPanelTest, TheStopFieldKeepsTheTextOfEachChoice)
{
    struct Step
    {
        int choose;
        const char* shown; // the field once chosen
        const char* typed; // then typed into it (nullptr: left alone)
    };
    // Each choice keeps its own text: 22:15 under UNTIL and 45 under FOR come back after other
    // choices. Text that does not read, 0 and noon, is replaced by the default 1:00 or 23:00 when
    // its choice is left and chosen again.
    const Step steps[] = {
        { until, "23:00", "22:15" },      { forLength, "1:00", "45" }, { byHand, "", nullptr },
        { until, "22:15", nullptr },      { forLength, "45", "0" },    { until, "22:15", "noon" },
        { forLength, "1:00", "2:05:30" }, { until, "23:00", nullptr }, { forLength, "2:05:30", nullptr },
    };
    open();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.choose) + " " + step.shown);
        panel->getStopKey (step.choose).onClick();
        EXPECT_EQ (panel->getStopChoice(), step.choose);
        EXPECT_EQ (panel->getStopField().getText(), step.shown);
        EXPECT_EQ (panel->getStopField().isEnabled(), step.choose != byHand);
        if (step.typed != nullptr)
            panel->getStopField().setText (step.typed, false);
    }

    // NOW leaves the start field alone and switches it off; AT brings it back.
    panel->getStartField().setText ("6:30", false);
    panel->getStartKey (now).onClick();
    EXPECT_TRUE (panel->getStartKey (now).isOn());
    EXPECT_FALSE (panel->getStartKey (at).isOn());
    EXPECT_FALSE (panel->getStartField().isEnabled());
    panel->getStartKey (at).onClick();
    EXPECT_TRUE (panel->getStartField().isEnabled());
    EXPECT_EQ (panel->getStartField().getText(), "6:30");
}

TEST_F (TimerPanelTest, EveryKeyAndFieldIsTitledAndTheStopFieldSaysWhatItHolds)
{
    open();
    juce::StringArray titles;
    // Titles of every key and of the start field, gathered to check that none is empty and none
    // repeats.
    for (int i = 0; i < TimerPanel::numStartChoices; ++i)
        titles.add (panel->getStartKey (i).getTitle());
    for (int i = 0; i < TimerPanel::numStopChoices; ++i)
        titles.add (panel->getStopKey (i).getTitle());
    titles.add (panel->getSetKey().getTitle());
    titles.add (panel->getOffKey().getTitle());
    titles.add (panel->getStartField().getTitle());
    for (const auto& title : titles)
        EXPECT_TRUE (title.isNotEmpty());
    auto distinct = titles;
    // false makes the comparison case-sensitive.
    distinct.removeDuplicates (false);
    EXPECT_EQ (distinct.size(), titles.size()) << titles.joinIntoString (" | ").toStdString();
    EXPECT_TRUE (panel->getStartField().getTitle().containsIgnoreCase ("start"));

    // The stop field's title follows what it holds.
    juce::StringArray stopTitles;
    // Under by hand the stop field is disabled but still titled, and the three titles must differ.
    for (int choice : { forLength, until, byHand })
    {
        panel->getStopKey (choice).onClick();
        stopTitles.add (panel->getStopField().getTitle());
    }
    EXPECT_TRUE (stopTitles[0].containsIgnoreCase ("how long")) << stopTitles[0];
    EXPECT_TRUE (stopTitles[1].containsIgnoreCase ("time to stop")) << stopTitles[1];
    stopTitles.removeDuplicates (false);
    EXPECT_EQ (stopTitles.size(), 3);

    // The choice keys read as toggles, on or off.
    for (int choice : { byHand, forLength })
    {
        const auto handler = panel->getStopKey (choice).createAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
        ASSERT_NE (handler->getValueInterface(), nullptr);
        // The last choice clicked above was by hand, so its key is on and FOR is off.
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), choice == byHand ? "On" : "Off");
        EXPECT_EQ (handler->getTitle(), panel->getStopKey (choice).getTitle());
    }
}

TEST_F (TimerPanelTest, TheFieldsArePaintedAsTheDisplayIs)
{
    open();
    EXPECT_EQ (panel->getWidth(), TimerPanel::panelWidth);
    EXPECT_EQ (panel->getHeight(), TimerPanel::panelHeight);
    // Fixed bounds in panel coordinates; the pixels below sample points just inside each field's
    // left edge.
    EXPECT_EQ (panel->getStartField().getBounds(), juce::Rectangle<int> (226, 46, 90, 28));
    EXPECT_EQ (panel->getStopField().getBounds(), juce::Rectangle<int> (326, 96, 80, 28));
    // Inside each field, left of its centred text: the dark glass.
    expectColourNear (pixel (*panel, { 232.0f, 60.0f }, 1.0f), juce::Colour (0xFF0E0D0C));
    expectColourNear (pixel (*panel, { 331.0f, 110.0f }, 1.0f), juce::Colour (0xFF0E0D0C));
}

//==============================================================================
// The deck's TIMER key

TEST_F (TimerPanelTest, TheTimerKeyIsLitAndTellsTheTimerWhileOneIsSet)
{
    const juce::String idleTip ("Record at a set time, and stop at a set time or after so long");
    // Both deck layouts must handle the TIMER key the same way.
    for (bool advanced : { false, true })
    {
        SCOPED_TRACE (advanced ? "advanced" : "simple");
        std::unique_ptr<DeckBase> deck;
        if (advanced)
            deck = std::make_unique<AdvancedDeck> (*session);
        else
            deck = std::make_unique<SimpleDeck> (*session);
        auto& key = deck->smallKey (DeckBase::timerKey);
        // A screen reader hears a key with a state from the start.
        const auto handler = key.createAccessibilityHandler();
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
        EXPECT_EQ (handler->getTitle(), "TIMER");
        // tick brings the key up to date with the session; the handler made before it still
        // answers afterwards.
        deck->tick();
        EXPECT_TRUE (key.isVisible());
        EXPECT_FALSE (key.getBounds().isEmpty());
        EXPECT_FALSE (key.isOn());
        EXPECT_EQ (key.getTooltip(), idleTip);

        TimerRequest request;
        request.on = true;
        request.startMillis = juneTenthAt (23, 15);
        // 1800 seconds reads as 30:00; a start later the same day names no day.
        request.durationSeconds = 1800.0;
        session->recording().setTimer (request);
        deck->tick();
        EXPECT_TRUE (key.isOn());
        EXPECT_EQ (key.getTooltip(), "TIMER: REC at 23:15, for 30:00");
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "On");
        // The help a screen reader hears is the key's tooltip.
        EXPECT_EQ (handler->getHelp(), key.getTooltip());

        // Seen from the day before, the same timer is tomorrow's.
        wall = juneTenthAt (22, 0) - 24 * 3600 * 1000LL;
        deck->tick();
        EXPECT_EQ (key.getTooltip(), "TIMER: REC at 23:15 tomorrow, for 30:00");

        session->recording().setTimer ({});
        deck->tick();
        EXPECT_FALSE (key.isOn());
        EXPECT_EQ (key.getTooltip(), idleTip);
        // wall goes back to 22:00, or the next deck would start a day early.
        wall = juneTenthAt (22, 0);
    }
}

} // namespace lorikeet::ui
