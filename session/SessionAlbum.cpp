// Albums: finding the songs of a long take.
#include "session/Session.h"

#include <cmath>

#include "render/OfflineRender.h"

namespace lorikeet
{

// The album is saved only when albumMarks splits the take into at least two songs; otherwise only
// a status hint is set. The chosen folder and format are stored in settings before any file work,
// so they are kept even if the save later fails.
void Session::saveAlbum (const juce::File& parentFolder, const juce::String& albumName, const SaveOptions& requested)
{
    if (! allowed (Command::saveAlbum))
        return;
    const auto ranges = albumMarks.songs();
    if (ranges.size() < 2)
    {
        setStatus (
            "There is one track: find the gaps with ALBUM, or add dividers at the playhead, then save the album.");
        return;
    }
    settings->setFolder (Settings::Keys::albumFolder, parentFolder);
    settings->writeSaveChoice ({ requested.format, requested.kbps });

    // A name that comes out as "." or ".." would be the folder itself or its parent.
    auto folderName = juce::File::createLegalFileName (albumName.trim());
    if (folderName.isEmpty() || folderName == "." || folderName == "..")
        folderName = "Album";
    const auto folder = parentFolder.getChildFile (folderName);

    // In multitrack mode only the current track is rendered, by its id. Otherwise the first take
    // is rendered and the id is 0.
    const auto scope = doc.multitrack() ? MixRenderer::Scope::oneTrack : MixRenderer::Scope::firstTake;
    const int trackId = doc.multitrack() ? doc.currentTrackPtr()->id : 0;
    const auto extension = extensionFor (requested.format);

    struct Song
    {
        FrameRange range;
        juce::File file;
        SaveOptions options;
    };
    std::vector<Song> songs;
    juce::StringArray taken; // lower-case names this album already uses
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        // Song numbers are padded to two digits: the third song gives "03", and the twelfth gives
        // "12".
        const auto number = juce::String ((int) i + 1).paddedLeft ('0', 2);
        const auto& songTags = albumMarks.songTags();
        // A song whose tagIndex falls outside songTags gets default tags, so it is named "Track
        // 03" and so on.
        const auto& own = ranges[i].tagIndex < songTags.size() ? songTags[ranges[i].tagIndex] : SongTags();
        const auto title = own.title.isNotEmpty() ? own.title : "Track " + number;
        // A file already in the folder is never replaced: the song takes a free name.
        const auto base = juce::File::createLegalFileName (number + " - " + title);
        auto name = base + extension;
        // taken holds lower-case names, so two songs whose titles differ only in case still get
        // different files. For example, "03 - Intro.wav" and "03 - intro.wav" would become "03 -
        // intro (2).wav".
        for (int n = 2; folder.getChildFile (name).exists() || taken.contains (name.toLowerCase()); ++n)
            name = base + " (" + juce::String (n) + ")" + extension;
        taken.add (name.toLowerCase());

        // Each song starts from a copy of the requested options and then gets its own tags from
        // albumMarks.
        Song song { ranges[i].range.frames(), folder.getChildFile (name), requested };
        song.options.tags = albumMarks.tagsForSong ((int) i, albumName);
        songs.push_back (std::move (song));
    }

    // The job captures a snapshot of the tape and its own copy of the song list. It renders from
    // these, not from the live document.
    auto snapshot = doc.tape();
    const auto kind = "album of " + juce::String ((int) songs.size()) + " tracks";
    startSaving (JobKind::saveAlbum,
                 [snapshot, scope, trackId, folder, songs] (const Progress& progress) -> juce::String
                 {
                     // The folder is made on the job thread, so a failure comes back as the job's
                     // error text.
                     if (! folder.createDirectory())
                         return "The album folder could not be made: " + folder.getFullPathName();
                     const double count = (double) songs.size();
                     for (size_t i = 0; i < songs.size(); ++i)
                     {
                         // Each song's fraction f is mapped onto the whole album as (i + f) /
                         // count. For example, the second of four songs at half way gives (1 +
                         // 0.5) / 4 = 0.375. Returning false from progress stops saveMix; with no
                         // progress callback the save always goes on.
                         auto error =
                             saveMix (*snapshot, scope, trackId, songs[i].range, songs[i].file, songs[i].options,
                                      [&progress, i, count] (double f)
                                      { return ! progress || progress (((double) i + f) / count); });
                         // The first failing song ends the job; songs already written stay in the
                         // folder.
                         if (error.isNotEmpty())
                             return error;
                     }
                     return {};
                 },
                 songs.front().file, kind, {});
}

} // namespace lorikeet
