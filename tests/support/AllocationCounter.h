#pragma once

// Every test program's global operator new/delete are malloc/free-based
// versions that count the allocations made on the calling thread while a
// CountAllocations scope is alive, and that fail (as a machine out of memory
// would) while a FailAllocations scope is alive, or only the large ones while
// a FailAllocationsFrom scope is.

namespace lorikeet::test
{

struct CountAllocations
{
    CountAllocations();
    ~CountAllocations();
    long count() const;
};

struct FailAllocations
{
    FailAllocations();
    ~FailAllocations();
};

/** Allocations of at least `bytes` fail; smaller ones still succeed (a machine
    nearly out of memory: the big blocks are the ones that cannot be had). */
struct FailAllocationsFrom
{
    explicit FailAllocationsFrom (unsigned long bytes);
    ~FailAllocationsFrom();

private:
    unsigned long previous;
};

} // namespace lorikeet::test
