// Albums: finding the songs of a long take.
#include "session/Session.h"

#include <cmath>

#include "analysis/SongFinder.h"
#include "render/OfflineRender.h"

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

std::vector<Session::SongRange> Session::songRanges() const
{
    std::vector<SongRange> ranges;
    const auto* track = currentTrackPtr();
    if (track == nullptr || ! track->hasTake() || track->take->length() <= 0)
        return ranges;
    const int64_t end = takeEndOnDeck();   // the kept end and the reverb's ring-out
    int64_t a = takeStartOnDeck();
    size_t index = (size_t) std::count_if (dividers.begin(), dividers.end(), [a] (int64_t d) { return d <= a; });
    for (size_t i = 0; i < dividers.size(); ++i)
    {
        const auto d = dividers[i];
        if (! (a < d && d < end))
            continue;
        ranges.push_back ({ { a, d }, index });
        a = d;
        index = i + 1;
    }
    ranges.push_back ({ { a, std::max (a, end) }, index });
    return ranges;
}

SongTags Session::tagsForSong (int index, const juce::String& albumName) const
{
    const auto ranges = songRanges();
    auto entry = [this] (size_t i) { return i < songTags.size() ? songTags[i] : SongTags(); };
    const int count = (int) ranges.size();
    SongTags tags;
    if (index < 0 || index >= count)
        return tags;
    const auto own = entry (ranges[(size_t) index].tagIndex);

    tags.title = own.title.isNotEmpty() ? own.title : (count > 1 ? "Track " + juce::String (index + 1) : juce::String());
    tags.artist = own.artist;
    tags.album = albumTitle.isNotEmpty() ? albumTitle : own.album.isNotEmpty() ? own.album : albumName;
    tags.albumArtist = own.albumArtist;
    if (count > 1)
    {
        tags.trackNumber = index + 1;
        tags.trackCount = count;
        if (tags.albumArtist.isEmpty())
        {
            juce::String common;
            bool various = false;
            for (auto& r : ranges)
            {
                const auto artist = entry (r.tagIndex).artist;
                if (artist.isEmpty())
                    continue;
                if (common.isEmpty())
                    common = artist;
                else if (artist != common)
                    various = true;
            }
            tags.albumArtist = various ? juce::String ("Various Artists") : common;
        }
    }
    tags.cover = own.cover;
    for (size_t i = 0; tags.cover.isEmpty() && i < ranges.size(); ++i)
        tags.cover = entry (ranges[i].tagIndex).cover;
    return tags;
}

void Session::setSongTags (int index, const SongTags& tags)
{
    if (index < 0 || index > (int) dividers.size())
        return;
    songTags.resize (dividers.size() + 1);
    songTags[(size_t) index] = tags;
    sendChangeMessage();
}

void Session::setAlbumTitle (const juce::String& title)
{
    albumTitle = title;
    sendChangeMessage();
}

void Session::saveAlbum (const juce::File& parentFolder, const juce::String& albumName, const SaveOptions& requested)
{
    if (! canEditTake())
        return;
    const auto ranges = songRanges();
    if (ranges.size() < 2)
    {
        setStatus ("There is one track: find the gaps with ALBUM, or add dividers at the playhead, then save the album.");
        return;
    }
    settings->setFolder (Settings::Keys::albumFolder, parentFolder);
    settings->writeSaveChoice ({ requested.format, requested.kbps });

    // A name that comes out as "." or ".." would be the folder itself or its parent.
    auto folderName = juce::File::createLegalFileName (albumName.trim());
    if (folderName.isEmpty() || folderName == "." || folderName == "..")
        folderName = "Album";
    const auto folder = parentFolder.getChildFile (folderName);

    const auto scope = mode == Mode::simple ? MixRenderer::Scope::firstTake : MixRenderer::Scope::oneTrack;
    const int trackId = mode == Mode::simple ? 0 : currentTrackPtr()->id;
    const auto extension = extensionFor (requested.format);

    struct Song
    {
        FrameRange range;
        juce::File file;
        SaveOptions options;
    };
    std::vector<Song> songs;
    juce::StringArray taken;   // lower-case names this album already uses
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        const auto number = juce::String ((int) i + 1).paddedLeft ('0', 2);
        const auto& own = ranges[i].tagIndex < songTags.size() ? songTags[ranges[i].tagIndex] : SongTags();
        const auto title = own.title.isNotEmpty() ? own.title : "Track " + number;
        // A file already in the folder is never replaced: the song takes a free name.
        const auto base = juce::File::createLegalFileName (number + " - " + title);
        auto name = base + extension;
        for (int n = 2; folder.getChildFile (name).exists() || taken.contains (name.toLowerCase()); ++n)
            name = base + " (" + juce::String (n) + ")" + extension;
        taken.add (name.toLowerCase());

        Song song { ranges[i].range, folder.getChildFile (name), requested };
        song.options.tags = tagsForSong ((int) i, albumName);
        songs.push_back (std::move (song));
    }

    auto snapshot = tape;
    const auto kind = "album of " + juce::String ((int) songs.size()) + " tracks";
    startSaving ([snapshot, scope, trackId, folder, songs] (const Progress& progress) -> juce::String
    {
        if (! folder.createDirectory())
            return "The album folder could not be made: " + folder.getFullPathName();
        const double count = (double) songs.size();
        for (size_t i = 0; i < songs.size(); ++i)
        {
            auto error = saveMix (*snapshot, scope, trackId, songs[i].range, songs[i].file, songs[i].options,
                                  [&progress, i, count] (double f) { return ! progress || progress (((double) i + f) / count); });
            if (error.isNotEmpty())
                return error;
        }
        return {};
    }, songs.front().file, kind, {});
}

} // namespace lorikeet
