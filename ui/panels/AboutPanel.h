#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/SmallKey.h"
#include "update/LatestAnswer.h"

namespace lorikeet::ui
{

/** What Lorikeet is, where it keeps the recordings and what it is built
    with; opened from the name badge. OPEN THE TAKES FOLDER makes the folder
    when missing and shows it in the file manager; CHECK FOR UPDATES asks the
    maker's server for the latest version and offers its download page when
    it is newer. The message line says how either went. Message thread only;
    the update check's request runs on a worker of its own that the panel
    does not own (the answer is dropped when the panel has closed by then). */
class AboutPanel : public juce::Component
{
public:
    static constexpr int panelWidth = 440, panelHeight = 282;

    /** Shows a folder or a web page, then calls back with an error line
        (empty when it opened). */
    template <typename Target>
    using Opener = std::function<void (const Target&, std::function<void (const juce::String&)>)>;

    /** `openFolder` shows a folder in the file manager. */
    AboutPanel (Opener<juce::File> openFolder);

    /** Opens a web page in the browser (the download page, the release notes). */
    Opener<juce::String> openWebPage;
    /** Asks the update server for the latest version (on the worker; by
        default the maker's server) and returns the problem, empty when the
        answer was read. */
    std::function<juce::String (update::LatestAnswer&)> fetchLatest;
    /** Shows the box that offers a newer version and calls back with the
        button pressed: 1 the first, 2 the second, 0 closed without either.
        By default an alert window over the panel. */
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showBox;

    /** The texts painted, for tests and screen readers. */
    static juce::String versionLine();
    static juce::String keptInLine();
    static juce::String creditsText();

    static constexpr const char* asking = "Asking the site...";
    static constexpr const char* checkTooltip =
        "Asks Fernhollow's site what the latest version is - the one time Lorikeet connects to the internet, and only "
        "when you press this. Nothing about you is sent.";

    /** Disables CHECK FOR UPDATES, says it is asking, and runs fetchLatest on
        a worker; its answer comes back here on the message thread. */
    void checkForUpdates();

    /** The box that offers `answer`'s newer version. */
    static juce::MessageBoxOptions newVersionBox (const update::LatestAnswer& answer, juce::Component* over);

    /** Shows a line under the texts: a problem in red, news in cream. */
    void setMessage (const juce::String& text, bool isProblem = true);
    const juce::String& getMessage() const noexcept { return message; }
    SmallKey& openTakesKey() noexcept { return openTakes; }
    SmallKey& checkUpdatesKey() noexcept { return checkUpdates; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void showAnswer (const juce::String& problem, const update::LatestAnswer& answer);
    void reportOpened (const juce::String& error);

    SmallKey openTakes { "OPEN THE TAKES FOLDER" };
    SmallKey checkUpdates { "CHECK FOR UPDATES" };
    juce::String message;
    bool messageIsProblem = true;
    Opener<juce::File> opener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};

} // namespace lorikeet::ui
