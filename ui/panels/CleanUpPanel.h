#pragma once

#include <array>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/SmallKey.h"

namespace lorikeet::ui
{

/** The clean-up panel: what CLEAN UP takes out of the take, as three rows of
    four choice keys (HUM, CLICKS, HISS), and CLEAN UP THE TAKE to start it.
    Each choice is kept in the settings as soon as it is made, so the panel
    opens with the last choices even when nothing was cleaned. The hiss note
    follows the selection, read back whenever the session changes. Message
    thread only. */
class CleanUpPanel
    : public juce::Component
    , private juce::ChangeListener
{
public:
    static constexpr int panelWidth = 440, panelHeight = 300;
    static constexpr int choicesPerRow = 4;

    enum Row
    {
        hum = 0,
        clicks,
        hiss,
        numRows
    };

    explicit CleanUpPanel (Session& session);
    ~CleanUpPanel() override;

    /** Called after CLEAN UP THE TAKE has gone to the session; the owner
        closes the box here, which may delete the panel. */
    std::function<void()> onDone;

    /** The chosen index (0..3) of a row. */
    int getChoice (Row row) const noexcept { return choices[(size_t) row]; }
    /** Makes `index` the row's choice: kept in the settings at once, and only
        its key lit. */
    void choose (Row row, int index);
    /** What CLEAN UP THE TAKE sends: the hiss range is left for the session
        to fill from the selection. */
    CleanUpSettings chosenSettings() const;
    /** CLEAN UP THE TAKE: the choices to the session, then onDone. */
    void cleanUpTheTake();

    /** The note under HISS, which depends on whether there is a selection. */
    juce::String hissNote() const;

    SmallKey& getChoiceKey (Row row, int index) noexcept { return keys[(size_t) row][(size_t) index]; }
    SmallKey& getCleanUpKey() noexcept { return cleanUpKey; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    juce::Rectangle<int> noteAreaOf (Row row) const;

    Session& session;
    std::array<int, numRows> choices {};
    std::array<std::array<SmallKey, choicesPerRow>, numRows> keys { {
        { SmallKey ("OFF"), SmallKey ("FIND IT"), SmallKey ("50 HZ"), SmallKey ("60 HZ") },
        { SmallKey ("OFF"), SmallKey ("LIGHT"), SmallKey ("MEDIUM"), SmallKey ("HEAVY") },
        { SmallKey ("OFF"), SmallKey ("-6 DB"), SmallKey ("-12 DB"), SmallKey ("-18 DB") },
    } };
    SmallKey cleanUpKey { "CLEAN UP THE TAKE" };
    juce::String shownHissNote;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanUpPanel)
};

} // namespace lorikeet::ui
