#pragma once

#include <cstdint>
#include <vector>

#include "model/SongTags.h"
#include "model/Take.h"

namespace lorikeet
{

/** A song noted while recording: where it starts in the take, and its name
    (an empty title for a MARK). */
struct NotedSong
{
    int64_t position = 0;
    SongTags tags;
};

/** The middle of the quietest stretch near `position` (within halfWidth
    seconds): 20 ms windows scored by their level, a little against distance,
    widened over neighbours almost as quiet. */
int64_t quietestPoint (const Take& take, int64_t position, double halfWidthSeconds);

/** Songs and their names from what was noted while recording. */
struct SongDivision
{
    std::vector<int64_t> dividers; // take positions, rising
    std::vector<SongTags> names;   // one per song (dividers + 1)
};

/** The first song starts at 0; each later entry snaps to the quietest point
    nearby (+-4 s for a song change, +-2 s for a MARK) and becomes a divider
    unless it lies within 5 s of the previous one (a titled entry then names
    that song) or within 5 s of the take's end (dropped). */
SongDivision divideNotedSongs (std::vector<NotedSong> noted, const Take& take);

} // namespace lorikeet
