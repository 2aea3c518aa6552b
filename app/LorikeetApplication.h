#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "ui/TapeLookAndFeel.h"

namespace lorikeet
{

class LorikeetApplication : public juce::JUCEApplication
{
public:
    LorikeetApplication() = default;

    const juce::String getApplicationName() override { return "Lorikeet"; }
    const juce::String getApplicationVersion() override { return "1.4.3"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    MainWindow* getMainWindow() noexcept { return mainWindow.get(); }

    /** After a quit signal, how long the close question may wait for an answer. */
    static constexpr int quitAfterSignalMs = 4000;

private:
    void normalStart (const CommandLine& commandLine);
    void afterDelay (int ms, std::function<void (MainWindow&)> action);

    void quitOnSignal (int count);

    ui::TapeLookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QuitSignals> signals;
};

/** Renders one picture of the interface (no window, no audio). */
[[nodiscard]] bool writeSnapshot (const juce::File& file, float scale, const juce::String& stateName, int skinNumber);
/** The application icon, size x size, in a built-in skin's colours (the
    number clamped to the built-in skins); the window's icon and --icon's. */
juce::Image drawAppIcon (int size, int skinNumber = 0);
/** Draws the application icon as a size x size PNG in a built-in skin's
    colours (the number clamped to the built-in skins). */
[[nodiscard]] bool writeAppIcon (const juce::File& file, int size, int skinNumber = 0);
/** Writes a built-in skin's file (the number clamped to the built-in skins),
    making its folder. */
[[nodiscard]] bool writeSkinFile (const juce::File& file, int skinNumber);

} // namespace lorikeet
