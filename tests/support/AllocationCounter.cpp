/*
 * Replaces the global operator new and delete with malloc/free versions that consult thread-local
 * switches, so each scope object below counts or fails only the allocations made on its own
 * thread. CountAllocations and FailAllocations nest by depth, while FailAllocationsFrom saves and
 * restores a size threshold.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int countDepth = 0;
thread_local long allocationsSeen = 0;
thread_local int failDepth = 0;
// Zero turns the size threshold off; any other value fails every request of at least that many
// bytes.
thread_local unsigned long failFrom = 0; // 0: none

void* allocate (std::size_t size) noexcept
{
    if (countDepth > 0)
        ++allocationsSeen;
    if (failDepth > 0 || (failFrom > 0 && size >= failFrom))
        return nullptr;
    // Asking for one byte when size is zero keeps malloc from returning null, which new would
    // otherwise report as a failure.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateOrThrow (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace lorikeet::test
{
CountAllocations::CountAllocations()
{
    ++countDepth;
    // The shared count is reset, so opening a nested scope also restarts the outer scope's count.
    allocationsSeen = 0;
}
CountAllocations::~CountAllocations()
{
    --countDepth;
}
long CountAllocations::count() const
{
    return allocationsSeen;
}

FailAllocations::FailAllocations()
{
    ++failDepth;
}
FailAllocations::~FailAllocations()
{
    --failDepth;
}

// The outer threshold is kept so that nested scopes put it back on destruction.
FailAllocationsFrom::FailAllocationsFrom (unsigned long bytes) : previous (failFrom)
{
    failFrom = bytes;
}
FailAllocationsFrom::~FailAllocationsFrom()
{
    failFrom = previous;
}
} // namespace lorikeet::test

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}
// Every delete form calls free, matching the malloc in allocate.
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
