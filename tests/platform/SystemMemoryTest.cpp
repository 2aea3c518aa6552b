// The free memory the recorder watches, against the kernel's own figure.
#include <gtest/gtest.h>

#include "platform/system/SystemMemory.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{

TEST (RecorderLowMemory, TheSystemsFigureIsTheKernelsOrLess)
{
    const auto ours = availableMemoryBytes();
    const auto kernel = ::test::run ({ "awk", "/^MemAvailable:/ { printf \"%.0f\", $2 * 1024 }", "/proc/meminfo" });
    ASSERT_EQ (kernel.exitCode, 0);
    const auto theirs = kernel.output.getLargeIntValue();
    ASSERT_GT (theirs, 0);
    EXPECT_GT (ours, 0);
    EXPECT_LE ((double) ours, (double) theirs * 1.1); // a control-group limit only lowers it
}

} // namespace
} // namespace lorikeet
