/*
 * Draws the About panel: its name and version, where recordings are kept, credits, a message line
 * and two keys. The takes key creates the takes folder and hands it to the opener, and any error
 * it reports comes back into the message line. The update key runs fetchLatest on a background
 * thread and sends the answer through the message thread to showAnswer. showAnswer reports a
 * problem, says the version is current, or shows a box whose keys open the download or notes page.
 * A SafePointer guards every callback that may arrive after the panel is gone.
 */
#include "ui/panels/AboutPanel.h"

#include "settings/Folders.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "update/Background.h"
#include "update/Fetch.h"
#include "update/Version.h"

namespace lorikeet::ui
{

namespace
{
/** Where the texts, the message line and the keys go. */
struct Layout
{
    static constexpr int margin = 20, top = 16, width = AboutPanel::panelWidth - 2 * margin;
    // Keys are 28 high and sit 14 above the bottom. The message line starts 32 above the keys. The
    // credits run from y 114 to 2 pixels above the message line.
    static constexpr int keysY = AboutPanel::panelHeight - 14 - 28, messageY = keysY - 32, creditsY = 114;

    static juce::Rectangle<int> credits() { return { margin, creditsY, width, messageY - 2 - creditsY }; }
    static juce::Rectangle<int> messageLine() { return { margin, messageY, width, 30 }; }
};

juce::String fetchFromTheMaker (update::LatestAnswer& answer)
{
    return update::Fetch::latest (update::Fetch::latestAddress, answer);
}

void showAlert (const juce::MessageBoxOptions& options, std::function<void (int)> pressed)
{
    auto* over = options.getAssociatedComponent();
    auto& look = over != nullptr ? over->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    // Uses the look-and-feel of the component the box is over, else the default one. The two keys
    // take the options' first two button texts.
    std::unique_ptr<juce::AlertWindow> box (
        look.createAlertWindow (options.getTitle(), options.getMessage(), options.getButtonText (0),
                                options.getButtonText (1), {}, options.getIconType(), 2, over));
    // The look-and-feel gives the second key Escape and the result 0, as if
    // the box had been closed: closing it must open nothing, so the second
    // key answers 2 and Escape alone closes.
    for (auto* child : box->getChildren())
        if (auto* key = dynamic_cast<juce::TextButton*> (child); key != nullptr && key->getCommandID() == 0)
        {
            key->clearShortcuts();
            key->setCommandToTrigger (nullptr, 2, false);
        }
    box->setEscapeKeyCancels (true);
    box->enterModalState (true, juce::ModalCallbackFunction::create (std::move (pressed)), true);
    // enterModalState was told to delete the box when it is dismissed, so the pointer is released
    // here instead of deleting the box at scope end.
    box.release();
}
} // namespace

// Starts with the network fetch and the real alert box in fetchLatest and showBox. checkForUpdates
// and showAnswer call them through these members.
AboutPanel::AboutPanel (Opener<juce::File> openFolder)
    : fetchLatest (fetchFromTheMaker),
      showBox (showAlert),
      opener (std::move (openFolder))
{
    setSize (panelWidth, panelHeight);
    setTitle ("About Lorikeet");
    setDescription (versionLine() + ". " + keptInLine().trim() + " " + creditsText());
    openTakes.setTitle ("Open the takes folder");
    openTakes.setTooltip ("Shows the folder where Lorikeet keeps your last recordings");
    addAndMakeVisible (openTakes);
    openTakes.onClick = [this]
    {
        // The createDirectory result is ignored. The folder is created so that it can be opened
        // before any take has been recorded.
        const auto folder = Folders::takesFolder();
        (void) folder.createDirectory();
        if (opener)
            opener (folder,
                    [safe = juce::Component::SafePointer<AboutPanel> (this)] (const juce::String& error)
                    {
                        if (safe != nullptr)
                            safe->setMessage (error);
                    });
    };
    checkUpdates.setTitle ("Check for updates");
    checkUpdates.setTooltip (checkTooltip);
    addAndMakeVisible (checkUpdates);
    checkUpdates.onClick = [this] { checkForUpdates(); };
}

juce::String AboutPanel::versionLine()
{
    return "by Fernhollow  -  version " + juce::String (JUCE_STRINGIFY (LORIKEET_VERSION));
}

juce::String AboutPanel::keptInLine()
{
    return "\nRecordings are kept in " + Folders::takesFolder().getFullPathName();
}

juce::String AboutPanel::creditsText()
{
    return "Built with JUCE (Raw Material Software, GNU GPL 3), LAME for MP3, FFmpeg for AAC and for reading M4A, WMA "
           "and Opus, libFLAC and Ogg Vorbis (Xiph.Org) and, for the update check, libcurl. LAME and FFmpeg are used "
           "under the GNU LGPL, as the system's own shared libraries, which can be replaced. The deck's faces: "
           "Liberation Sans, Lato and Comic Neue under the SIL Open Font License 1.1, DejaVu Sans Mono under the "
           "Bitstream Vera licence (the texts are in ui/look/fonts/LICENSES).";
}

void AboutPanel::checkForUpdates()
{
    if (! checkUpdates.isEnabled())
        return; // already asking
    // The key stays disabled until showAnswer runs on the message thread, so clicks made while
    // asking return early above.
    checkUpdates.setEnabled (false);
    setMessage (asking, false);
    update::Background::run (
        [fetch = fetchLatest, safe = juce::Component::SafePointer<AboutPanel> (this)]
        {
            update::LatestAnswer answer;
            // With no fetch set, the check reports couldNotReach instead of calling nothing.
            const auto problem = fetch ? fetch (answer) : juce::String (update::Problem::couldNotReach);
            // The problem and answer are copied into the message-thread callback. showAnswer runs
            // only if the panel still exists by then.
            juce::MessageManager::callAsync (
                [safe, problem, answer]
                {
                    if (safe != nullptr)
                        safe->showAnswer (problem, answer);
                });
        });
}

// Key 1 reads "Open the download page" only when a download address came back, and key 2 reads
// "What's new" only with a notes address. Otherwise they read OK and Not now, and with no address
// they open nothing.
juce::MessageBoxOptions AboutPanel::newVersionBox (const update::LatestAnswer& answer, juce::Component* over)
{
    const auto ours = update::Version::ofThisProgram();
    auto text = "You have " + ours + ". The download page opens in your browser; Lorikeet itself downloads nothing.";
    if (answer.sha256.isNotEmpty())
        text << "\n\nSHA-256 of the installer: " << answer.sha256;
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::InfoIcon)
        .withTitle ("Lorikeet " + answer.version + " is out")
        .withMessage (text)
        .withButton (answer.downloadUrl.isNotEmpty() ? "Open the download page" : "OK")
        .withButton (answer.releaseNotesUrl.isNotEmpty() ? "What's new" : "Not now")
        .withAssociatedComponent (over);
}

