// Albums: finding the songs of a long take.
#include "session/Session.h"

#include <cmath>

#include "analysis/SongFinder.h"

namespace lorikeet
{

size_t Session::findSongs (float thresholdDb, double minimumGapSeconds, double minimumSongSeconds)
{
    if (! canEditTake())
        return songCount();
    const auto* track = currentTrackPtr();
    const auto found = findSongDividers (*track->take, track->edits,
                                         { thresholdDb, minimumGapSeconds, minimumSongSeconds });
    dividers.clear();
    songTags.clear();
    for (auto d : found)
        dividers.push_back (editToDeck (d));
    songTags.resize (dividers.size() + 1);

    if (dividers.empty())
        setStatus ("No gaps of " + juce::String (minimumGapSeconds, 1) + " s or more below "
                   + juce::String ((int) std::lround (thresholdDb))
                   + " dB: one track. Try a shorter gap, or add dividers at the playhead.");
    else
        setStatus (juce::String ((int) songCount())
                   + " tracks found. Drag a divider to move it, right-click one to remove it; ALBUM > Save as an album writes them as files.");
    return songCount();
}

} // namespace lorikeet
