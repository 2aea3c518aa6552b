// lorikeet-cli record: record what the computer plays, then save it.
#include "cli/Commands.h"
#include "cli/HeadlessDeck.h"
#include "cli/Interrupt.h"
#include "cli/SaveFormats.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"

namespace lorikeet::cli
{

namespace
{
/** Whether a file can be made in the folder: tried, as permissions alone do
    not tell (a read-only mount, a folder of the system's, another user's). */
bool canWriteIn (const juce::File& folder)
{
    // A file is really created because permissions alone can miss read-only mounts; the
    // nonexistent-name lookup avoids touching a file that is already there.
    const auto probe = folder.getNonexistentChildFile (".lorikeet-write-check", ".tmp", false);
    if (! probe.create().wasOk())
        return false;
    // The probe is removed again, so a successful check leaves the folder as it was.
    probe.deleteFile();
    return true;
}

int listSources (HeadlessDeck& deck, Reporter& reporter)
{
    auto& capture = deck.session().recording().captureSystem();
    const auto outputs = capture.listOutputs();
    const auto programs = capture.listPrograms();
    const bool programsWork = capture.canRecordPrograms();

    // Outputs and programs are printed as text and also returned as one JSON object.
    reporter.text ("Outputs (--from output:NAME):");
    juce::Array<juce::var> outputList, programList;
    for (const auto& output : outputs)
    {
        reporter.text ("  " + output.name + (output.isDefault ? "  [default]" : "") + "  (" + output.id + ")");
        outputList.add (
            JsonObject().set ("name", output.name).set ("id", output.id).set ("default", output.isDefault).get());
    }
    if (outputs.empty())
        reporter.text ("  none: is a sound server (PipeWire or PulseAudio) running?");

    // Programs are listed even when they cannot be recorded alone, and the heading says so.
    reporter.text (programsWork ? "Programs playing now (--from program:NAME):"
                                : "Programs playing now (this sound server cannot record one program alone):");
    for (const auto& program : programs)
    {
        reporter.text ("  " + program.exeName + "  (" + program.description + ")");
        programList.add (JsonObject().set ("name", program.exeName).set ("description", program.description).get());
    }
    if (programs.empty())
        reporter.text ("  none");
    reporter.object (JsonObject()
                         .set ("outputs", outputList)
                         .set ("programs", programList)
                         .set ("programsCanBeRecorded", programsWork));
    // No outputs means failure, since nothing could be recorded.
    return outputs.empty() ? (int) someFailed : (int) allDone;
}

/** The source --from names; empty on success, else the problem. */
juce::String chooseSource (HeadlessDeck& deck, const juce::String& from, RecordSource& source)
{
    auto& capture = deck.session().recording().captureSystem();
    // An empty or "default" --from resets the source to its default-constructed value.
    if (from.isEmpty() || from == "default")
    {
        source = {};
        return {};
    }
    if (from == "everything")
    {
        // "everything" needs the same server ability as a single program, and is refused without
        // it.
        if (! capture.canRecordPrograms())
            return "this sound server cannot leave Lorikeet out of a recording: record an output instead";
        source.kind = RecordSource::Kind::all;
        return {};
    }
    if (from.startsWith ("output:"))
    {
        // The name after the first colon is trimmed, so "output: Speakers " looks for "Speakers".
        // It matches an id exactly or a name ignoring case, and the first match wins.
        const auto name = from.fromFirstOccurrenceOf (":", false, false).trim();
        for (const auto& output : capture.listOutputs())
            if (output.id == name || output.name.equalsIgnoreCase (name))
            {
                source.kind = RecordSource::Kind::output;
                source.deviceId = output.id;
                return {};
            }
        return "there is no output named \"" + name + "\" (lorikeet-cli record --list shows them)";
    }
    if (from.startsWith ("program:"))
    {
        if (! capture.canRecordPrograms())
            return "this sound server cannot record one program alone: record an output instead";
        const auto name = from.fromFirstOccurrenceOf (":", false, false).trim();
        if (name.isEmpty())
            return "say which program: --from program:NAME";
        // The given name is used even when no program playing now matches. A match replaces it
        // with that program's names, and with several matches the last one wins.
        source.kind = RecordSource::Kind::app;
        source.exeName = name;
        source.displayName = name;
        for (const auto& program : capture.listPrograms())
            if (program.exeName.equalsIgnoreCase (name) || program.description.equalsIgnoreCase (name))
            {
                source.exeName = program.exeName;
                source.displayName = program.description;
            }
        return {};
    }
    return "--from is default, output:NAME, program:NAME or everything";
}

/** Seconds from now until the next time the clock shows `secondOfDay`. */
double secondsUntil (int secondOfDay)
{
    const auto now = juce::Time::getCurrentTime();
    // Milliseconds are left out here and taken off at the end. For example, at 23:00:00.250 with a
    // target of 01:00:00, wait is 3600 - 82800 = -79200; after adding a day it is 7200, so the
    // result is 7199.75 seconds.
    const int nowSecond = now.getHours() * 3600 + now.getMinutes() * 60 + now.getSeconds();
    int wait = secondOfDay - nowSecond;
    // A target equal to now counts as the same time tomorrow, a full day away.
    if (wait <= 0)
        wait += 24 * 3600;
    return (double) wait - now.getMilliseconds() / 1000.0;
}
} // namespace

int runRecord (const Arguments& args, Reporter& reporter)
{
    // File operands are refused; the only output is given with -o.
    if (! args.operands().isEmpty())
        return usage (reporter, "record", "record takes no file names; say where to save with -o OUT");

    // Listing needs no -o and records nothing.
    if (args.has ("list"))
    {
        HeadlessDeck deck (reporter, true, false);
        return listSources (deck, reporter);
    }
    if (! args.has ("output"))
        return usage (reporter, "record", "say where to save with -o OUT");

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto output = here.getChildFile (args.value ("output"));
    SaveOptions options;
    // Save options are checked before any recording, so a bad format is reported before sound is
    // captured.
    if (const auto problem = chooseSaveOptions (args, output, options); problem.isNotEmpty())
        return usage (reporter, "record", problem);

    std::optional<double> forSeconds, stopAfterSilence, keepBefore;
    if (args.has ("for"))
    {
        forSeconds = parseDuration (args.value ("for"));
        // parseDuration failing and a zero or negative length are both refused.
        if (! forSeconds || *forSeconds <= 0.0)
            return usage (reporter, "record", "--for is a length such as 90, 90s, 5m, 1h30m or 1:30:00");
    }
    std::optional<double> untilSeconds;
    if (args.has ("until"))
    {
        const auto at = parseTimeOfDay (args.value ("until"));
        if (! at)
            return usage (reporter, "record", "--until is a time of day, HH:MM or HH:MM:SS");
        // The clock time is turned into a number of seconds from now. The loop measures that many
        // seconds from the start of recording.
        untilSeconds = secondsUntil (*at);
    }
    if (args.has ("stop-after-silence"))
    {
        stopAfterSilence = parseDuration (args.value ("stop-after-silence"));
        if (! stopAfterSilence || *stopAfterSilence <= 0.0)
            return usage (reporter, "record", "--stop-after-silence is a number of seconds");
    }
    if (args.has ("keep-before"))
    {
        if (! args.has ("wait-for-sound"))
            return usage (reporter, "record",
                          "--keep-before goes with --wait-for-sound: it keeps that much before the sound");
        keepBefore = parseDuration (args.value ("keep-before"));
        // Values above 60 seconds are refused.
        if (! keepBefore || *keepBefore > 60.0)
            return usage (reporter, "record", "--keep-before is a number of seconds up to 60");
    }

    // Each failure after argument checks prints a text line and a JSON object with ok false,
    // naming the take file when one should be kept, and returns someFailed.
    const auto fail = [&] (const juce::String& why, const juce::String& takeFile = {})
    {
        reporter.text (output.getFullPathName() + ": not saved: " + why);
        JsonObject o;
        o.set ("output", output.getFullPathName()).set ("ok", false).set ("error", why);
        if (takeFile.isNotEmpty())
            o.set ("takeFile", takeFile);
        reporter.object (o);
        return (int) someFailed;
    };

    // These checks run before recording, so a take is never lost because the output could not be
    // written afterwards.
    if (output.exists() && ! args.has ("force"))
        return fail (output.getFullPathName() + " is there already: add --force to replace it.");
    if (! output.getParentDirectory().isDirectory())
        return fail ("There is no folder " + output.getParentDirectory().getFullPathName() + ".");
    if (! canWriteIn (output.getParentDirectory()))
        return fail ("Lorikeet cannot write in " + output.getParentDirectory().getFullPathName()
                     + " - it is read-only, or not yours to write in.");

    HeadlessDeck deck (reporter, true);
    auto& session = deck.session();
    auto& recording = session.recording();

    RecordSource source;
    if (const auto problem = chooseSource (deck, args.value ("from"), source); problem.isNotEmpty())
        return usage (reporter, "record", problem);

    // Nothing is kept from before the command ran, and songs are not split.
    recording.setAlreadyRolling (0.0);
    recording.setSplitAtSilence (false);
    // With --wait-for-sound, recording begins only when sound arrives.
    recording.setAutoRecord (args.has ("wait-for-sound"));
    // When --stop-after-silence is not given, 0 is passed.
    recording.setStopAfterSilence (stopAfterSilence.value_or (0.0));
    if (keepBefore)
        recording.setKeepBeforeSound (*keepBefore);
    recording.setSource (source);

    recording.record();
    // A sound server slow to answer is waited for (Ctrl+C calls it off).
    deck.runUntil ([&recording] { return ! recording.isWaitingForServer(); });
    // If recording did not begin, the deck's error is shown, or the session status when there is
    // none.
    if (! recording.isRecording())
        return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus());

    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    // The take is looked up again on each call, so the loop sees the take as it grows. nullptr is
    // returned when the recording's track index is past the tape's tracks.
    const auto takeOnDeck = [&session]
    {
        const auto tape = session.document().tape();
        const int index = session.recording().trackIndex();
        return index < (int) tape->tracks.size() ? tape->tracks[(size_t) index].take : nullptr;
    };
    const auto take = takeOnDeck();
    // The take file path is built from the first track's take name in the takes folder, and only
    // when a take exists.
    const auto takeFile = take != nullptr ? Folders::takesFolder()
                                                .getChildFile (session.document().tape()->tracks[0].takeName + ".wav")
                                                .getFullPathName()
                                          : juce::String();
    // (Said only while the take file grows: where it could not be made, the
    // recording has already said that it is only in memory.)
    const bool takeFileWritten = takeFile.isNotEmpty() && ! recording.takeFileLost();
    if (takeFileWritten)
        reporter.note ("The take is written as it records to " + takeFile);

