#pragma once

#include <functional>
#include <memory>

#include "cli/Reporter.h"
#include "session/Session.h"

namespace lorikeet::cli
{

/** The session without a deck: the same commands the deck's keys run, driven
    from the command line. It has a settings file of its own (in a temporary
    folder, gone afterwards), so nothing a subcommand does changes the
    settings of Lorikeet's window; takes go to the usual takes folder.

    Every status line goes to standard error as it is set (`echo`), so a
    script's log reads like the deck's status line would have. */
class HeadlessDeck
{
public:
    /** `audio`: the sound server may be used (recording); off for the file
        subcommands, which then run without any sound service. */
    HeadlessDeck (Reporter& reporter, bool audio, bool echo = true);
    ~HeadlessDeck();

    Session& session() noexcept { return *deck; }

    /** Runs the message loop until `done` holds, drawing the running job's
        progress under `label`. A Ctrl+C (or SIGTERM) on the way runs
        `onInterrupt` (by default STOP, which stops a job, a load or a
        recording) and the wait goes on until `done`. False when an
        interrupt came. */
    bool runUntil (const std::function<bool()>& done, const juce::String& label = {});
    std::function<void()> onInterrupt;

    /** LOAD of a sound file, or opening a tape (".lorikeet"). True when it is
        on the deck whole; otherwise the reason is in lastError().

        With `notes`, a file whose only fault was samples that were not
        numbers is whole too: the loader made them silent, and the note that
        says so is added to `notes` (as the converter words it). */
    [[nodiscard]] bool load (const juce::File& file, juce::StringArray* notes = nullptr);

    /** The note for samples that were not numbers, made silent. */
    static constexpr const char* notNumbersNote = "samples that were not numbers made silent";
    /** The note of a file whose damaged stretches load as silence at their time. */
    static constexpr const char* damagedNote = "parts of the file that could not be read made silent";

    /** Waits for the running job; true when it ended without an error and was not stopped. */
    [[nodiscard]] bool finishJob (const juce::String& label);

    /** The last status line that was an error since clearError. */
    const juce::String& lastError() const noexcept { return errorText; }
    void clearError() { errorText.clear(); }

    bool wasInterrupted() const noexcept { return interrupted; }

private:
    Reporter& reporter;
    const bool echo;
    juce::File folder;
    std::unique_ptr<Session> deck;
    juce::String errorText;
    int interruptsSeen = 0;
    bool interrupted = false;
};

} // namespace lorikeet::cli
