#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/SmallKey.h"

namespace lorikeet::ui
{

/** What Lorikeet is, where it keeps the recordings and what it is built
    with; opened from the name badge. OPEN THE TAKES FOLDER makes the folder
    when missing and shows it in the file manager; the message line says
    when that fails. Message thread only. */
class AboutPanel : public juce::Component
{
public:
    static constexpr int panelWidth = 440, panelHeight = 282;

    /** `openFolder` shows a folder in the file manager and calls back with an
        error line (empty when it opened). */
    AboutPanel (std::function<void (const juce::File&, std::function<void (const juce::String&)>)> openFolder);

    /** The texts painted, for tests and screen readers. */
    static juce::String versionLine();
    static juce::String keptInLine();
    static juce::String creditsText();

    void setMessage (const juce::String& text);
    const juce::String& getMessage() const noexcept { return message; }
    SmallKey& openTakesKey() noexcept { return openTakes; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    SmallKey openTakes { "OPEN THE TAKES FOLDER" };
    juce::String message;
    std::function<void (const juce::File&, std::function<void (const juce::String&)>)> opener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};

} // namespace lorikeet::ui
