/*
 * Keeps the dividers that split the deck's take into songs, with each song's tags, and turns them
 * into song ranges and save-ready tags. The marks vector holds deck positions, kept ascending by
 * addDivider and moveDivider. The tags vector is indexed by song: entry 0 is the song before the
 * first divider and entry i + 1 the song after divider i. So adding or removing a divider inserts
 * or erases the matching tag entry. Divider edits that ask the CommandGate report to the
 * StatusLine, and the setters and divider edits tell the listener through changed().
 */
#include "session/AlbumMarks.h"

#include <algorithm>
#include <cmath>

#include "analysis/SongFinder.h"

namespace lorikeet
{

AlbumMarks::AlbumMarks (const TapeDocument& document, StatusLine& statusLine, const CommandGate& commandGate)
    : doc (document),
      status (statusLine),
      gate (commandGate)
{
}

void AlbumMarks::changed()
{
    if (listener != nullptr)
        listener->albumMarksChanged();
}

void AlbumMarks::fitTags()
{
    // Keeps one tag entry per song, dividers plus one. Growing adds blank SongTags and shrinking
    // drops entries past the last song. It runs before tags is indexed, so a list of another
    // length, such as one given to setFromRecording, lines up first.
    tags.resize (marks.size() + 1);
}

std::vector<AlbumMarks::Song> AlbumMarks::songs() const
{
    std::vector<Song> list;
    const auto* track = doc.currentTrackPtr();
    if (track == nullptr || ! track->hasTake() || track->take->length() <= 0)
        return list;
    const auto end = doc.takeEndOnDeck(); // the kept end and the reverb's ring-out
    auto a = doc.takeStartOnDeck();
    // The first song's tag index counts the dividers at or before the take's start, so tags stay
    // tied to divider indices even when some dividers lie outside the take.
    size_t index = (size_t) std::count_if (marks.begin(), marks.end(), [a] (DeckPosition d) { return d <= a; });
    for (size_t i = 0; i < marks.size(); ++i)
    {
        const auto d = marks[i];
        // Dividers outside the open range (start, end) make no song, but index still follows the
        // divider's own position. Example: dividers {10, 50, 200}, start 0, end 100 give 0-10 with
        // tag 0, 10-50 with tag 1 and 50-100 with tag 2.
        if (! (a < d && d < end))
            continue;
        list.push_back ({ { a, d }, index });
        a = d;
        index = i + 1;
    }
    // The last song always runs to the end; max keeps its range from inverting when the start lies
    // past that end.
    list.push_back ({ { a, DeckPosition::max (a, end) }, index });
    return list;
}

SongTags AlbumMarks::tagsForSong (int index, const juce::String& albumName) const
{
    const auto list = songs();
    // Entries past the tag list's end read as blank tags.
    auto entry = [this] (size_t i) { return i < tags.size() ? tags[i] : SongTags(); };
    const int count = (int) list.size();
    SongTags result;
    if (index < 0 || index >= count)
        return result;
    const auto own = entry (list[(size_t) index].tagIndex);

    // A lone song without its own title stays untitled; with several songs, index 2 becomes "Track
    // 3".
    result.title =
        own.title.isNotEmpty() ? own.title : (count > 1 ? "Track " + juce::String (index + 1) : juce::String());
    result.artist = own.artist;
    // The album title set here comes first, then the song's own album, then the caller's
    // albumName.
    result.album = title.isNotEmpty() ? title : own.album.isNotEmpty() ? own.album : albumName;
    result.albumArtist = own.albumArtist;
    if (count > 1)
    {
        result.trackNumber = index + 1;
        result.trackCount = count;
        // The non-empty artists decide: all alike gives that artist, any two differing give
        // "Various Artists", and none gives an empty one.
        if (result.albumArtist.isEmpty())
        {
            juce::String common;
            bool various = false;
            for (auto& song : list)
            {
                const auto artist = entry (song.tagIndex).artist;
                if (artist.isEmpty())
                    continue;
                if (common.isEmpty())
                    common = artist;
                else if (artist != common)
                    various = true;
            }
            result.albumArtist = various ? juce::String ("Various Artists") : common;
        }
    }
    result.cover = own.cover;
    // A song without a cover takes the first cover found among the songs in order.
    for (size_t i = 0; result.cover.isEmpty() && i < list.size(); ++i)
        result.cover = entry (list[i].tagIndex).cover;
    return result;
}

void AlbumMarks::addDivider (DeckPosition position)
{
    if (! gate.allowed (Command::editDividers, status))
        return;
    fitTags();
    const auto lo = doc.takeStartOnDeck();
    const auto hi = doc.keptEndOnDeck();
    // Both ends are excluded, so no song can be empty.
    if (! (lo < position && position < hi))
    {
        status.set ("A divider goes inside the take.");
        return;
    }
    // Example: at 48000 frames per second halfSecond is 24000, and a click within 24000 frames of
    // a divider is ignored without a message.
    const auto halfSecond = (int64_t) (doc.deckRate() * 0.5);
    for (auto d : marks)
        if (std::abs (d - position) < halfSecond)
            return;

    const auto before =
        (size_t) std::count_if (marks.begin(), marks.end(), [&] (DeckPosition d) { return d < position; });
    // The split song keeps its tags and the part after the new divider gets a blank entry.
    // Example: dividers {100, 300} and a click at 200 give before = 1, and tags become [t0, t1,
    // blank, t2].
    tags.insert (tags.begin() + (std::ptrdiff_t) (before + 1), SongTags());
    marks.push_back (position);
    std::sort (marks.begin(), marks.end());
    changed();
    status.set (juce::String ((int) marks.size() + 1) + " tracks.");
}

void AlbumMarks::moveDivider (int index, DeckPosition position)
{
    // availability is used rather than allowed, so a refused move posts nothing to the status
    // line.
    if (index < 0 || index >= (int) marks.size() || ! gate.availability (Command::editDividers).enabled)
        return;
    fitTags();
    // Each bound keeps one frame from the neighbour or the take's edge. Neighbours under two
    // frames apart would put upper below lower, so upper is raised first to keep the clamp's
    // bounds in order.
    const auto lower = index == 0 ? doc.takeStartOnDeck() + 1 : marks[(size_t) index - 1] + 1;
    auto upper = index == (int) marks.size() - 1 ? doc.keptEndOnDeck() - 1 : marks[(size_t) index + 1] - 1;
    upper = DeckPosition::max (upper, lower);
    marks[(size_t) index] = DeckPosition::clamp (position, lower, upper);
    changed();
}

void AlbumMarks::removeDivider (int index)
{
    if (index < 0 || index >= (int) marks.size() || ! gate.availability (Command::editDividers).enabled)
        return;
    fitTags();
    marks.erase (marks.begin() + index);
    // The tags after the divider go, and the merged song keeps the tags of the song before it.
    tags.erase (tags.begin() + index + 1);
    changed();
}

void AlbumMarks::clearDividers()
{
    if (marks.empty())
        return;
    fitTags();
    // Only the first song's tags survive, since that song now spans the whole take.
    tags.resize (1);
    marks.clear();
    changed();
}

size_t AlbumMarks::findSongs (float thresholdDb, double minimumGapSeconds, double minimumSongSeconds)
{
    if (! gate.allowed (Command::findSongs, status))
        return songCount();
    const auto* track = doc.currentTrackPtr();
    // The found dividers are in the current track's edit time and are mapped onto the deck. Every
    // song's tags start blank again.
    const auto found =
        findSongDividers (*track->take, track->edits, { thresholdDb, minimumGapSeconds, minimumSongSeconds });
    marks.clear();
    tags.clear();
    const auto map = doc.deckMap();
    for (auto d : found)
        marks.push_back (map.toDeck (EditPosition (d)));
    fitTags();

    if (marks.empty())
        status.set ("No gaps of " + juce::String (minimumGapSeconds, 1) + " s or more below "
                    + juce::String ((int) std::lround (thresholdDb))
                    + " dB: one track. Try a shorter gap, or add dividers at the playhead.");
    else
        status.set (juce::String ((int) songCount())
                    + " tracks found. Drag a divider to move it, right-click one to remove it; ALBUM > Save as an "
                      "album writes them as files.");
    return songCount();
}

void AlbumMarks::setFromRecording (const std::vector<int64_t>& editDividers, std::vector<SongTags> names)
{
    // The album title survives, and names replace the tag list as given.
    clear (false);
    const auto map = doc.deckMap();
    for (auto d : editDividers)
        marks.push_back (map.toDeck (EditPosition (d)));
    tags = std::move (names);
}

void AlbumMarks::setSongTags (int index, const SongTags& songTags)
{
    // Indices run from 0 to the divider count, one per song.
    if (index < 0 || index > (int) marks.size())
        return;
    fitTags();
    tags[(size_t) index] = songTags;
    changed();
}

void AlbumMarks::setAlbumTitle (const juce::String& newTitle)
{
    title = newTitle;
    changed();
}

void AlbumMarks::clear (bool withTitle)
{
    marks.clear();
    tags.clear();
    if (withTitle)
        title = {};
}

} // namespace lorikeet
