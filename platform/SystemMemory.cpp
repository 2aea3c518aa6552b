/*
 * Estimates how many bytes the process may still use by taking the smaller of the kernel's
 * available-memory figure and what its control group still permits, returning -1 when neither can
 * be read.
 */
#include "platform/SystemMemory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace lorikeet
{

namespace
{
/** The first number in a file, -1 when there is none ("max" has none). */
int64_t numberIn (const std::string& path)
{
    std::ifstream in (path);
    long long value = -1;
    // A parse failure, including a file that did not open, leaves the -1 answer.
    if (in >> value)
        return (int64_t) value;
    return -1;
}

int64_t kernelAvailable()
{
    std::ifstream in ("/proc/meminfo");
    std::string key;
    long long kiloBytes = 0;
    std::string unit;
    while (in >> key >> kiloBytes)
    {
        // Consumes the rest of the line, the unit when there is one, so the next read starts at a
        // key.
        std::getline (in, unit);
        if (key == "MemAvailable:")
            return (int64_t) kiloBytes * 1024;
    }
    return -1;
}

/** What the process's control group still allows (the unified hierarchy, or
    the older memory controller), -1 without a limit. */
int64_t groupAvailable()
{
    std::ifstream in ("/proc/self/cgroup");
    std::string line;
    while (std::getline (in, line))
    {
        std::string limitFile, usedFile;
        // A unified-hierarchy entry is "0::" followed by the group's path under the cgroup mount.
        if (line.rfind ("0::", 0) == 0)
        {
            const auto folder = "/sys/fs/cgroup" + line.substr (3);
            limitFile = folder + "/memory.max";
            usedFile = folder + "/memory.current";
        }
        else if (const auto at = line.find (":memory:"); at != std::string::npos)
        {
            const auto folder = "/sys/fs/cgroup/memory" + line.substr (at + 8);
            limitFile = folder + "/memory.limit_in_bytes";
            usedFile = folder + "/memory.usage_in_bytes";
        }
        else
        {
            continue;
        }
        const auto limit = numberIn (limitFile);
        const auto used = numberIn (usedFile);
        // An unlimited group's "max" reads as -1, so this line gives no answer and later lines are
        // tried.
        if (limit >= 0 && used >= 0)
            return std::max<int64_t> (0, limit - used);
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
    // Kernel 8 GiB and a group with 1.5 GiB left give 1.5 GiB.
    return group < 0 ? kernel : std::min (kernel, group);
}

} // namespace lorikeet
