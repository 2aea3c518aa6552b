#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test
{

/** Runs `check` as an ordinary user: root writes anywhere, so a test of a
    folder Lorikeet may not write to runs it in a child process as "nobody"
    when the tests run as root, and right here otherwise. Whether the check
    held; nothing when no ordinary user could be had (the test skips). */
inline std::optional<bool> asOrdinaryUser (const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
    {
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (2);
        ::_exit (check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) == 2)
        return std::nullopt;
    return WEXITSTATUS (status) == 0;
}

} // namespace test
