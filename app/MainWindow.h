#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/Desk.h"

namespace lorikeet
{

/** The one window: owns the session and shows the desk. */
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (const juce::File& settingsFile, bool qaMode);
    ~MainWindow() override;

    void closeButtonPressed() override;
    int getDesktopWindowStyleFlags() const override;
    /** Gives each new desktop window the application icon and the title. */
    void parentHierarchyChanged() override;
    /** Active again: the deck's face takes the keyboard when nothing in the window has it. */
    void activeWindowStatusChanged() override;
    /** A key that reached the window itself is the deck's. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** The title, every character of it in the window manager's title bar. */
    void setName (const juce::String& newName) override;

    void fitWindowToContent (int width, int height, bool centre);

    Session& getSession() noexcept { return session; }
    ui::Desk* getDesk() noexcept { return desk; }
    bool isQaMode() const noexcept { return qaMode; }

    /** The size the window's icon is drawn at. */
    static constexpr int iconSize = 128;

private:
    Session session;
    const bool qaMode;
    const juce::Image icon;
    int baseWidth = 1200, baseHeight = 780;
    ui::Desk* desk = nullptr; // owned as the content component

    void showWholeTitle();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

/** Puts the playback check's tape on the deck and plays it. */
void startPlaybackCheck (MainWindow& window);

} // namespace lorikeet
