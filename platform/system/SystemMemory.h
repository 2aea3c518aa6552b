#pragma once

#include <cstdint>

namespace lorikeet
{

/** Bytes of memory the system can still give this process without swapping:
    the kernel's estimate of available memory, lowered to what is left under
    the process's control-group limit when it has one. -1 when unknown. */
int64_t availableMemoryBytes();

} // namespace lorikeet
