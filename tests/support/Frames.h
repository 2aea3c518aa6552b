#pragma once

#include <ostream>
#include <vector>

#include "model/TimeBases.h"

namespace lorikeet
{

/** Positions print as their frame counts in test failures. */
template <TimeBase base>
void PrintTo (Position<base> p, std::ostream* out)
{
    *out << p.frames << " frames";
}

template <TimeBase base>
void PrintTo (const Span<base>& r, std::ostream* out)
{
    *out << "[" << r.start.frames << ", " << r.end.frames << ")";
}

namespace test
{
/** Positions as plain frame counts, to compare with a list of numbers. */
template <TimeBase base>
std::vector<int64_t> framesOf (const std::vector<Position<base>>& positions)
{
    std::vector<int64_t> frames;
    for (auto p : positions)
        frames.push_back (p.frames);
    return frames;
}
} // namespace test

} // namespace lorikeet
