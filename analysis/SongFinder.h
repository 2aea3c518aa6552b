#pragma once

#include <cstdint>
#include <vector>

#include "model/Take.h"
#include "model/TakeEdits.h"

namespace lorikeet
{

/** What counts as a gap between songs. */
struct GapSearch
{
    float thresholdDb = -45.0f; // a 50 ms window at or below this level is quiet
    double minimumGapSeconds = 1.0;
    double minimumSongSeconds = 20.0;
};

/** The dividers between songs in the kept part of an edited take, as edit
    positions: the middle of each long enough quiet run that neither starts
    the take nor ends it, keeping songs at least the minimum length. Where two
    gaps are closer than that, the longer one (of equal ones, the quieter)
    divides. Reads the take once, 50 ms at a time. */
std::vector<int64_t> findSongDividers (const Take& take, const TakeEdits& edits, const GapSearch& search);

} // namespace lorikeet