    int64_t wantedFrames = 0;
    // --for is turned into frames at the take's rate: 90 seconds at 48000 Hz is 4320000 frames.
    if (forSeconds && take != nullptr)
        wantedFrames = (int64_t) std::llround (*forSeconds * take->sampleRate);

    // The first Ctrl+C only stops recording, so the take is kept and saved.
    deck.onInterrupt = [&session] { session.stop(); };
    deck.runUntil (
        [&]
        {
            // Recording that ended on its own, by silence or by Ctrl+C, ends the wait.
            if (! session.recording().isRecording())
                return true;
            const auto growing = takeOnDeck();
            const auto frames = growing != nullptr ? growing->length() : 0;
            const double elapsed = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;
            // Whichever limit, --for or --until, is reached first stops the recording.
            if ((wantedFrames > 0 && frames >= wantedFrames) || (untilSeconds && elapsed >= *untilSeconds))
            {
                session.stop();
                return true;
            }
            // Progress is shown only when a limit gives a known end.
            if (wantedFrames > 0)
                reporter.progress ("Recording", (double) frames / (double) wantedFrames);
            else if (untilSeconds)
                reporter.progress ("Recording", elapsed / *untilSeconds);
            return false;
        });

    const auto recorded = takeOnDeck();
    // An empty or missing take fails, naming the take file path when there is one.
    if (recorded == nullptr || recorded->length() <= 0)
        return fail (deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus(), takeFile);
    // A take file that failed on the way (a disk that filled) holds only part of the take.
    const bool takeFileWhole = takeFileWritten && ! session.recording().isOnlyInMemory (recorded.get());

