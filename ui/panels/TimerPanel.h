#pragma once

#include <array>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/SmallKey.h"

namespace lorikeet::ui
{

/** The timer panel: when REC starts (NOW, or AT a clock time) and when it
    stops (UNTIL STOP, FOR a length, or UNTIL a clock time), with a line that
    says what the timer will do, SET THE TIMER and TURN IT OFF. The fields
    are kept in the settings when the timer is set; the timer itself lives in
    the session. Message thread only. */
class TimerPanel
    : public juce::Component
    , private juce::Timer
{
public:
    static constexpr int panelWidth = 420, panelHeight = 236;

    enum StartChoice
    {
        startNow = 0,
        startAt,
        numStartChoices
    };

    enum StopChoice
    {
        untilStop = 0,
        stopFor,
        stopUntil,
        numStopChoices
    };

    explicit TimerPanel (Session& session);
    ~TimerPanel() override;

    /** Called after the timer was set or turned off; the owner closes the box
        here, which may delete the panel. */
    std::function<void()> onDone;

    /** The wall clock the panel reads, in ms since the epoch (tests set their own). */
    std::function<juce::int64()> clock;

    int getStartChoice() const noexcept { return startChoice; }
    int getStopChoice() const noexcept { return stopChoice; }
    /** Lights NOW or AT; the start field is only for AT. */
    void chooseStart (int choice);
    /** Lights UNTIL STOP, FOR or UNTIL, keeping the field's text for the
        choice it leaves and showing the one kept for the new choice. */
    void chooseStop (int choice);

    /** SET THE TIMER: the fields to the session and the settings, then onDone;
        on a field that does not read, only its message. */
    void setTheTimer();
    /** TURN IT OFF: the session's timer off, then onDone. */
    void turnItOff();

    /** The message of the last SET THE TIMER that failed; empty when none. */
    const juce::String& getErrorText() const noexcept { return errorText; }
    /** What the timer would do as the fields stand now, or what to fix. */
    juce::String previewText() const;
    /** The line under the fields: the error text, else the preview. */
    juce::String summaryText() const;

    SmallKey& getStartKey (int choice) noexcept { return startKeys[(size_t) choice]; }
    SmallKey& getStopKey (int choice) noexcept { return stopKeys[(size_t) choice]; }
    SmallKey& getSetKey() noexcept { return setKey; }
    SmallKey& getOffKey() noexcept { return offKey; }
    juce::TextEditor& getStartField() noexcept { return startField; }
    juce::TextEditor& getStopField() noexcept { return stopField; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    /** What the fields ask for: the start, and the length (0 = until STOP). */
    struct Plan
    {
        juce::Time start;
        double seconds = 0.0;
        juce::String error; // empty when the fields read
    };
    Plan readFields() const;
    juce::Time now() const;
    void fieldEdited();
    void refreshSummary();
    void refreshOffKey();
    /** Once a second: the preview follows the clock, TURN IT OFF the session. */
    void timerCallback() override;

    Session& session;
    int startChoice = startAt, stopChoice = stopFor;
    juce::String forText, untilText; // kept while the other stop choice is shown
    juce::String errorText, shownSummary;

    std::array<SmallKey, numStartChoices> startKeys { { SmallKey ("NOW"), SmallKey ("AT") } };
    std::array<SmallKey, numStopChoices> stopKeys { { SmallKey ("UNTIL STOP"), SmallKey ("FOR"), SmallKey ("UNTIL") } };
    juce::TextEditor startField, stopField;
    SmallKey setKey { "SET THE TIMER" }, offKey { "TURN IT OFF" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimerPanel)
};

} // namespace lorikeet::ui
