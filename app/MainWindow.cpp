#include "app/MainWindow.h"

#include "app/LorikeetApplication.h"
#include "app/PlaybackCheck.h"
#include "app/WindowFit.h"
#include "platform/desktop/WindowTitle.h"
#include "ui/TapeLookAndFeel.h"

namespace lorikeet
{

MainWindow::MainWindow (const juce::File& settingsFile, bool qa)
    : juce::DocumentWindow ("Lorikeet by Fernhollow", ui::TapeLookAndFeel::windowColour(),
                            juce::DocumentWindow::allButtons, true),
      session (true, settingsFile, nullptr, std::make_unique<AudioOutput>()),
      qaMode (qa),
      icon (drawAppIcon (iconSize))
{
    setIcon (icon);
    setUsingNativeTitleBar (true);

    auto* content = new ui::Desk (session, ! qaMode);
    desk = content;
    setContentOwned (content, true);

    setResizable (true, false);
    setResizeLimits (840, 520, 6000, 4000);
    fitWindowToContent (content->naturalWidth(), content->naturalHeight(), true);

    desk->onTitleChange = [this] (const juce::String& title) { setName (title); };
    desk->onDeckSizeChanged = [this] (int w, int h) { fitWindowToContent (w, h, false); };

    if (qaMode)
        addToDesktop (getDesktopWindowStyleFlags()); // again, now that the flags ignore key presses
    setVisible (true);
    if (! qaMode)
        desk->face().grabKeyboardFocus();
}

int MainWindow::getDesktopWindowStyleFlags() const
{
    auto styleFlags = juce::DocumentWindow::getDesktopWindowStyleFlags();
    if (qaMode)
        styleFlags |= juce::ComponentPeer::windowIgnoresKeyPresses;
    return styleFlags;
}

void MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    // Called whenever the desktop window is made anew (a change of title bar
    // or style). The title bar's icon is the document window's; the one the
    // window manager shows (task bar, switcher) is the desktop window's own.
    if (auto* peer = getPeer())
        peer->setIcon (icon);
    showWholeTitle();
}

void MainWindow::setName (const juce::String& newName)
{
    juce::DocumentWindow::setName (newName);
    showWholeTitle();
}

// The framework hands the title to the X server converted through the C
// library's locale, which (in the "C" locale a program starts in) drops
// characters such as the en dash; window managers show the UTF-8 title
// written here instead.
void MainWindow::showWholeTitle()
{
    if (auto* peer = getPeer())
        WindowTitle::set (peer->getNativeHandle(), getName());
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    if (desk != nullptr && ! qaMode && isActiveWindow())
        desk->keepKeysOnFace();
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    if (desk != nullptr && ! qaMode && desk->face().isShowing())
    {
        // The framework hands the keyboard to the window first and tells the
        // desk later: a key pressed in between (the first Tab right after
        // start) finds the window itself focused. The face takes it now.
        desk->keepKeysOnFace();
        return desk->face().keyPressed (key);
    }
    return juce::DocumentWindow::keyPressed (key);
}

MainWindow::~MainWindow()
{
    clearContentComponent();
    desk = nullptr;
}

void MainWindow::closeButtonPressed()
{
    if (desk == nullptr)
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
        return;
    }
    desk->requestQuit ([] { juce::JUCEApplication::quit(); });
}

void MainWindow::fitWindowToContent (int width, int height, bool centre)
{
    int usableW = width, usableH = height + 40;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
    {
        usableW = display->userArea.getWidth();
        usableH = display->userArea.getHeight();
    }
    else if (auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        usableW = primary->userArea.getWidth();
        usableH = primary->userArea.getHeight();
    }

    const auto fit =
        WindowFit::compute (getWidth(), getHeight(), baseWidth, baseHeight, width, height, centre, usableW, usableH);
    baseWidth = width;
    baseHeight = height;
    if (centre)
        centreWithSize (fit.width, fit.height);
    else
        setSize (fit.width, fit.height);
}

void startPlaybackCheck (MainWindow& window)
{
    auto& session = window.getSession();
    const bool advanced = session.getMode() == Session::Mode::advanced;
    session.replaceTape (makePlaybackCheckTape (advanced), "Playback check (at -60 dB)", session.getMode());
    session.play();
}

} // namespace lorikeet