    // Exactly as long as asked: what came in after the last whole block goes.
    if (wantedFrames > 0 && session.document().tape()->tracks[0].edits.keptLength() > wantedFrames)
        session.edits().apply (TakeEdits::forLength (wantedFrames));

    deck.clearError();
    deck.onInterrupt = {}; // a second Ctrl+C stops the saving; the take file stays
    session.saveTo (output, options, false);
    // Saving failed if no job started or the job did not finish. A whole take file is then named,
    // both in the message and in the JSON.
    if (! session.jobs().isRunning() || ! deck.finishJob ("Saving"))
    {
        const auto why = deck.lastError().isNotEmpty() ? deck.lastError() : session.getStatus();
        const int status = fail (why + (takeFileWhole ? " The take is kept in " + takeFile : juce::String()),
                                 takeFileWhole ? takeFile : juce::String());
        // Only a second Ctrl+C, which stopped the saving, gives the cancel status; other save
        // failures give someFailed.
        return interruptCount() > 1 ? cancelledExitStatus() : status;
    }

    // The frame count is the kept length after any trim, which is what was saved.
    const auto frames = session.document().tape()->tracks[0].edits.keptLength();
    reporter.text (output.getFullPathName() + ": " + session.getStatus());
    JsonObject o;
    o.set ("output", output.getFullPathName())
        .set ("ok", true)
        .set ("frames", (juce::int64) frames)
        .set ("sampleRate", recorded->sampleRate)
        .set ("seconds", (double) frames / recorded->sampleRate)
        .set ("status", session.getStatus());
    const auto recorderStatus = recording.recorder().status();
    // What the take may lack, counted: audio the server skipped, and sounds
    // whose first moments could not be heard apart.
    o.set ("skips", recorderStatus.glitchCount).set ("incompleteStarts", recorderStatus.incompleteStarts);
    // A whole take file is reported as "takeFile". A partial one gets "takeFileError", with the
    // recorder's reason or a general hint.
    if (takeFileWhole)
        o.set ("takeFile", takeFile);
    else if (takeFile.isNotEmpty())
        o.set ("takeFileError", "The take file could not be written - "
                                    + (recorderStatus.takeFileProblem.isNotEmpty()
                                           ? recorderStatus.takeFileProblem
                                           : juce::String ("is the disk full, or the takes folder read-only?")));
    reporter.object (o);
    return allDone;
}

} // namespace lorikeet::cli
