/*
 * Swaps the program's global new and delete for malloc and free versions that count allocations on
 * the current thread while a CountAllocations is alive there. Each constructor raises a
 * thread-local depth and zeroes the tally, and each destructor lowers the depth. Nested scopes
 * share one tally, which an inner scope restarts. Deletes never change it.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int countDepth = 0;
thread_local long allocationsSeen = 0;

void* allocate (std::size_t size) noexcept
{
    if (countDepth > 0)
        ++allocationsSeen;
    // A zero-byte request asks malloc for 1 byte, so a null from malloc(0) is not turned into
    // bad_alloc.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateOrThrow (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace lorikeet::test
{

CountAllocations::CountAllocations()
{
    ++countDepth;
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

} // namespace lorikeet::test
