// Saving the take or the mix (and its stems) as a job.
#include "session/Session.h"

#include <cmath>

#include "formats/TapeFile.h"
#include "render/OfflineRender.h"

namespace lorikeet
{

// Only the format and bit rate come from the stored choice; every other option, tags included,
// keeps its default, and saveTo adds tags itself when a single song has a title.
SaveOptions Session::readSaveOptions() const
{
    const auto choice = settings->readSaveChoice();
    SaveOptions options;
    options.format = choice.format;
    options.kbps = choice.kbps;
    return options;
}

// The job captures the shared tape pointer as it is now; later edits put a new tape in place
// rather than changing this one, so the file gets the tape at the moment of saving.
void Session::saveTape (const juce::File& file)
{
    settings->setFolder (Settings::Keys::tapeFolder, file.getParentDirectory());
    auto snapshot = doc.tape();
    startSaving (JobKind::saveTape,
                 [snapshot, file] (const Progress& progress) { return TapeFile::save (*snapshot, file, progress); },
                 file, {}, {});
}

// Picks one stem file per audible track next to the target. With target "Song.wav" and tracks
// "Bass" and "bass", the names become "Song - Bass.wav" and "Song - bass (2).wav", because names
// are compared in lower case.
std::vector<std::pair<int, juce::File>> Session::stemFiles (const TapeState& tape, const juce::File& target)
{
    // Two tracks whose names make the same file name must not overwrite
    // each other: the later one gets " (2)", " (3)"...
    std::vector<std::pair<int, juce::File>> stems;
    // The target's own name is taken first, so no stem can land on the mix file.
    juce::StringArray used { target.getFileName().toLowerCase() };
    const bool anySolo = tape.anySolo();
    for (const auto& t : tape.tracks)
    {
        // Skips the same tracks the mix leaves silent: no kept audio, muted, or not soloed while
        // some track is soloed.
        if (! t.hasKeptAudio() || t.mix.mute || (anySolo && ! t.mix.solo))
            continue;
        const auto base = target.getFileNameWithoutExtension() + " - " + juce::File::createLegalFileName (t.name);
        auto name = base + target.getFileExtension();
        // Counts up from 2 until the lower-cased name is free.
        for (int n = 2; used.contains (name.toLowerCase()); ++n)
            name = base + " (" + juce::String (n) + ")" + target.getFileExtension();
        used.add (name.toLowerCase());
        stems.emplace_back (t.id, target.getSiblingFile (name));
    }
    return stems;
}

// Uses stemFiles with the same tape and target as saveTo, so the list matches the files a save
// would create. Stems are listed only in the multitrack deck and only when asked for.
juce::Array<juce::File> Session::filesSavingWouldWrite (const juce::File& target, bool withStems) const
{
    juce::Array<juce::File> files { target };
    if (doc.multitrack() && withStems)
        for (const auto& stem : stemFiles (*doc.tape(), target))
            files.add (stem.second);
    return files;
}

void Session::saveTo (const juce::File& target, const SaveOptions& requested, bool withStems)
{
    settings->setFolder (Settings::Keys::saveFolder, target.getParentDirectory());
    settings->writeSaveChoice ({ requested.format, requested.kbps });

    auto snapshot = doc.tape();
    // A copy, so tags can be added for the one-take save without touching the caller's options.
    SaveOptions options = requested;

    if (doc.multitrack())
    {
        settings->setBool (Settings::Keys::stems, withStems);
        // One range for the mix and every stem, so all files cover the same stretch and line up.
        const auto range = snapshot->extent();

        const auto stems = withStems ? stemFiles (*snapshot, target) : std::vector<std::pair<int, juce::File>>();
        // With two stems this reads "mix and 2 tracks".
        const juce::String kind =
            stems.empty() ? juce::String ("mix") : "mix and " + juce::String ((int) stems.size()) + " tracks";

        startSaving (JobKind::saveMix,
                     [snapshot, range, target, options, stems] (const Progress& progress) -> juce::String
                     {
                         // Splits the job's progress into equal parts, one for the mix and one per
                         // stem. With two stems there are 3 parts, so stem index 1 halfway through
                         // reports (1 + 0.5) / 3 = 0.5. An empty progress makes each part return
                         // true.
                         const double parts = (double) stems.size() + 1.0;
                         auto share = [&progress, parts] (double index) {
                             return [&progress, parts, index] (double f)
                             { return ! progress || progress ((index + f) / parts); };
                         };
                         auto error =
                             saveMix (*snapshot, MixRenderer::Scope::fullMix, 0, range, target, options, share (0.0));
                         // An empty error string means the last file was written; the first
                         // failure stops the remaining stems and is returned.
                         for (size_t i = 0; i < stems.size() && error.isEmpty(); ++i)
                             error = saveMix (*snapshot, MixRenderer::Scope::oneTrack, stems[i].first, range,
                                              stems[i].second, options, share ((double) i + 1.0));
                         return error;
                     },
                     target, kind, {});
        return;
    }

    // The one-take deck: the kept part at its speed, plus the reverb's ring-out.
    const auto range = doc.playContent().frames();
    const auto& songTags = albumMarks.songTags();
    // Tags go in only when there are no dividers and the first song has a title.
    if (albumMarks.dividers().empty() && ! songTags.empty() && songTags[0].title.isNotEmpty())
        options.tags = albumMarks.tagsForSong (0, {});

    startSaving (JobKind::saveTake,
                 [snapshot, range, target, options] (const Progress& progress)
                 { return saveMix (*snapshot, MixRenderer::Scope::firstTake, 0, range, target, options, progress); },
                 target, {}, {});
}

} // namespace lorikeet
