#include "platform/desktop/DesktopOpener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lorikeet
{

// Shared by the opener and its waiting thread, so it outlives whichever ends first; lock guards
// onDone, and finished tells start which entries it may drop from jobs.
struct DesktopOpener::Job
{
    std::mutex lock;
    Callback onDone; // dropped when the opener goes first
    std::atomic<bool> finished { false };
};

namespace
{
const char* const defaultOpener = "xdg-open";

juce::String programName (const juce::String& program)
{
    return program.fromLastOccurrenceOf ("/", false, false);
}

/** What xdg-open's documented exit statuses mean. */
juce::String describeExitStatus (const juce::String& name, int status)
{
    switch (status)
    {
        case 1: return name + " did not understand what it was given";
        case 2: return name + " found nothing there";
        case 3: return name + " found no program to open it with";
        case 4: return "the program " + name + " chose could not open it";
        default: return name + " ended with status " + juce::String (status);
    }
}

/** Starts the opener with the one argument, no shell in between, and waits
    for it to end. Its input and output are /dev/null, its errors go where
    ours go; it gets no other descriptor of ours, the default signal handling
    and a session of its own, so that a terminal's Ctrl-C for us does not end
    what it opened. */
DesktopOpener::Outcome runOpener (const juce::String& program, const juce::String& argument)
{
    const auto name = programName (program);
    const std::string path = program.toStdString(), arg = argument.toStdString();
    // argv points into path and arg, which stay alive past the spawn call.
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (arg.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Where glibc offers it, every descriptor above stderr is closed in the child, so it inherits
    // none of ours.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // The child would otherwise inherit our blocked signals and ignored signals across exec; an
    // empty mask with default handling for every signal, plus SETSID, gives it a clean start in
    // its own session.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int error = posix_spawnp (&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    // ENOENT means the program was not found and is reported as not installed; only the default
    // opener gets the hint about its package.
    if (error == ENOENT)
        return { false, name + " is not installed" + (name == defaultOpener ? " (it comes with xdg-utils)" : "") };
    if (error != 0)
        return { false, name + " could not be started: " + std::system_category().message (error) };

    int status = 0;
    pid_t waited;
    // waitpid is retried when a signal interrupts it, so an EINTR is not taken for a failed wait.
    do
        waited = waitpid (pid, &status, 0);
    while (waited < 0 && errno == EINTR);

    if (waited != pid)
        return { false, "how " + name + " ended could not be read" };
    // Only a normal exit with status 0 counts as success; other statuses get the meanings above,
    // and death by a signal reports its number.
    if (WIFEXITED (status))
    {
        if (WEXITSTATUS (status) == 0)
            return { true, {} };
        return { false, describeExitStatus (name, WEXITSTATUS (status)) };
    }
    if (WIFSIGNALED (status))
        return { false, name + " was ended by signal " + juce::String (WTERMSIG (status)) };
    return { false, name + " ended in an unknown way" };
}

bool refuse (const DesktopOpener::Callback& onDone, const juce::String& reason)
{
    if (onDone)
        onDone ({ false, reason });
    return false;
}

bool isAsciiLetterOrDigit (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigits (const std::string& text)
{
    return ! text.empty() && text.find_first_not_of ("0123456789") == std::string::npos;
}

/** A host name: dot-separated labels of letters, digits and hyphens, none
    empty, none starting or ending with a hyphen. */
bool isHostName (const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    size_t start = 0;
    // Walks label by label. start passes size only after the last label, while a trailing dot
    // leaves start equal to size and yields an empty label: example.com passes, but example.com.
    // and a..b are refused.
    while (start <= host.size())
    {
        auto end = host.find ('.', start);
        if (end == std::string::npos)
            end = host.size();
        const auto label = host.substr (start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (! isAsciiLetterOrDigit (c) && c != '-')
                return false;
        start = end + 1;
    }
    return true;
}

/** The host and optional port of a web address, without a user name. */
bool isAuthority (const std::string& authority)
{
    std::string host, port;
    bool hasPort = false;
    // A bracketed host is an IP literal: only hex digits, colons and dots are checked inside, and
    // [] is refused; after ] only a colon and a port may follow.
    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos || close == 1)
            return false;
        host = authority.substr (1, close - 1);
        for (char c : host)
            if (! isHexDigit (c) && c != ':' && c != '.')
                return false;
        const auto after = authority.substr (close + 1);
        if (! after.empty())
        {
            if (after.front() != ':')
                return false;
            hasPort = true;
            port = after.substr (1);
        }
    }
    else
    {
        const auto colon = authority.find (':');
        host = authority.substr (0, colon);
        if (! isHostName (host))
            return false;
        if (colon != std::string::npos)
        {
            hasPort = true;
            port = authority.substr (colon + 1);
        }
    }
    // An empty port, as in example.com:, fails isDigits. The length test runs first so stoi never
    // sees more than five digits; then 0 and anything above 65535 are refused.
    if (hasPort && ! (isDigits (port) && port.size() <= 5 && std::stoi (port) >= 1 && std::stoi (port) <= 65535))
        return false;
    return true;
}

/** The path, query and fragment: the characters a web address may hold
    there, percent signs each followed by two hex digits, one '#' at most. */
bool isPathQueryAndFragment (const std::string& rest)
{
    static const std::string allowed = "-._~!$&'()*+,;=:@/?";
    bool inFragment = false;
    for (size_t i = 0; i < rest.size(); ++i)
    {
        const char c = rest[i];
        if (c == '%')
        {
            // For %41 at index 0, i + 2 is 2 and the size is 3, so the test passes; a trailing %4
            // fails. i then skips the two digits.
            if (i + 2 >= rest.size() || ! isHexDigit (rest[i + 1]) || ! isHexDigit (rest[i + 2]))
                return false;
            i += 2;
        }
        else if (c == '#')
        {
            if (inFragment)
                return false;
            inFragment = true;
        }
        else if (! isAsciiLetterOrDigit (c) && allowed.find (c) == std::string::npos)
        {
            return false;
        }
    }
    return true;
}
} // namespace

DesktopOpener::DesktopOpener() : DesktopOpener (defaultOpener) {}

DesktopOpener::DesktopOpener (const juce::String& openerProgram) : program (openerProgram) {}

// Only clears each pending callback under its Job's lock. The detached threads keep their Job
// alive through their own shared_ptr, so they still reap their child and then find onDone empty.
DesktopOpener::~DesktopOpener()
{
    std::lock_guard<std::mutex> guard (jobsLock);
    for (auto& job : jobs)
    {
        // Waits only for an onDone being called right now.
        std::lock_guard<std::mutex> jobGuard (job->lock);
        job->onDone = nullptr;
    }
}

bool DesktopOpener::open (const juce::File& fileOrFolder, Callback onDone)
{
    // The checks run in order, so an empty File, a relative path and a missing file each give
    // their own reason.
    if (fileOrFolder == juce::File())
        return refuse (onDone, "no file was named");
    const auto path = fileOrFolder.getFullPathName();
    if (! path.startsWithChar ('/'))
        return refuse (onDone, "its path is not absolute");
    if (! fileOrFolder.exists())
        return refuse (onDone, "it does not exist");
    return start (path, std::move (onDone));
}

bool DesktopOpener::openWebPage (const juce::String& address, Callback onDone)
{
    const auto whyNot = whyWebAddressIsRefused (address);
    if (whyNot.isNotEmpty())
        return refuse (onDone, whyNot);
    return start (address, std::move (onDone));
}

juce::String DesktopOpener::whyWebAddressIsRefused (const juce::String& address)
{
    // The checks run on the UTF-8 bytes. Any byte at or below space, DEL, or any byte of a
    // multibyte character is refused before the scheme is looked at, so other letters must arrive
    // percent-encoded.
    const std::string text = address.toStdString();
    if (text.empty())
        return "the web address is empty";
    if (text.size() > (size_t) maxWebAddressBytes)
        return "the web address is longer than 2 KB";
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f)
            return "the web address holds spaces, control characters or letters that are not percent-encoded";

    const juce::String scheme ("https://");
    if (! juce::String (text.substr (0, (size_t) scheme.length())).equalsIgnoreCase (scheme))
        return "only https:// web addresses are opened";

    const auto rest = text.substr ((size_t) scheme.length());
    const auto authorityEnd = std::min (rest.find_first_of ("/?#"), rest.size());
    const auto authority = rest.substr (0, authorityEnd);
    if (authority.find ('@') != std::string::npos)
        return "a web address with a user name is not opened";
    if (! isAuthority (authority) || ! isPathQueryAndFragment (rest.substr (authorityEnd)))
        return "the web address is not well formed";
    return {};
}

juce::String DesktopOpener::couldNotOpen (const juce::String& what, const juce::File& where)
{
    return couldNotOpen (what, where.getFullPathName());
}

juce::String DesktopOpener::couldNotOpen (const juce::String& what, const juce::String& where)
{
    return what + " could not be opened; it is in " + where;
}

bool DesktopOpener::start (const juce::String& argument, Callback onDone)
{
    // Finished entries are pruned on each start, so jobs holds only calls that may still be
    // running.
    auto job = std::make_shared<Job>();
    job->onDone = std::move (onDone);
    {
        std::lock_guard<std::mutex> guard (jobsLock);
        jobs.erase (std::remove_if (jobs.begin(), jobs.end(), [] (const auto& j) { return j->finished.load(); }),
                    jobs.end());
        jobs.push_back (job);
    }

    try
    {
        std::thread (
            [job, opener = program, argument]
            {
                const auto outcome = runOpener (opener, argument);
                // onDone runs while the Job's lock is held. That is how the destructor waits for a
                // call in progress, and why onDone must not destroy the opener.
                std::lock_guard<std::mutex> guard (job->lock);
                if (job->onDone)
                {
                    auto onDoneNow = std::move (job->onDone);
                    job->onDone = nullptr;
                    onDoneNow (outcome);
                }
                job->finished = true;
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // std::thread throws system_error when no thread can be started. The callback is taken out
        // under the lock and then called on this thread with the lock released.
        Callback onDoneNow;
        {
            std::lock_guard<std::mutex> guard (job->lock);
            onDoneNow = std::move (job->onDone);
            job->onDone = nullptr;
            job->finished = true;
        }
        return refuse (onDoneNow, "no thread could be started to wait for " + programName (program));
    }
    return true;
}

} // namespace lorikeet
