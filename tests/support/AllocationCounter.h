#pragma once

// Every test program's global operator new/delete are malloc/free-based
// versions that count the allocations made on the calling thread while a
// CountAllocations scope is alive, and that fail (as a machine out of memory
// would) while a FailAllocations scope is alive.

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

} // namespace lorikeet::test