void AboutPanel::showAnswer (const juce::String& problem, const update::LatestAnswer& answer)
{
    checkUpdates.setEnabled (true);
    if (problem.isNotEmpty())
    {
        setMessage (problem);
        return;
    }
    const auto ours = update::Version::ofThisProgram();
    // An answer that is not newer than ours, whether equal or older, is reported as the latest
    // version.
    if (! update::Version::isNewer (answer.version, ours))
    {
        setMessage ("You have the latest version, " + ours + ".", false);
        return;
    }
    setMessage ("Lorikeet " + answer.version + " is out.", false);
    if (! showBox)
        return;
    showBox (newVersionBox (answer, this),
             [open = openWebPage, safe = juce::Component::SafePointer<AboutPanel> (this), download = answer.downloadUrl,
              notes = answer.releaseNotesUrl] (int pressed)
             {
                 // 1 is the first key and 2 the second, which showAlert remapped. 0 is Escape or
                 // closing, which opens no page.
                 const auto& page = pressed == 1 ? download : pressed == 2 ? notes : juce::String();
                 if (page.isEmpty() || ! open)
                     return;
                 open (page,
                       [safe] (const juce::String& error)
                       {
                           if (safe != nullptr)
                               safe->reportOpened (error);
                       });
             });
}

// Only failures are shown. A successful open leaves the "is out" message in place.
void AboutPanel::reportOpened (const juce::String& error)
{
    if (error.isNotEmpty())
        setMessage (error);
}

void AboutPanel::setMessage (const juce::String& text, bool isProblem)
{
    message = text;
    messageIsProblem = isProblem;
    // The text also becomes the help text. A non-empty text is announced to screen readers, and an
    // empty text clears the line silently.
    setHelpText (text);
    if (text.isNotEmpty())
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
    repaint();
}

void AboutPanel::resized()
{
    // The takes key is 204 wide, then comes an 8-pixel gap, and the update key fills the rest of
    // the width.
    openTakes.setBounds (Layout::margin, Layout::keysY, 204, 28);
    checkUpdates.setBounds (Layout::margin + 212, Layout::keysY, Layout::width - 212, 28);
}

void AboutPanel::paint (juce::Graphics& g)
{
    // Inks are taken from the current skin on each paint, so a skin change shows on the next
    // repaint.
    const auto& inks = Inks::of (SkinList::shared().current());
    auto area = getLocalBounds().reduced (Layout::margin, Layout::top);
    g.setColour (inks[Inks::fieldText]);
    g.setFont (Fonts::heavy (30.0f));
    g.drawText ("Lorikeet", area.removeFromTop (36), juce::Justification::centredLeft, false);
    g.setFont (Fonts::interface (12.0f, true));
    g.setColour (inks[Inks::fieldTextSoft]);
    g.drawText (versionLine(), area.removeFromTop (18), juce::Justification::centredLeft, false);
    g.setFont (Fonts::interface (12.0f));
    g.drawFittedText ("Records what your computer plays, as a cassette deck would." + keptInLine(),
                      area.removeFromTop (44), juce::Justification::topLeft, 3);
    g.setColour (inks[Inks::fieldTextHint]);
    g.setFont (Fonts::interface (10.0f));
    // The credits fill a fixed rectangle with up to 8 lines, and 1.0 allows no horizontal
    // squeezing.
    g.drawFittedText (creditsText(), Layout::credits(), juce::Justification::topLeft, 8, 1.0f);
    if (message.isNotEmpty())
    {
        // Problems are drawn in the alarm ink, other messages in the normal text ink.
        g.setColour (inks[messageIsProblem ? Inks::fieldAlarm : Inks::fieldText]);
        g.setFont (Fonts::interface (11.5f, true));
        g.drawFittedText (message, Layout::messageLine(), juce::Justification::centredLeft, 2);
    }
}

} // namespace lorikeet::ui
