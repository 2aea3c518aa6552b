#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Opens a folder, a file or a web page in the desktop's own program for it,
    through xdg-open.

    xdg-open is started with one argument and no shell in between: the absolute
    path of the file or folder, or a web address that has passed
    whyWebAddressIsRefused(). Nothing in a name, quotes and $(...) included, is
    ever read as a command. (The framework's own ways of opening things are
    not used: on Linux they hand a command line to /bin/sh and say yes even
    when nothing opened.)

    The call returns at once; xdg-open's exit status is waited for on a thread
    of the opener's own, and onDone says how it went:
      - on the calling thread, before open() returns, when the request is
        refused (no such file, a web address that is not a clean https://
        address) and nothing is started;
      - else on the opener's waiting thread once xdg-open has ended (or could
        not be started: not installed). Post to the message thread from there,
        keep it short and never destroy the opener from inside it.
    onDone comes at most once per call. Destroying the opener never waits for
    a running xdg-open (it may wait for an onDone that is being called right
    then): the calls that have not reported by then never will, their onDone
    is dropped at once, and the child goes on and is still reaped.

    Any thread; the message thread is the usual one. */
class DesktopOpener
{
public:
    struct Outcome
    {
        bool opened = false;
        juce::String reason; // why not, in a few words; empty when opened
    };

    using Callback = std::function<void (const Outcome&)>;

    /** Opens with xdg-open, found on PATH. */
    DesktopOpener();

    /** Opens with another program, for tests only: a fake that records what
        it was given. A bare name is looked up on PATH. */
    explicit DesktopOpener (const juce::String& openerProgram);

    ~DesktopOpener();

    DesktopOpener (const DesktopOpener&) = delete;
    DesktopOpener& operator= (const DesktopOpener&) = delete;

    /** Opens a file or a folder that exists. Returns whether xdg-open is
        being started (false: refused, and onDone has been called already). */
    bool open (const juce::File& fileOrFolder, Callback onDone);

    /** Opens a web page; only what whyWebAddressIsRefused() lets through. */
    bool openWebPage (const juce::String& address, Callback onDone);

    /** Empty when the address may be handed to the desktop, else why not: it
        must be https://, name a host, hold only the printable ASCII characters
        a web address may hold (anything else percent-encoded, no user name)
        and be at most maxWebAddressBytes long. */
    static juce::String whyWebAddressIsRefused (const juce::String& address);

    static constexpr int maxWebAddressBytes = 2048;

    /** The status line when something could not be opened:
        "The colors folder could not be opened; it is in /home/ann/Colors". */
    static juce::String couldNotOpen (const juce::String& what, const juce::File& where);
    static juce::String couldNotOpen (const juce::String& what, const juce::String& where);

private:
    struct Job;

    bool start (const juce::String& argument, Callback onDone);

    const juce::String program;
    std::mutex jobsLock;
    std::vector<std::shared_ptr<Job>> jobs;
};

} // namespace lorikeet
