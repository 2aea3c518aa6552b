// lorikeet-cli album: find the songs of a long take and save one tagged file per song.
#include <set>

#include "cli/Commands.h"
#include "cli/HeadlessDeck.h"
#include "cli/Interrupt.h"
#include "cli/SaveFormats.h"

namespace lorikeet::cli
{

namespace
{
// text is what --gap must match exactly; thresholdDb and gapSeconds are passed to findSongs as
// they stand.
struct GapChoice
{
    const char* text;
    float thresholdDb;
    double gapSeconds;
};

// The ALBUM menu's three ways of finding the songs.
const GapChoice gapChoices[] = { { "1", -45.0f, 1.0 }, { "2", -45.0f, 2.0 }, { "0.5", -55.0f, 0.5 } };
// Seconds passed as findSongs' third argument, next to the chosen threshold and gap.
constexpr double shortestSong = 20.0;

// Lists only the files directly in the folder. Taking the set before and after the save lets the
// command report just the files the save added.
std::set<juce::String> filesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.insert (f.getFullPathName());
    return names;
}
} // namespace

// Checks the arguments, loads the input into a headless deck, finds the songs, applies any titles,
// saves the album and waits for that job. It returns allDone, or the status from fail.
int runAlbum (const Arguments& args, Reporter& reporter)
{
    if (args.operands().size() != 1)
        return usage (reporter, "album", "name one input file");
    if (! args.has ("into"))
        return usage (reporter, "album", "say which folder the album goes into with --into DIR");
    if (! args.has ("format"))
        return usage (reporter, "album", "--format is needed (" + formatNamesText() + ")");

    SaveOptions options;
    if (const auto problem = chooseSaveOptions (args, {}, options); problem.isNotEmpty())
        return usage (reporter, "album", problem);

    // Without --gap the first choice is used (-45 dB, 1 s). With --gap the value must match a
    // choice's text exactly: "0.5" picks -55 dB and 0.5 s, while "0.50" is rejected.
    const GapChoice* gap = &gapChoices[0];
    if (args.has ("gap"))
    {
        gap = nullptr;
        for (const auto& choice : gapChoices)
            if (args.value ("gap") == choice.text)
                gap = &choice;
        if (gap == nullptr)
            return usage (reporter, "album", "--gap is 1, 2 or 0.5 (seconds)");
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto input = here.getChildFile (args.operands()[0]);
    const auto into = here.getChildFile (args.value ("into"));

    juce::StringArray titles;
    if (args.has ("titles"))
    {
        const auto titleFile = here.getChildFile (args.value ("titles"));
        if (! titleFile.existsAsFile())
            return usage (reporter, "album", "there is no titles file " + titleFile.getFullPathName());
        // Titles are read one per line and trimmed. Trailing blank lines are dropped so that a
        // final newline adds no extra title, but blank lines in the middle stay and give those
        // songs an empty title.
        titles.addLines (titleFile.loadFileAsString());
        titles.trim();
        while (! titles.isEmpty() && titles[titles.size() - 1].isEmpty())
            titles.remove (titles.size() - 1);
    }

    // Reports the failure both as text and as JSON. After an interrupt it returns the cancelled
    // status instead of someFailed.
    const auto fail = [&] (const juce::String& why)
    {
        reporter.text (input.getFullPathName() + ": no album saved: " + why);
        reporter.object (JsonObject().set ("file", input.getFullPathName()).set ("ok", false).set ("error", why));
        return interruptCount() > 0 ? cancelledExitStatus() : (int) someFailed;
    };

    if (into.existsAsFile())
        return fail (into.getFullPathName() + " is a file, not a folder.");

    HeadlessDeck deck (reporter, false);
    auto& session = deck.session();
    if (! deck.load (input))
        return fail (deck.lastError());

    auto& album = session.album();
    const auto songs = album.findSongs (gap->thresholdDb, gap->gapSeconds, shortestSong);
    // Fewer than two songs is not saved as an album, and the session's status gives the reason.
    if (songs < 2)
        return fail (session.getStatus());

    // Titles go to songs in order, up to whichever count is smaller. With 12 titles and 10 songs,
    // the first 10 are used and the note below is given.
    for (int i = 0; i < titles.size() && i < (int) songs; ++i)
    {
        auto tags = album.songTags()[(size_t) i];
        tags.title = titles[i];
        album.setSongTags (i, tags);
    }
    if (titles.size() > (int) songs)
        reporter.note ("The titles file names " + juce::String (titles.size()) + " songs, but "
                       + juce::String ((int) songs) + " were found: the rest of the titles are not used.");

    const auto albumName = args.value ("album", input.getFileNameWithoutExtension());
    // The folder under --into whose files are compared before and after saving. A name that
    // becomes empty, "." or ".." falls back to "Album".
    auto folderName = juce::File::createLegalFileName (albumName.trim());
    if (folderName.isEmpty() || folderName == "." || folderName == "..")
        folderName = "Album";
    const auto folder = into.getChildFile (folderName);
    const auto before = filesIn (folder);

    session.saveAlbum (into, albumName, options);
    // If no job is running after saveAlbum, the save never started. If finishJob returns false,
    // the job did not complete, and either case fails.
    if (! session.jobs().isRunning())
        return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());
    if (! deck.finishJob ("Saving the album"))
        return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());

    juce::Array<juce::var> written;
    juce::StringArray writtenNames;
    for (const auto& name : filesIn (folder))
        if (before.count (name) == 0)
            writtenNames.add (name);
    // Natural sorting lists "2" before "10", so the files come out in song order.
    writtenNames.sortNatural();
    for (const auto& name : writtenNames)
    {
        written.add (name);
        reporter.text (name);
    }
    reporter.text (session.getStatus());
    reporter.object (JsonObject()
                         .set ("file", input.getFullPathName())
                         .set ("ok", true)
                         .set ("folder", folder.getFullPathName())
                         .set ("songs", (int) songs)
                         .set ("files", written)
                         .set ("status", session.getStatus()));
    return allDone;
}

} // namespace lorikeet::cli
