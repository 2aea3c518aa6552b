#pragma once

// Counts heap allocations made on the calling thread while a CountAllocations
// scope is alive. AllocationCounter.cpp replaces the global operator new/delete
// of the engine_tests program with malloc-based versions that do the counting.

namespace lorikeet::test
{

class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations (const CountAllocations&) = delete;
    CountAllocations& operator= (const CountAllocations&) = delete;

    /** Allocations seen on this thread since the scope began. */
    long count() const;
};

} // namespace lorikeet::test
