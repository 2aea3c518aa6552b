// lorikeet-cli convert: the batch converter on the command line.
#include <set>

#include "batch/Converter.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/SaveFormats.h"

namespace lorikeet::cli
{

namespace
{
// How often, in milliseconds, both waiting loops check the converter and the interrupt count.
constexpr int pollMs = 20;

// This gives the "state" value in JSON. Any state that is not one of the four finished ones reads
// "waiting".
const char* stateName (int state)
{
    switch (state)
    {
        case batch::BatchEntry::done: return "done";
        case batch::BatchEntry::failed: return "failed";
        case batch::BatchEntry::cancelled: return "cancelled";
        case batch::BatchEntry::cantConvert: return "cantConvert";
        default: return "waiting";
    }
}

// Writes one text line and one JSON object per finished entry. A done entry carries its output and
// any note, and every other state carries its note as "error".
void reportEntry (const batch::BatchEntry& entry, Reporter& reporter)
{
    const auto source = entry.file.getFullPathName();
    juce::String line;
    switch (entry.state)
    {
        case batch::BatchEntry::done:
            line = "done: " + source + " -> " + entry.outputFile.getFullPathName();
            if (entry.note.isNotEmpty())
                line << " (" << entry.note << ")";
            break;
        case batch::BatchEntry::cantConvert: line = "can't convert: " + source + ": " + entry.note; break;
        case batch::BatchEntry::cancelled: line = "cancelled: " + source + ": " + entry.note; break;
        // Failed, and any other state that reaches here, is worded as a failure.
        default: line = "failed: " + source + ": " + entry.note; break;
    }
    reporter.text (line);

    JsonObject o;
    o.set ("file", source).set ("ok", entry.state == batch::BatchEntry::done).set ("state", stateName (entry.state));
    if (entry.state == batch::BatchEntry::done)
    {
        o.set ("output", entry.outputFile.getFullPathName());
        if (entry.note.isNotEmpty())
            o.set ("notes", entry.note);
    }
    else
    {
        o.set ("error", entry.note);
    }
    reporter.object (o);
}

// The four end states. reportFinished uses this test to decide which entries are ready to print.
bool isFinished (int state)
{
    return state == batch::BatchEntry::done || state == batch::BatchEntry::failed
           || state == batch::BatchEntry::cancelled || state == batch::BatchEntry::cantConvert;
}
} // namespace

int runConvert (const Arguments& args, Reporter& reporter)
{
    // The checks run in this order: operands, --format, the save options, --jobs, then --into. The
    // first failure ends the run with status 2.
    if (args.operands().isEmpty())
        return usage (reporter, "convert", "name the files or folders to convert");
    if (! args.has ("format"))
        return usage (reporter, "convert", "--format is needed (" + formatNamesText() + ")");

    SaveOptions options;
    // The format and kbps this fills are handed to the converter settings below.
    if (const auto problem = chooseSaveOptions (args, {}, options); problem.isNotEmpty())
        return usage (reporter, "convert", problem);

    // By default there is one worker per CPU, clamped to 1..16, so a 24-CPU machine gets 16.
    int workers = juce::jlimit (1, 16, juce::SystemStats::getNumCpus());
    if (args.has ("jobs"))
    {
        const auto n = parseNumber (args.value ("jobs"));
        // Only whole numbers from 1 to 16 pass. "2.5" fails the floor test, and "0" and "17" fail
        // the range test.
        if (! n || *n < 1.0 || *n > 16.0 || *n != std::floor (*n))
            return usage (reporter, "convert", "--jobs is a whole number from 1 to 16");
        workers = (int) *n;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    // A relative --into is resolved against the current folder. The folder need not exist yet, but
    // an existing file of that name is refused.
    const auto into = args.has ("into") ? here.getChildFile (args.value ("into")) : here;
    if (into.existsAsFile())
        return usage (reporter, "convert", into.getFullPathName() + " is a file, not a folder");

    // Operands that do not exist are reported here and never reach the converter. Their count is
    // added into the summary and the exit status, and the other operands are still converted.
    int missing = 0;
    juce::StringArray paths;
    for (const auto& path : args.operands())
    {
        const auto item = here.getChildFile (path);
        if (item.exists())
        {
            paths.add (item.getFullPathName());
            continue;
        }
        ++missing;
        const juce::String why = "there is no such file or folder";
        reporter.text ("failed: " + item.getFullPathName() + ": " + why);
        reporter.object (JsonObject()
                             .set ("file", item.getFullPathName())
                             .set ("ok", false)
                             .set ("state", "missing")
                             .set ("error", why));
    }

    batch::Converter converter;
    // Holds the indices already printed, so each entry is reported once even though reportFinished
    // runs on every poll.
    std::set<size_t> reported;
    const auto reportFinished = [&]
    {
        const auto entries = converter.entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (isFinished (entries[i].state) && reported.insert (i).second)
                reportEntry (entries[i], reporter);
    };

    converter.addFiles (paths, args.has ("recurse"));
    // While files are still being added, Ctrl+C ends the command at once with the cancel status.
    while (converter.isAdding())
    {
        if (interruptCount() > 0)
            return cancelledExitStatus(); // nothing has been written yet
        juce::Thread::sleep (pollMs);
    }
    const auto counts = converter.addCounts();
    // Entries that cannot be converted are already finished after adding, so they are printed
    // before conversion starts.
    reportFinished(); // the files it cannot convert

    batch::Settings settings;
    settings.format = options.format;
    settings.kbps = options.kbps;
    settings.folder = into;
    settings.downmix = ! args.has ("no-mixdown");
    settings.downmixHint = "Without --no-mixdown it is mixed down to stereo.";
    settings.workers = workers;
    converter.convertAll (settings);

    bool cancelled = false;
    while (converter.isConverting())
    {
        // Only the first interrupt asks the converter to cancel. The loop then keeps waiting until
        // the converter stops.
        if (interruptCount() > 0 && ! cancelled)
        {
            cancelled = true;
            reporter.note ("Stopping: the files being written are removed, the originals are untouched.");
            (void) converter.cancel(); // whether it was asked before does not matter here
        }
        reportFinished();
        reporter.progress ("Converting", converter.overallProgress());
        juce::Thread::sleep (pollMs);
    }
    // The progress line is ended before the last results and the summary are written.
    reporter.endProgress();
    // This catches entries that finished after the last poll.
    reportFinished();

    const auto run = converter.runCounts();
    juce::String summary;
    // The total includes missing operands. For example, 3 done, 1 failed and 1 missing reads
    // "Converted 3 of 5 files; 1 failed; 1 could not be read."
    summary << "Converted " << run.done << " of " << (run.done + run.failed + run.cancelled + run.cantConvert + missing)
            << (run.done + run.failed + run.cancelled + run.cantConvert + missing == 1 ? " file" : " files");
    juce::StringArray rest;
    if (run.failed > 0)
        rest.add (juce::String (run.failed) + " failed");
    if (run.cantConvert + missing > 0)
        rest.add (juce::String (run.cantConvert + missing) + " could not be read");
    if (run.cancelled > 0)
        rest.add (juce::String (run.cancelled) + " cancelled");
    // Non-sound files and names given twice are not counted as failures. The JSON summary carries
    // otherFiles but not the duplicates.
    if (counts.notSoundFiles > 0)
        rest.add (juce::String (counts.notSoundFiles) + (counts.notSoundFiles == 1 ? " other file" : " other files")
                  + " left alone");
    if (counts.alreadyOnList > 0)
        rest.add (juce::String (counts.alreadyOnList) + " named twice");
    summary << (rest.isEmpty() ? juce::String (".") : "; " + rest.joinIntoString ("; ") + ".");
    reporter.text (summary);
    reporter.object (JsonObject().set ("summary", JsonObject()
                                                      .set ("done", run.done)
                                                      .set ("failed", run.failed)
                                                      .set ("cantConvert", run.cantConvert + missing)
                                                      .set ("cancelled", run.cancelled)
                                                      .set ("otherFiles", counts.notSoundFiles)
                                                      .set ("into", into.getFullPathName())
                                                      .get()));

    // A cancel outranks someFailed, so an interrupted run always exits with the cancel status.
    if (cancelled)
        return cancelledExitStatus();
    return run.failed + run.cantConvert + run.cancelled + missing > 0 ? someFailed : allDone;
}

} // namespace lorikeet::cli
