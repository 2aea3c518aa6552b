#include "platform/system/SystemMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Read on the capture thread as a take grows, so nothing here allocates: the
// files are small and read into buffers on the stack.

namespace lorikeet
{

namespace
{
/** The start of a small file, zero-terminated; false when it cannot be read. */
[[nodiscard]] bool readSmallFile (const char* path, char* buffer, size_t size)
{
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    while (used + 1 < size)
    {
        const auto n = ::read (fd, buffer + used, size - 1 - used);
        if (n <= 0)
            break;
        used += (size_t) n;
    }
    ::close (fd);
    buffer[used] = '\0';
    return used > 0;
}

/** The number a file starts with, -1 when there is none ("max" has none). */
int64_t numberIn (const char* path)
{
    char text[64];
    if (! readSmallFile (path, text, sizeof (text)) || text[0] < '0' || text[0] > '9')
        return -1;
    return (int64_t) std::strtoll (text, nullptr, 10);
}

int64_t kernelAvailable()
{
    char text[8192];
    if (! readSmallFile ("/proc/meminfo", text, sizeof (text)))
        return -1;
    const char* line = std::strstr (text, "MemAvailable:");
    if (line == nullptr)
        return -1;
    return (int64_t) std::strtoll (line + std::strlen ("MemAvailable:"), nullptr, 10) * 1024;
}

/** What the process's control group still allows (the unified hierarchy, or
    the older memory controller), -1 without a limit. */
int64_t groupAvailable()
{
    char text[4096];
    if (! readSmallFile ("/proc/self/cgroup", text, sizeof (text)))
        return -1;
    for (char* line = text; line != nullptr && *line != '\0';)
    {
        char* next = std::strchr (line, '\n');
        if (next != nullptr)
            *next++ = '\0';

        char limitFile[1024], usedFile[1024];
        bool known = false;
        if (std::strncmp (line, "0::", 3) == 0)
        {
            std::snprintf (limitFile, sizeof (limitFile), "/sys/fs/cgroup%s/memory.max", line + 3);
            std::snprintf (usedFile, sizeof (usedFile), "/sys/fs/cgroup%s/memory.current", line + 3);
            known = true;
        }
        else if (const char* at = std::strstr (line, ":memory:"))
        {
            std::snprintf (limitFile, sizeof (limitFile), "/sys/fs/cgroup/memory%s/memory.limit_in_bytes", at + 8);
            std::snprintf (usedFile, sizeof (usedFile), "/sys/fs/cgroup/memory%s/memory.usage_in_bytes", at + 8);
            known = true;
        }
        if (known)
        {
            const auto limit = numberIn (limitFile);
            const auto used = numberIn (usedFile);
            if (limit >= 0 && used >= 0)
                return std::max<int64_t> (0, limit - used);
        }
        line = next;
    }
    return -1;
}
} // namespace

int64_t availableMemoryBytes()
{
    const auto kernel = kernelAvailable();
    const auto group = groupAvailable();
    if (kernel < 0)
        return group;
    return group < 0 ? kernel : std::min (kernel, group);
}

} // namespace lorikeet
