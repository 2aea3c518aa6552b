#pragma once

#include <unistd.h>

namespace lorikeet
{

/** A pipe that wakes a thread waiting in poll() on its read end, so it can
    look at its exit flag without a time-out. */
struct WakePipe
{
    int fds[2] = { -1, -1 };

    WakePipe() = default;
    ~WakePipe() { close(); }
    WakePipe (const WakePipe&) = delete;
    WakePipe& operator= (const WakePipe&) = delete;

    bool open() { return fds[0] >= 0 || pipe (fds) == 0; }
    int readEnd() const noexcept { return fds[0]; }

    void wake() const
    {
        if (fds[1] >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] auto written = write (fds[1], &byte, 1);
        }
    }

    void close()
    {
        for (int& fd : fds)
        {
            if (fd >= 0)
                ::close (fd);
            fd = -1;
        }
    }
};

} // namespace lorikeet
