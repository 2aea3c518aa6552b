#pragma once

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet::test
{

/** What a run of the command-line program left: its exit status (128 +
    the signal when a signal ended it), standard output and standard error. */
struct CliResult
{
    int status = -1;
    juce::String out, err;

    /** Standard output's lines parsed as JSON (lines that are not JSON are void). */
    juce::Array<juce::var> json() const
    {
        juce::StringArray lines;
        lines.addLines (out);
        lines.removeEmptyStrings();
        juce::Array<juce::var> objects;
        for (const auto& line : lines)
            objects.add (juce::JSON::parse (line));
        return objects;
    }
};

/** The program running in a child process, in a working folder of the test's
    choosing, with its output read as it comes (so it never blocks on a full
    pipe). As root, `asNobody` runs it as the user "nobody". */
class CliProcess
{
public:
    CliProcess (const juce::StringArray& args, const juce::File& workingFolder, bool asNobody = false)
    {
        int outPipe[2], errPipe[2];
        if (::pipe (outPipe) != 0 || ::pipe (errPipe) != 0)
            return;
        std::vector<std::string> words { LORIKEET_CLI };
        for (const auto& a : args)
            words.push_back (a.toStdString());
        const auto folder = workingFolder.getFullPathName().toStdString();

        pid = ::fork();
        if (pid == 0)
        {
            ::dup2 (outPipe[1], 1);
            ::dup2 (errPipe[1], 2);
            ::close (outPipe[0]);
            ::close (errPipe[0]);
            if (::chdir (folder.c_str()) != 0)
                ::_exit (127);
            if (asNobody && ::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
                ::_exit (127);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back (w.data());
            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        ::close (outPipe[1]);
        ::close (errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }

    ~CliProcess()
    {
        if (pid > 0 && ! finished)
        {
            ::kill (pid, SIGKILL);
            wait (5000);
        }
    }

    void signal (int sig) const
    {
        if (pid > 0)
            ::kill (pid, sig);
    }

    /** Reads what the program writes for up to `ms`; true when it has ended. */
    bool pump (int ms)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
        while (outFd >= 0 || errFd >= 0)
        {
            const auto left = (int) (until - juce::Time::getMillisecondCounterHiRes());
            if (left <= 0)
                return false;
            pollfd fds[2] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
            if (::poll (fds, 2, left) <= 0)
                continue;
            drain (fds[0], outFd, outBytes);
            drain (fds[1], errFd, errBytes);
            result.out = juce::String::fromUTF8 (outBytes.data(), (int) outBytes.size());
            result.err = juce::String::fromUTF8 (errBytes.data(), (int) errBytes.size());
        }
        return true;
    }

    /** Waits for the end (at most `ms`); the result. */
    CliResult wait (int ms = 120000)
    {
        pump (ms);
        if (pid > 0 && ! finished)
        {
            int status = 0;
            const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
            while (::waitpid (pid, &status, WNOHANG) == 0)
            {
                if (juce::Time::getMillisecondCounterHiRes() > until)
                {
                    ::kill (pid, SIGKILL);
                    ::waitpid (pid, &status, 0);
                    break;
                }
                juce::Thread::sleep (5);
            }
            finished = true;
            result.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        return result;
    }

    const CliResult& soFar() const noexcept { return result; }

private:
    static void drain (const pollfd& p, int& fd, std::string& into)
    {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;
        char buffer[4096];
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
        {
            ::close (fd);
            fd = -1;
            return;
        }
        into.append (buffer, (size_t) n);
    }

    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    bool finished = false;
    std::string outBytes, errBytes;
    CliResult result;
};

/** Runs the program to its end. */
inline CliResult runCli (const juce::StringArray& args, const juce::File& workingFolder, bool asNobody = false)
{
    CliProcess process (args, workingFolder, asNobody);
    return process.wait();
}

} // namespace lorikeet::test
