/*
 * Runs the program as a JUCE application. initialise reads the command line and sets the shared
 * look and feel. It then either runs one developer tool (snapshot, skin file or icon), which sets
 * the return value to 0 or 1 and quits at once, or starts normally. A normal start needs a
 * display, creates the main window (which owns the session) and the signal watcher, then opens a
 * file, starts the playback check or offers an unfinished take, and schedules the QA actions.
 * Every quit request passes through the main window's close rules, and shutdown tears everything
 * down in a fixed order.
 */
#include "app/LorikeetApplication.h"

#include <iostream>

#include "settings/Folders.h"

namespace lorikeet
{

void LorikeetApplication::initialise (const juce::String&)
{
    const CommandLine commandLine (getCommandLineParameterArray());
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // The picture options are checked only for the tool actions, so a normal start never fails on
    // them.
    const auto action = commandLine.action();
    if (action != CommandLine::Action::normalStart)
        if (const auto problem = commandLine.pictureOptionsProblem(); problem.isNotEmpty())
        {
            // On a problem the message goes to standard error and the return value is 1. The early
            // return keeps the switch below from running any tool.
            std::cerr << "Lorikeet: " << problem << std::endl;
            setApplicationReturnValue (1);
            quit();
            return;
        }

    switch (action)
    {
        case CommandLine::Action::snapshot:
            // A relative name is resolved against the working directory, so "--snapshot shot.png"
            // writes shot.png in the folder the program was started from.
            setApplicationReturnValue (
                writeSnapshot (
                    juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.valueOf ("--snapshot")),
                    commandLine.scale(), commandLine.stateName(), commandLine.skinNumber())
                    ? 0
                    : 1);
            // The tools never create a window, so the application quits as soon as the file is
            // written or has failed.
            quit();
            return;

        case CommandLine::Action::writeSkin:
            setApplicationReturnValue (writeSkinFile (juce::File::getCurrentWorkingDirectory().getChildFile (
                                                          commandLine.valueOf ("--write-skin")),
                                                      commandLine.skinNumber())
                                           ? 0
                                           : 1);
            quit();
            return;

        case CommandLine::Action::icon:
            setApplicationReturnValue (
                writeAppIcon (juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.valueOf ("--icon")),
                              commandLine.iconSize(), commandLine.skinNumber())
                    ? 0
                    : 1);
            quit();
            return;

        case CommandLine::Action::normalStart: normalStart (commandLine); return;
    }
}

void LorikeetApplication::normalStart (const CommandLine& commandLine)
{
    // Without a primary display no window can be shown, so the program reports this and exits with
    // 1 instead of creating one.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "Lorikeet needs a display to show its window, and none was found. "
                     "Start it from a desktop session (or under xvfb-run)."
                  << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // The window is created before the signal watcher, so a signal arriving right after start
    // already finds a window to close.
    mainWindow = std::make_unique<MainWindow> (commandLine.settingsFile(), commandLine.qaMode());
    signals = std::make_unique<QuitSignals> ([this] (int count) { quitOnSignal (count); });

    const auto file = commandLine.fileArgument();
    // A file argument wins over --qa-play and over the unfinished-take offer; only one of the
    // three happens.
    if (file != juce::File())
    {
        // Tape files are opened as a tape, and any other file is loaded.
        if (CommandLine::isTapeFile (file))
            mainWindow->getSession().openTape (file);
        else
            mainWindow->getSession().loadFile (file);
    }
    else if (commandLine.has ("--qa-play"))
    {
        startPlaybackCheck (*mainWindow);
    }
    else
    {
        // A take the last run was still recording when it ended.
        mainWindow->getSession().offerUnfinishedTake (Folders::takesFolder());
    }

    // A batch to convert, named on the command line (converted at once with --qa-batch-convert).
    if (commandLine.has ("--qa-batch"))
        if (auto* desk = mainWindow->getDesk())
            desk->openBatchConvert (
                juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.valueOf ("--qa-batch")),
                commandLine.has ("--qa-batch-convert"));

    // The About panel, asking for the latest version at once with --qa-about-check.
    if (commandLine.has ("--qa-about"))
        afterDelay (1500,
                    [check = commandLine.has ("--qa-about-check")] (MainWindow& window)
                    {
                        // The desk is looked up again when the delay ends rather than captured, so
                        // a missing desk then simply skips the action.
                        if (auto* desk = window.getDesk())
                            desk->showAbout (check);
                    });

    if (commandLine.has ("--qa-load-menu"))
        afterDelay (1500,
                    [] (MainWindow& window)
                    {
                        if (auto* desk = window.getDesk())
                            desk->face().showLoadMenu();
                    });
}

// The callback tests mainWindow when it fires, not when it is scheduled, so an action whose window
// has already been destroyed does nothing.
void LorikeetApplication::afterDelay (int ms, std::function<void (MainWindow&)> action)
{
    juce::Timer::callAfterDelay (ms,
                                 [this, action]
                                 {
                                     if (mainWindow != nullptr)
                                         action (*mainWindow);
                                 });
}

// A quit asked for by the system goes through the close button's rules, so a possible loss is
// asked about first. Without a window there is nothing to ask, so it quits directly.
void LorikeetApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->closeButtonPressed();
    else
        quit();
}

void LorikeetApplication::quitOnSignal (int count)
{
    // Where nobody answers (the desktop session is ending, a script sent the
    // signal), a recording is stopped cleanly, its take kept, and Lorikeet goes.
    // A take only in memory (its take file failed) is written wherever there
    // is room first; where there is none, Lorikeet stays and says why.
    const auto leave = [this]
    {
        if (mainWindow != nullptr)
        {
            auto& session = mainWindow->getSession();
            // The recording is stopped first so that its take is complete before anything held
            // only in memory is written.
            if (session.recording().isRecording())
                session.stop();
            const auto kept = session.keepWhatIsOnlyInMemory();
            for (const auto& file : kept.files)
                std::cerr << "Lorikeet kept a recording that was only in memory as " << file << std::endl;
            // On a problem Lorikeet returns without quitting, keeps running and shows the problem
            // in the status line.
            if (kept.problem.isNotEmpty())
            {
                std::cerr << "Lorikeet did not quit. " << kept.problem << std::endl;
                session.setStatus (kept.problem, true);
                return;
            }
        }
        quit();
    };
    // A second signal, or a signal with no window, leaves at once. The first signal with a window
    // asks, and after quitAfterSignalMs (4000 ms) leave runs anyway.
    if (count > 1 || mainWindow == nullptr)
    {
        leave();
        return;
    }
    mainWindow->closeButtonPressed(); // the close button's rules: asks when something would be lost
    juce::Timer::callAfterDelay (quitAfterSignalMs, leave);
}

void LorikeetApplication::shutdown()
{
    // Order matters here. The signal watcher goes first, restoring the default handlers before the
    // window its callback uses is destroyed. The default look and feel is cleared last, once no
    // component is left that uses the member.
    signals = nullptr;
    mainWindow = nullptr;
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

} // namespace lorikeet
