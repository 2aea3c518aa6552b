/*
 * Wraps a Session for command-line use. The constructor gives it its own settings file in a fresh
 * temporary folder and routes its status lines to the Reporter, keeping the latest error in
 * errorText. runUntil pumps the JUCE message loop in short slices until a condition holds, turning
 * each new interrupt into onInterrupt or STOP and drawing progress. load and finishJob start or
 * await session work through runUntil and judge success by whether errorText stayed empty, so both
 * depend on the status callback set in the constructor. The destructor ends progress and destroys
 * the session before it removes the folder.
 */
#include "cli/HeadlessDeck.h"

#include "cli/Interrupt.h"

namespace lorikeet::cli
{

namespace
{
// Length of each message-loop slice, in milliseconds. It bounds how late a new interrupt or a met
// condition is noticed.
constexpr int sliceMs = 10;
}

HeadlessDeck::HeadlessDeck (Reporter& r, bool audio, bool echoStatus) : reporter (r), echo (echoStatus)
{
    // A name not yet in use is picked, so two runs at the same time get separate folders.
    folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("lorikeet-cli-", "", false);
    (void) folder.createDirectory(); // without it the settings stay in memory, which is all they need
    deck = std::make_unique<Session> (audio, folder.getChildFile ("cli.settings"));
    // Errors are always kept in errorText and always printed. Other status lines are printed only
    // when echo is on.
    deck->onStatusLine = [this] (const juce::String& text, bool isError)
    {
        if (isError)
            errorText = text;
        if (echo || isError)
            reporter.note (text);
    };
    // Interrupts counted before the deck existed are taken as already seen.
    interruptsSeen = interruptCount();
}

HeadlessDeck::~HeadlessDeck()
{
    reporter.endProgress();
    deck = nullptr;
    folder.deleteRecursively();
}

bool HeadlessDeck::runUntil (const std::function<bool()>& done, const juce::String& label)
{
    auto& messages = *juce::MessageManager::getInstance();
    bool cameNow = false;
    while (! done())
    {
        // Comparing with the last seen count makes each new Ctrl+C act once. Several that arrive
        // within one slice act as one.
        if (interruptCount() != interruptsSeen)
        {
            interruptsSeen = interruptCount();
            interrupted = cameNow = true;
            reporter.endProgress();
            if (onInterrupt)
                onInterrupt();
            else
                deck->stop();
        }
        messages.runDispatchLoopUntil (sliceMs);
        // A running job's progress is drawn first, and the loader's progress while loading. With
        // no label, nothing is drawn.
        if (label.isNotEmpty() && deck->jobs().isRunning())
            reporter.progress (label, deck->jobs().progress());
        else if (label.isNotEmpty() && deck->getState() == Session::State::loading)
            reporter.progress (label, deck->getLoader().progress());
    }
    reporter.endProgress();
    // Only an interrupt during this call makes it return false, while `interrupted` stays true for
    // later calls.
    return ! cameNow;
}

bool HeadlessDeck::load (const juce::File& file, juce::StringArray* notes)
{
    // Cleared so an error from earlier work does not fail this load.
    clearError();
    auto& s = *deck;
    if (! file.existsAsFile())
    {
        errorText = file.isDirectory() ? file.getFullPathName() + " is a folder, not a sound file."
                                       : "There is no file " + file.getFullPathName() + ".";
        reporter.note (errorText);
        return false;
    }

    if (file.hasFileExtension (".lorikeet"))
    {
        s.openTape (file, true);
        // If no opening is under way right after the call, it never started, and false is
        // returned.
        if (! s.isOpeningTape())
            return false;
        runUntil ([&s] { return ! s.isOpeningTape(); }, "Opening");
        return errorText.isEmpty();
    }

    s.loadFile (file, true);
    if (s.getState() != Session::State::loading)
        return false;
    const bool whole = runUntil ([&s] { return s.getState() != Session::State::loading; }, "Loading");
    // A stopped load that left no error gets one, so lastError() still says why.
    if (! whole && errorText.isEmpty())
        errorText = "Loading was stopped.";
    // A take as long as the file, with silence for what could not be read
    // (samples that were not numbers, damaged stretches), is saved with a
    // note that says so.
    if (whole && notes != nullptr && errorText.isNotEmpty())
    {
        juce::StringArray said;
        // The load counts as whole only when the error text holds nothing but the damaged and
        // not-numbers messages. If errorText is exactly TakeLoader::notNumbersMessage,
        // notNumbersNote is added, the error is cleared and true is returned.
        if (errorText.contains (TakeLoader::damagedMessage))
            said.add (damagedNote);
        if (errorText.contains (TakeLoader::notNumbersMessage))
            said.add (notNumbersNote);
        auto rest = errorText.replace (TakeLoader::damagedMessage, "").replace (TakeLoader::notNumbersMessage, "");
        if (rest.trim().isEmpty())
        {
            errorText.clear();
            notes->addArray (said);
        }
    }
    return whole && errorText.isEmpty();
}

bool HeadlessDeck::finishJob (const juce::String& label)
{
    auto& s = *deck;
    // An interrupt or any error status during the wait makes the result false.
    const bool whole = runUntil ([&s] { return ! s.jobs().isRunning(); }, label);
    return whole && errorText.isEmpty();
}

} // namespace lorikeet::cli
