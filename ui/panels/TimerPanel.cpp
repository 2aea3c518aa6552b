/*
 * Sets or clears the recorder's timer from a start choice (now, or at a typed clock time) and a
 * stop choice (by hand, after a typed length, or at a typed clock time). The keys pick the
 * choices, the two fields hold the typed texts, and readFields turns them into a Plan made of a
 * start time, the seconds to record and any error. The summary line previews that plan and is
 * re-read on every edit and once a second. SET either shows a bad field there, or stores the
 * choices and texts in settings and passes a request to the session's recording. OFF clears a
 * timer that is set, and both keys call onDone after acting.
 */
#include "ui/panels/TimerPanel.h"

#include "record/RecordTimer.h"
#include "ui/TapeLookAndFeel.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/panels/PanelLook.h"

namespace lorikeet::ui
{

namespace
{
constexpr int margin = 16;
constexpr int startRowY = 46, stopRowY = 96, rowHeight = 28, labelWidth = 70;
constexpr int summaryY = 134, summaryHeight = 22, keysY = 166, keysHeight = 32, footerY = 206, footerHeight = 20;

// The key rectangles are indexed by choice number, one per key in the order the keys are made.
const juce::Rectangle<int> startKeyBounds[] = { { 90, startRowY, 70, rowHeight }, { 166, startRowY, 52, rowHeight } };
const juce::Rectangle<int> stopKeyBounds[] = { { 90, stopRowY, 100, rowHeight },
                                               { 196, stopRowY, 52, rowHeight },
                                               { 254, stopRowY, 64, rowHeight } };
const juce::Rectangle<int> startFieldBounds { 226, startRowY, 90, rowHeight };
const juce::Rectangle<int> stopFieldBounds { 326, stopRowY, 80, rowHeight };
const juce::Rectangle<int> setKeyBounds { 90, keysY, 170, keysHeight };
const juce::Rectangle<int> offKeyBounds { 268, keysY, 138, keysHeight };

const char* const defaultStartAt = "21:00";
const char* const defaultFor = "1:00";
const char* const defaultUntil = "23:00";

const char* const startMessage = "Type the time to start as 21:30.";
const char* const forMessage = "Type how long as 1:30 (an hour and a half) or 45 (minutes).";
const char* const untilMessage = "Type the time to stop as 23:00.";
const char* const footer = "Keep Lorikeet open. The computer is kept awake until it is done.";

const juce::Colour fieldBackground (TapeLookAndFeel::entryField);

// Titles for screen readers, which would spell out the keys' capitals.
const char* const startTitles[] = { "Start recording now", "Start recording at a set time" };
const char* const stopTitles[] = { "Stop recording by hand, with STOP", "Stop recording after a set length",
                                   "Stop recording at a set time" };
const char* const startTips[] = { "REC as soon as the timer is set",
                                  "REC at the time typed here: today, or tomorrow when that time has gone by" };
const char* const stopTips[] = { "Record until STOP is pressed",
                                 "Record for so long: 1:30 is an hour and a half, 45 "
                                 "is 45 minutes",
                                 "Stop at the time typed here" };
// The stop field's screen-reader title follows the stop choice and is indexed the same way as
// stopTitles.
const char* const stopFieldTitles[] = { "Time or length to stop at (not used: STOP stops it)",
                                        "How long to record, as 1:30 or 45 (minutes)",
                                        "Time to stop recording, as 23:00" };

// A length that parses to zero seconds or less fails here just as text that does not parse, the
// same rule readFields applies.
bool forTextReads (const juce::String& text)
{
    const auto seconds = parseDuration (text);
    return seconds.has_value() && *seconds > 0.0;
}

// Compares calendar dates in local time, so the preview can say today or tomorrow.
bool sameDay (juce::Time a, juce::Time b)
{
    return a.getYear() == b.getYear() && a.getMonth() == b.getMonth() && a.getDayOfMonth() == b.getDayOfMonth();
}

void styleField (juce::TextEditor& field, const juce::String& title)
{
    const auto& skin = SkinList::shared().current();
    field.setTitle (title);
    field.setFont (Fonts::mono (16.0f));
    field.setJustification (juce::Justification::centred);
    field.setIndents (4, 0);
    field.setColour (juce::TextEditor::backgroundColourId, fieldBackground);
    field.setColour (juce::TextEditor::textColourId, Inks::of (skin)[Inks::fieldFigure]);
    field.setColour (juce::TextEditor::outlineColourId, skin[Skin::wave].withAlpha (0.35f));
    field.setColour (juce::TextEditor::focusedOutlineColourId, skin[Skin::wave]);
    field.setColour (juce::TextEditor::highlightColourId, skin[Skin::wave].withAlpha (0.35f));
    // Focusing a field selects all its text, so typing replaces the time instead of adding to it.
    field.setSelectAllWhenFocused (true);
}
} // namespace

TimerPanel::TimerPanel (Session& s) : session (s)
{
    setTitle ("Timer");
    // now() reads the time through this member.
    clock = [] { return juce::Time::currentTimeMillis(); };

    const auto& settings = session.getSettings();
    // Stored choices are clamped into range, so even a bad setting picks a real key.
    startChoice = settings.getIntClamped (Settings::Keys::timerStartChoice, Settings::Defaults::timerStartChoice, 0,
                                          numStartChoices - 1);
    stopChoice = settings.getIntClamped (Settings::Keys::timerStopChoice, Settings::Defaults::timerStopChoice, 0,
                                         numStopChoices - 1);
    // An empty stored length falls back to "1:00"; the until text takes "23:00" as getString's
    // default.
    forText = settings.timerForValue();
    if (forText.isEmpty())
        forText = defaultFor;
    untilText = settings.getString (Settings::Keys::timerUntilValue, defaultUntil);

    for (int i = 0; i < numStartChoices; ++i)
    {
        auto& key = startKeys[(size_t) i];
        key.setTitle (startTitles[i]);
        key.setTooltip (startTips[i]);
        key.onClick = [this, i] { chooseStart (i); };
        addAndMakeVisible (key);
    }
    for (int i = 0; i < numStopChoices; ++i)
    {
        auto& key = stopKeys[(size_t) i];
        key.setTitle (stopTitles[i]);
        key.setTooltip (stopTips[i]);
        key.onClick = [this, i] { chooseStop (i); };
        addAndMakeVisible (key);
    }

    styleField (startField, "Time to start recording, as 21:30");
    startField.setTooltip ("The time to start, as 21:30 (24-hour clock)");
    // The stop field's text is filled in by chooseStop below, not here.
    styleField (stopField, stopFieldTitles[stopChoice]);
    // The texts go in before the callbacks: filling the fields clears nothing.
    startField.setText (settings.getString (Settings::Keys::timerStartAt, defaultStartAt), false);
    for (auto* field : { &startField, &stopField })
    {
        // An edit in either field clears a shown error, and Return in either sets the timer just
        // as SET does.
        field->onTextChange = [this] { fieldEdited(); };
        field->onReturnKey = [this] { setTheTimer(); };
        addAndMakeVisible (field);
    }

    setKey.setTitle ("Set the timer");
    setKey.setTooltip ("REC presses itself at the time set here, and STOP when it is done");
    setKey.onClick = [this] { setTheTimer(); };
    addAndMakeVisible (setKey);
    offKey.setTitle ("Turn the timer off");
    offKey.setTooltip ("The timer is turned off: nothing is recorded");
    offKey.onClick = [this] { turnItOff(); };
    addAndMakeVisible (offKey);

    chooseStart (startChoice);
    // chooseStop saves the field's text into forText or untilText for the choice it leaves; if
    // stopChoice were still the stored choice, the still-empty field would overwrite the stored
    // length or time.
    const int stop = stopChoice;
    stopChoice = untilStop; // nothing typed to keep yet
    chooseStop (stop);
    refreshOffKey();

    setSize (panelWidth, panelHeight);
    // Ticks every second: "now", today and tomorrow in the preview move with the clock, and the
    // recorder's timer can change while the panel is open, which the OFF key follows.
    startTimer (1000);
}

TimerPanel::~TimerPanel()
{
    stopTimer();
}

juce::Time TimerPanel::now() const
{
    return juce::Time (clock());
}

//==============================================================================
// The choices

void TimerPanel::chooseStart (int choice)
{
    // A choice out of range is ignored and changes nothing.
    if (choice < 0 || choice >= numStartChoices)
        return;
    startChoice = choice;
    for (int i = 0; i < numStartChoices; ++i)
        startKeys[(size_t) i].setOn (i == choice);
    // The start field is used only for a set time; otherwise it is disabled and dimmed to 45%.
    const bool at = choice == startAt;
    startField.setEnabled (at);
    startField.setAlpha (at ? 1.0f : 0.45f);
    // A new choice clears the error from a failed SET, so the summary shows the fresh preview.
    errorText.clear();
    refreshSummary();
}

void TimerPanel::chooseStop (int choice)
{
    if (choice < 0 || choice >= numStopChoices)
        return;
    // The text typed for the choice it leaves comes back when that choice does.
    if (stopChoice == stopFor)
        forText = stopField.getText();
    else if (stopChoice == stopUntil)
        untilText = stopField.getText();

    stopChoice = choice;
    for (int i = 0; i < numStopChoices; ++i)
        stopKeys[(size_t) i].setOn (i == choice);

    juce::String shown;
    // A kept text that no longer reads falls back to the default; stopping by hand leaves the
    // field empty.
    if (choice == stopFor)
        shown = forTextReads (forText) ? forText : juce::String (defaultFor);
    else if (choice == stopUntil)
        shown = parseClockTime (untilText).has_value() ? untilText : juce::String (defaultUntil);
    stopField.setText (shown, false);
    stopField.setTitle (stopFieldTitles[choice]);
    // No tooltip when stopping by hand, since the field is then disabled.
    stopField.setTooltip (choice == untilStop ? juce::String() : juce::String (stopTips[choice]));
    stopField.setEnabled (choice != untilStop);
    stopField.setAlpha (choice != untilStop ? 1.0f : 0.45f);
    errorText.clear();
    refreshSummary();
}

void TimerPanel::fieldEdited()
{
    errorText.clear();
    refreshSummary();
}

//==============================================================================
// What the fields ask for

TimerPanel::Plan TimerPanel::readFields() const
{
    Plan plan;
    const auto present = now();
    // The start defaults to the present, which is what starting now uses; seconds is set only by a
    // stop choice that reads.
    plan.start = present;
    if (startChoice == startAt)
    {
        const auto minutes = parseClockTime (startField.getText());
        if (! minutes.has_value())
        {
            plan.error = startMessage;
            // A bad start time returns at once, so only that error shows, even when the stop field
            // is also wrong.
            return plan;
        }
        plan.start = nextOccurrence (*minutes, present);
    }

    if (stopChoice == stopFor)
    {
        const auto seconds = parseDuration (stopField.getText());
        if (! seconds.has_value() || *seconds <= 0.0)
            plan.error = forMessage;
        else
            plan.seconds = *seconds;
    }
    else if (stopChoice == stopUntil)
    {
        const auto minutes = parseClockTime (stopField.getText());
        if (! minutes.has_value())
            plan.error = untilMessage;
        else
            plan.seconds = (nextOccurrence (*minutes, plan.start) - plan.start).inSeconds();
    }
    return plan;
}

juce::String TimerPanel::previewText() const
{
    const auto plan = readFields();
    // A field that does not read shows its hint in place of the preview.
    if (plan.error.isNotEmpty())
        return plan.error;

    juce::String text ("REC ");
    if (startChoice == startNow)
        text << "now";
    else
        text << "at " << clockText (plan.start) << (sameDay (plan.start, now()) ? " today" : " tomorrow");
    // A plan with no positive length is a stop by hand.
    if (plan.seconds > 0.0)
        text << ", STOP after " << timerLengthText (plan.seconds) << " (at "
             << clockText (plan.start + juce::RelativeTime::seconds (plan.seconds)) << ")";
    else
        text << ", STOP by hand";
    return text;
}

juce::String TimerPanel::summaryText() const
{
    // An error from a failed SET stays until an edit or a new choice clears it; a preview error
    // comes and goes with the fields.
    return errorText.isNotEmpty() ? errorText : previewText();
}

void TimerPanel::refreshSummary()
{
    const auto summary = summaryText();
    // Repaints only the summary strip, and only when its text has changed, so the one-second tick
    // draws nothing when nothing moved.
    if (summary != shownSummary)
    {
        shownSummary = summary;
        repaint (margin, summaryY, getWidth() - 2 * margin, summaryHeight);
    }
}

void TimerPanel::refreshOffKey()
{
    // OFF is enabled only while the recording reports that a timer is set.
    offKey.setEnabled (session.recording().isTimerSet());
}

void TimerPanel::timerCallback()
{
    refreshSummary();
    refreshOffKey();
}

//==============================================================================
// The two keys

void TimerPanel::setTheTimer()
{
    const auto plan = readFields();
    // With a bad field nothing is stored and the timer is left as it was; the message stays in the
    // summary.
    if (plan.error.isNotEmpty())
    {
        errorText = plan.error;
        refreshSummary();
        return;
    }

    auto& settings = session.getSettings();
    // Settings are written only for a plan that read, so the panel reopens with what was last set.
    settings.setInt (Settings::Keys::timerStartChoice, startChoice);
    settings.setInt (Settings::Keys::timerStopChoice, stopChoice);
    settings.setString (Settings::Keys::timerStartAt, startField.getText());
    // Only the current stop choice's text is saved; the other keeps its stored value.
    if (stopChoice == stopFor)
        settings.setString (Settings::Keys::timerForValue, stopField.getText());
    else if (stopChoice == stopUntil)
        settings.setString (Settings::Keys::timerUntilValue, stopField.getText());

    TimerRequest request;
    request.on = true;
    // The start as milliseconds since the epoch, and the length as read from the fields.
    request.startMillis = plan.start.toMilliseconds();
    request.durationSeconds = plan.seconds;
    session.recording().setTimer (request);
    refreshOffKey();
    if (onDone)
        onDone();
}

void TimerPanel::turnItOff()
{
    // With no timer set it returns early, so onDone is not called.
    if (! session.recording().isTimerSet())
        return;
    // A default-constructed request replaces the one that was set.
    session.recording().setTimer (TimerRequest {});
    refreshOffKey();
    if (onDone)
        onDone();
}

//==============================================================================
// Layout and drawing

void TimerPanel::resized()
{
    // Fixed layout: each key and field takes its constant rectangle whatever the panel's size.
    for (int i = 0; i < numStartChoices; ++i)
        startKeys[(size_t) i].setBounds (startKeyBounds[i]);
    for (int i = 0; i < numStopChoices; ++i)
        stopKeys[(size_t) i].setBounds (stopKeyBounds[i]);
    startField.setBounds (startFieldBounds);
    stopField.setBounds (stopFieldBounds);
    setKey.setBounds (setKeyBounds);
    offKey.setBounds (offKeyBounds);
}

void TimerPanel::paint (juce::Graphics& g)
{
    const auto& inks = Inks::of (SkinList::shared().current());
    paintPanelBase (g, getLocalBounds(), "TIMER", margin);

    g.setColour (inks[Inks::bandTextSoft]);
    g.setFont (Fonts::interface (12.0f, true));
    g.drawText ("REC", margin, startRowY, labelWidth, rowHeight, juce::Justification::centredLeft);
    g.drawText ("STOP", margin, stopRowY, labelWidth, rowHeight, juce::Justification::centredLeft);

    // Alarm ink is used only for an error from SET; a preview's hint about a bad field is drawn in
    // the plain text ink.
    g.setColour (inks[errorText.isNotEmpty() ? Inks::bandAlarm : Inks::bandText]);
    g.setFont (Fonts::interface (11.5f));
    // The text is worked out again here from the fields; refreshSummary only decides when to
    // repaint.
    g.drawText (summaryText(), margin, summaryY, getWidth() - 2 * margin, summaryHeight,
                juce::Justification::centredLeft, true);

    g.setColour (inks[Inks::bandTextHint]);
    g.setFont (Fonts::interface (9.0f));
    // The footer is drawn in the hint ink and cut with an ellipsis if it does not fit.
    g.drawText (footer, margin, footerY, getWidth() - 2 * margin, footerHeight, juce::Justification::centredLeft, true);
}

} // namespace lorikeet::ui
