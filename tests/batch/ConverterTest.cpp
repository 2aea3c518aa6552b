// The converter thread with real files: what an add counts, what each file
// ends as (and says) when it cannot be read, is gone, needs a mixdown, meets
// a bad destination, a full disk or a cancel; the wait while recording; runs
// of several workers (the same copies, names in list order, the wait and the
// cancel reaching every worker); and mixdowns of real 5.1 files judged by
// their levels. The sources are never changed and nothing but the copies is
// left in the destination.
#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

#include "BatchTestSupport.h"
#include "support/OrdinaryUser.h"

#include "support/FileSizeLimit.h"

#include "formats/AudioWriter.h"

namespace lorikeet::batch
{
namespace
{
using namespace testing;

// A 16-bit sox sine of 440 Hz at half volume, at 44.1 kHz stereo unless told otherwise. Returns
// whether the tool succeeded.
bool sine (const juce::File& out, double seconds, int rate = 44100, int channels = 2)
{
    return tool ({ "/usr/bin/sox", "-n", "-r", juce::String (rate), "-b", "16", "-c", juce::String (channels),
                   out.getFullPathName(), "synth", juce::String (seconds), "sine", "440", "vol", "0.5" });
}

/** Hashes of every file under a folder, by relative path. */
juce::StringPairArray hashesUnder (const juce::File& dir)
{
    juce::StringPairArray hashes;
    // Searches recursively. Keys are paths relative to dir, so two snapshots compare equal only
    // when the same files hold the same bytes.
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, true, "*"))
        hashes.set (f.getRelativePathFrom (dir), sha256 (f));
    return hashes;
}

// Matches by file name alone, so "c.wav" finds sub/c.wav. The pointer is into the caller's vector
// and is valid only as long as that vector is.
const BatchEntry* entryNamed (const std::vector<BatchEntry>& entries, const juce::String& name)
{
    for (const auto& e : entries)
        if (e.file.getFileName() == name)
            return &e;
    return nullptr;
}

Settings settingsFor (int format, const juce::File& folder, bool downmix = false)
{
    Settings s;
    s.format = format;
    // Every test here converts at 192 kbps.
    s.kbps = 192;
    s.folder = folder;
    s.downmix = downmix;
    return s;
}

TEST (Converter, AddsCountsAndEndsEveryFileInItsStateWithItsText)
{
    NEED_TOOLS();
    TempFolder tmp;
    const auto in = tmp["in"];
    // The folder holds five playable WAVs, a 5.1 WAV, a text file, a file named like the
    // converter's own work file, an APE file with no audio and random bytes named .mp3. sub/c.wav
    // is reached only by the later add.
    in.getChildFile ("sub").createDirectory();
    ASSERT_TRUE (sine (in.getChildFile ("a.wav"), 0.5));
    ASSERT_TRUE (sine (in.getChildFile ("b.wav"), 0.5));
    ASSERT_TRUE (sine (in.getChildFile ("Track 10.wav"), 0.3));
    ASSERT_TRUE (sine (in.getChildFile ("Track 2.wav"), 0.3));
    ASSERT_TRUE (sine (in.getChildFile ("sub/c.wav"), 0.5));
    ASSERT_TRUE (ffmpegMake ("sine=frequency=440:duration=0.5:sample_rate=48000",
                             { "-af", "pan=5.1|FL=c0", "-c:a", "pcm_s16le" }, in.getChildFile ("surround.wav")));
    in.getChildFile ("notes.txt").replaceWithText ("not a sound");
    in.getChildFile ("Song.lorikeet-part-1a2b3c4d.mp3").replaceWithText ("a work file");
    in.getChildFile ("music.ape").replaceWithText ("MAC no audio here");
    juce::MemoryBlock noise (30000);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    in.getChildFile ("noise.mp3").replaceWithData (noise.getData(), noise.getSize());
    // A hard link outside the folder, naming a.wav's file under another name; adding it must count
    // as already on the list.
    ASSERT_EQ (::link (in.getChildFile ("a.wav").getFullPathName().toRawUTF8(),
                       tmp["other name.wav"].getFullPathName().toRawUTF8()),
               0);

    Converter converter;
    addAndWait (converter, { in.getFullPathName() });
    auto counts = converter.addCounts();
    // Seven entries, among them the two that can't be converted (music.ape and noise.mp3).
    // notes.txt is the one counted as not a sound file, and the file named like a work file is
    // counted nowhere.
    EXPECT_EQ (counts.added, 7);
    EXPECT_EQ (counts.cantConvert, 2);
    EXPECT_EQ (counts.notSoundFiles, 1);
    EXPECT_EQ (counts.alreadyOnList, 0);
    juce::StringArray order;
    for (const auto& e : converter.entries())
        order.add (e.file.getFileName());
    // Entries are kept in name order with numbers compared by value, so Track 2 comes before Track
    // 10.
    EXPECT_EQ (order.joinIntoString ("|"), "a.wav|b.wav|music.ape|noise.mp3|surround.wav|Track 2.wav|Track 10.wav");

    // The same files again, and one of them by another name: already on the list.
    addAndWait (converter, { in.getFullPathName(), tmp["other name.wav"].getFullPathName() });
    counts = converter.addCounts();
    EXPECT_EQ (counts.added, 0);
    // Eight: the seven files again plus the hard link, which is recognised as a.wav's file.
    EXPECT_EQ (counts.alreadyOnList, 8);
    EXPECT_EQ (counts.notSoundFiles, 1);
    // With the third argument true, the same folder also yields sub/c.wav, the one file not yet on
    // the list.
    addAndWait (converter, { in.getFullPathName() }, true);
    EXPECT_EQ (converter.addCounts().added, 1); // sub/c.wav
    EXPECT_EQ (converter.entries().size(), 8u);

    const auto out = tmp["out"];
    out.createDirectory();
    // A file already holding a.wav's plain copy name, so that copy must become "a (2).mp3" and
    // this file must keep its text.
    out.getChildFile ("a.mp3").replaceWithText ("already here");
    ASSERT_TRUE (in.getChildFile ("b.wav").deleteFile()); // gone between adding and converting
    const auto sourcesBefore = hashesUnder (in);

    convertAndWait (converter, settingsFor (SaveOptions::mp3, out));
    auto entries = converter.entries();
    struct Expected
    {
        const char* name;
        int state;
        juce::String note;
        const char* output;
    } expected[] = {
        { "a.wav", BatchEntry::done, "", "a (2).mp3" },
        { "b.wav", BatchEntry::failed, "The file is not there any more.", nullptr },
        { "music.ape", BatchEntry::cantConvert, "APE files can't be read by Lorikeet.", nullptr },
        { "noise.mp3", BatchEntry::cantConvert, whyUnreadable (in.getChildFile ("noise.mp3")), nullptr },
        { "surround.wav", BatchEntry::failed,
          "It has 6 channels. Turn on MIX DOWN TO STEREO to mix it to stereo; otherwise it is left out.", nullptr },
        { "Track 2.wav", BatchEntry::done, "", "Track 2.mp3" },
        { "c.wav", BatchEntry::done, "", "c.mp3" },
    };
    // The noise file's note is built with whyUnreadable, so it must match whatever the converter
    // says about that file. Track 10.wav is left out here but is counted among the four done
    // below.
    for (const auto& k : expected)
    {
        SCOPED_TRACE (k.name);
        const auto* e = entryNamed (entries, k.name);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->state, k.state);
        EXPECT_EQ (e->note, k.note);
        if (k.output != nullptr)
        {
            EXPECT_EQ (e->outputFile, out.getChildFile (k.output));
        }
    }
    const auto run = converter.runCounts();
    // Done: a, Track 2, Track 10 and c. Failed: b and surround. Can't convert: music.ape and
    // noise.mp3.
    EXPECT_EQ (run.done, 4);
    EXPECT_EQ (run.failed, 2);
    EXPECT_EQ (run.cantConvert, 2);
    EXPECT_EQ (run.cancelled + run.others, 0);
    EXPECT_DOUBLE_EQ (converter.overallProgress(), 1.0);
    EXPECT_EQ (out.getChildFile ("a.mp3").loadFileAsString(), "already here");
    EXPECT_EQ (namesIn (out).joinIntoString ("|"), "a (2).mp3|a.mp3|c.mp3|Track 10.mp3|Track 2.mp3");
    EXPECT_EQ (hashesUnder (in), sourcesBefore);

    // A second run retries the failed files and leaves the done ones alone.
    convertAndWait (converter, settingsFor (SaveOptions::mp3, out, true));
    // With downmix on, only the entries not done are tried again. surround.wav now succeeds, b.wav
    // fails again, and the destination grows from five files to six.
    entries = converter.entries();
    EXPECT_EQ (entryNamed (entries, "surround.wav")->state, BatchEntry::done);
    EXPECT_EQ (entryNamed (entries, "surround.wav")->note, "6 channels (5.1) mixed down to stereo");
    EXPECT_EQ (entryNamed (entries, "b.wav")->state, BatchEntry::failed);
    EXPECT_EQ (namesIn (out).size(), 6);

    // Removing takes entries and their keys off the list; indices past the end are passed over.
    converter.remove ({ 0, 99, 0 });
    // Index 0 (a.wav) is named twice and 99 is past the end, yet only one entry is removed: 8
    // become 7. Because a.wav's key goes too, the hard link to it can then be added again.
    EXPECT_EQ (converter.entries().size(), 7u);
    addAndWait (converter, { tmp["other name.wav"].getFullPathName() });
    EXPECT_EQ (converter.addCounts().added, 1);
    converter.clear();
    EXPECT_TRUE (converter.entries().empty());
}

TEST (Converter, ABadDestinationFailsEachFileWithItsReason)
{
    NEED_TOOLS();
    TempFolder tmp;
    ASSERT_TRUE (sine (tmp["a.wav"], 0.3));
    tmp["file"].replaceWithText ("x");
    // A destination that is a file, and one that would have to be made inside a file; each gives
    // its own note.
    struct Case
    {
        juce::File folder;
        juce::String note;
    } cases[] = {
        { tmp["file"], "The destination is a file, not a folder: " + tmp["file"].getFullPathName() },
        { tmp["file"].getChildFile ("inside"),
          "The destination folder could not be made: " + tmp["file"].getChildFile ("inside").getFullPathName() },
    };
    Converter converter;
    addAndWait (converter, { tmp["a.wav"].getFullPathName() });
    for (const auto& k : cases)
    {
        // The one entry failed on the earlier run, so each run tries it again.
        convertAndWait (converter, settingsFor (SaveOptions::flac16, k.folder));
        const auto e = converter.entries().front();
        EXPECT_EQ (e.state, BatchEntry::failed);
        EXPECT_EQ (e.note, k.note);
    }
    // A missing destination is made, parents and all.
    convertAndWait (converter, settingsFor (SaveOptions::flac16, tmp["new/deeper"]));
    EXPECT_EQ (converter.entries().front().outputFile, tmp["new/deeper/a.flac"]);
    // Trying to make a folder inside the file left the file as it was.
    EXPECT_EQ (tmp["file"].loadFileAsString(), "x");
}

TEST (Converter, AReadOnlyFolderFailsAndLeavesNothing)
{
    NEED_TOOLS();
    TempFolder tmp;
    ASSERT_TRUE (sine (tmp["a.wav"], 0.3));
    const auto folder = tmp["ro"];
    folder.createDirectory();
    ASSERT_TRUE (folder.setReadOnly (true));
    const auto expected = "The file could not be created there: " + folder.getFullPathName();
    const auto convert = [&] { return convertFile (tmp["a.wav"], settingsFor (SaveOptions::flac24, folder), {}, {}); };

    const auto before = sha256 (tmp["a.wav"]);
    // The conversion runs as an ordinary user, for whom the folder's read-only flag holds.
    // asOrdinaryUser gives no value when it cannot switch, and the test is then skipped.
    const auto held = ::test::asOrdinaryUser (
        [&]
        {
            const auto outcome = convert();
            return outcome.error == expected && ! outcome.cancelled;
        });
    if (! held.has_value())
        GTEST_SKIP() << "could not become an ordinary user";
    EXPECT_TRUE (*held) << "the conversion did not fail with " << expected;
    // Write permission is given back before the folder is checked.
    folder.setReadOnly (false);
    EXPECT_TRUE (namesIn (folder).isEmpty());
    EXPECT_EQ (sha256 (tmp["a.wav"]), before);
}

TEST (Converter, AFullDiskFailsTheFileAndRemovesItsWorkFile)
{
    NEED_TOOLS();
    TempFolder tmp;
    // Noise, so that every encoder needs far more than the limit.
    ASSERT_TRUE (tool ({ "/usr/bin/sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tmp["long.wav"].getFullPathName(),
                         "synth", "20", "whitenoise", "vol", "0.5" }));
    const auto before = sha256 (tmp["long.wav"]);
    Converter converter;
    addAndWait (converter, { tmp["long.wav"].getFullPathName() });
    // The same entry is converted once per format, each time into its own folder; a failed entry
    // is tried again on the next run. 20 s of 16-bit stereo at 44.1 kHz is 3,528,000 bytes of
    // samples, far beyond the 60000-byte limit.
    for (int format : { SaveOptions::wav24, SaveOptions::flac24, SaveOptions::ogg, SaveOptions::mp3, SaveOptions::aac })
    {
        SCOPED_TRACE (formatLabel ({ format }).toStdString());
        const auto out = tmp["out" + juce::String (format)];
        out.createDirectory();
        {
            ::test::FileSizeLimit limit (60000);
            // The limit holds only inside these braces, so the checks and the hashing after it are
            // not limited.
            convertAndWait (converter, settingsFor (format, out));
        }
        const auto e = converter.entries().front();
        EXPECT_EQ (e.state, BatchEntry::failed);
        EXPECT_TRUE (e.note.isNotEmpty());
        // The exact disk-full note is checked for WAV, FLAC and OGG only; for MP3 and AAC any note
        // is accepted.
        if (format == SaveOptions::wav24 || format == SaveOptions::flac24 || format == SaveOptions::ogg)
        {
            EXPECT_EQ (e.note, "Writing the file failed - is the disk full?");
        }
        // Neither a partial copy nor the work file may be left behind.
        EXPECT_TRUE (namesIn (out).isEmpty()) << namesIn (out).joinIntoString (", ");
    }
    EXPECT_EQ (sha256 (tmp["long.wav"]), before);
}

TEST (Converter, CancelKeepsTheDoneFilesAndLeavesTheRestForTheNextRun)
{
    NEED_TOOLS();
    TempFolder tmp;
    const auto in = tmp["in"];
    in.createDirectory();
    for (auto* name : { "1.wav", "2.wav", "4.wav", "5.wav" })
        ASSERT_TRUE (sine (in.getChildFile (name), 0.3));
    ASSERT_TRUE (sine (in.getChildFile ("3.wav"), 600.0, 48000, 2)); // long enough to be caught mid-way
    const auto out = tmp["out"];
    const auto sources = hashesUnder (in);

    Converter converter;
    addAndWait (converter, { in.getFullPathName() });
    converter.convertAll (settingsFor (SaveOptions::flac24, out));
    // Waits until the third file (index 2) is under way, so that the two before it are done and it
    // is caught mid-file.
    ASSERT_TRUE (eventually ([&] { return converter.current().index == 2 && converter.current().progress > 0.0; }));
    // The first cancel returns false and the second returns true; the test holds both results.
    EXPECT_FALSE (converter.cancel());
    EXPECT_TRUE (converter.cancel());
    ASSERT_TRUE (eventually ([&] { return idle (converter); }));

    const auto entries = converter.entries();
    // 3.wav was cancelled mid-way and left nothing. 4.wav and 5.wav were never started and have
    // their own note.
    const int states[] = { BatchEntry::done, BatchEntry::done, BatchEntry::cancelled, BatchEntry::cancelled,
                           BatchEntry::cancelled };
    const char* notes[] = { "", "", "Cancelled: nothing was left of it.", "Not converted: the batch was cancelled.",
                            "Not converted: the batch was cancelled." };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (entries[i].state, states[i]) << i;
        EXPECT_EQ (entries[i].note, notes[i]) << i;
    }
    EXPECT_EQ (namesIn (out).joinIntoString ("|"), "1.flac|2.flac");
    const auto firstTwo = hashesUnder (out);
    EXPECT_FALSE (converter.cancel()); // nothing to cancel any more

    // CONVERT ALL again converts the last three only.
    convertAndWait (converter, settingsFor (SaveOptions::flac24, out));
    for (const auto& e : converter.entries())
        EXPECT_EQ (e.state, BatchEntry::done) << e.file.getFileName() << ": " << e.note;
    EXPECT_EQ (namesIn (out).joinIntoString ("|"), "1.flac|2.flac|3.flac|4.flac|5.flac");
    // Unchanged hashes show that the first two copies were not written again.
    EXPECT_EQ (hashesUnder (out)["1.flac"], firstTwo["1.flac"]);
    EXPECT_EQ (hashesUnder (out)["2.flac"], firstTwo["2.flac"]);
    EXPECT_EQ (hashesUnder (in), sources);
}

TEST (Converter, SeveralWorkersMakeTheCopiesOneWorkerMakes)
{
    NEED_TOOLS();
    TempFolder tmp;
    const auto in = tmp["in"];
    in.createDirectory();
    // a.flac and a.wav want one name and are taken at once by two workers;
    // the later one in the list is done first.
    ASSERT_TRUE (ffmpegMake ("sine=frequency=440:duration=3:sample_rate=44100", { "-ac", "1", "-c:a", "flac" },
                             in.getChildFile ("a.flac")));
    // a.wav is 0.2 s against a.flac's 3 s, so with two workers its copy is finished first, even
    // though it comes later in the list.
    ASSERT_TRUE (sine (in.getChildFile ("a.wav"), 0.2));
    ASSERT_TRUE (sine (in.getChildFile ("b.wav"), 0.7, 48000));
    ASSERT_TRUE (sine (in.getChildFile ("c.wav"), 0.3, 22050, 1));
    const auto sources = hashesUnder (in);

    // The earlier in the list keeps the plain name.
    const std::pair<const char*, const char*> copies[] = {
        { "a.flac", "a.flac" },
        { "a.wav", "a (2).flac" },
        { "b.wav", "b.flac" },
        { "c.wav", "c.flac" },
    };
    // Each worker count gets a fresh converter and its own destination, which the workers make.
    // The copies and their names must be the same for every count.
    for (const int workers : { 1, 2, 0 }) // 0 is taken as 1
    {
        SCOPED_TRACE ("workers " + std::to_string (workers));
        const auto out = tmp["out" + juce::String (workers)].getChildFile ("new"); // made by the workers
        Converter converter;
        addAndWait (converter, { in.getFullPathName() });
        auto settings = settingsFor (SaveOptions::flac16, out);
        settings.workers = workers;
        convertAndWait (converter, settings);

        const auto entries = converter.entries();
        EXPECT_EQ (entries.size(), std::size (copies));
        for (const auto& [name, copy] : copies)
        {
            SCOPED_TRACE (name);
            const auto* e = entryNamed (entries, name);
            ASSERT_NE (e, nullptr);
            ASSERT_EQ (e->state, BatchEntry::done) << e->note;
            EXPECT_EQ (e->outputFile.getFullPathName(), out.getChildFile (copy).getFullPathName());
            // flac checks the stream; the channels and the length say whose copy it is.
            EXPECT_TRUE (tool ({ "/usr/bin/flac", "-t", "-s", e->outputFile.getFullPathName() }));
            // a.flac is mono and 3 s long, a.wav stereo and 0.2 s long, so channels and frames
            // tell which source a copy came from.
            EXPECT_EQ ((int) probeStream (e->outputFile).getProperty ("channels", 0), e->facts.numChannels);
            EXPECT_EQ (ffmpegFrames (tmp, e->outputFile, e->facts.numChannels), e->facts.length);
        }
        // The copies and nothing else: no work file is left.
        EXPECT_EQ (namesIn (out).joinIntoString ("|"), "a (2).flac|a.flac|b.flac|c.flac");
    }
    EXPECT_EQ (hashesUnder (in), sources);
}

TEST (Converter, EveryWorkerWaitsWhileRecordingAndStopsOnCancel)
{
    NEED_TOOLS();
    TempFolder tmp;
    const auto in = tmp["in"];
    in.createDirectory();
    for (auto* name : { "1.wav", "2.wav" })
        ASSERT_TRUE (sine (in.getChildFile (name), 600.0, 48000, 1)); // long enough to be caught mid-way
    for (auto* name : { "3.wav", "4.wav" })
        ASSERT_TRUE (sine (in.getChildFile (name), 0.3));
    const auto sources = hashesUnder (in);
    const auto out = tmp["out"];

    Converter converter;
    addAndWait (converter, { in.getFullPathName() });
    auto settings = settingsFor (SaveOptions::flac24, out);
    settings.workers = 2;
    // One token per entry: its state number, with "+" once its progress is above zero.
    const auto states = [&]
    {
        juce::StringArray text;
        for (const auto& e : converter.entries())
            text.add (juce::String (e.state) + (e.progress > 0.0 ? "+" : ""));
        return text.joinIntoString (" ");
    };
    const auto converting = juce::String (BatchEntry::converting);
    const auto waiting = juce::String (BatchEntry::waiting);

    // The first two files are taken at once and both wait with their work files made.
    converter.setRecording (true);
    converter.convertAll (settings);
    // Two names in the destination mean both workers have made their work files. The 300 ms sleep
    // then shows that they stay put while the recording lasts.
    ASSERT_TRUE (eventually ([&] { return namesIn (out).size() == 2; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    // No "+" on the first two, because while recording they make no progress; the other two stay
    // waiting.
    EXPECT_EQ (states(), converting + " " + converting + " " + waiting + " " + waiting);
    const auto work = namesIn (out);
    ASSERT_EQ (work.size(), 2);
    // Work files are named after their source's stem with a .lorikeet-part- suffix.
    EXPECT_TRUE (work[0].startsWith ("1.lorikeet-part-")) << work[0];
    EXPECT_TRUE (work[1].startsWith ("2.lorikeet-part-")) << work[1];

    // Both go on when the recording ends, and a cancel stops both mid-way.
    converter.setRecording (false);
    // Both workers must show progress after the recording ends, before the cancel is sent.
    ASSERT_TRUE (eventually ([&] { return states().startsWith (converting + "+ " + converting + "+"); }));
    // Here cancel returns false and still stops both workers.
    EXPECT_FALSE (converter.cancel());
    ASSERT_TRUE (eventually ([&] { return idle (converter); }));

    const auto entries = converter.entries();
    ASSERT_EQ (entries.size(), 4u);
    // The two mid-way files are cancelled with nothing left, the two never taken are marked as not
    // converted, and no work file survives.
    const char* notes[] = { "Cancelled: nothing was left of it.", "Cancelled: nothing was left of it.",
                            "Not converted: the batch was cancelled.", "Not converted: the batch was cancelled." };
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].state, BatchEntry::cancelled) << i;
        EXPECT_EQ (entries[i].note, notes[i]) << i;
    }
    EXPECT_TRUE (namesIn (out).isEmpty()) << namesIn (out).joinIntoString (", ");
    EXPECT_EQ (hashesUnder (in), sources);
}

TEST (Converter, ACopyTakesTheNameHeldForItAndNeverReplacesAFile)
{
    NEED_TOOLS();
    TempFolder tmp;
    ASSERT_TRUE (sine (tmp["a.wav"], 0.3));
    const auto out = tmp["out"];
    out.createDirectory();
    out.getChildFile ("taken.wav").replaceWithText ("already here");
    struct Case
    {
        const char* held;
        const char* copy;
    } cases[] = {
        { nullptr, "a.wav" },         // none held: the first free name
        { "a (3).wav", "a (3).wav" }, // the name held for it
        { "taken.wav", "a (2).wav" }, // taken by the end: the first free name then
    };
    // The cases run in order and share the destination. The first takes a.wav, so when the held
    // name taken.wav turns out to exist, the first free name is a (2).wav.
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.copy);
        const auto held = k.held != nullptr ? out.getChildFile (k.held) : juce::File();
        // The fifth argument is the name held for the copy; an empty File holds none.
        const auto outcome = convertFile (tmp["a.wav"], settingsFor (SaveOptions::wav16, out), {}, {}, held);
        ASSERT_TRUE (outcome.error.isEmpty()) << outcome.error;
        EXPECT_EQ (outcome.outputFile.getFullPathName(), out.getChildFile (k.copy).getFullPathName());
        EXPECT_EQ ((int) probeStream (outcome.outputFile).getProperty ("channels", 0), 2);
    }
    // The existing file is never replaced.
    EXPECT_EQ (out.getChildFile ("taken.wav").loadFileAsString(), "already here");
    EXPECT_EQ (namesIn (out).joinIntoString ("|"), "a (2).wav|a (3).wav|a.wav|taken.wav");
}

TEST (Converter, WaitsWhileRecordingAndGoesOnAfterwards)
{
    NEED_TOOLS();
    TempFolder tmp;
    ASSERT_TRUE (sine (tmp["song.wav"], 5.0));
    const auto out = tmp["out"];
    Converter converter;
    addAndWait (converter, { tmp["song.wav"].getFullPathName() });
    converter.setRecording (true);
    converter.convertAll (settingsFor (SaveOptions::wav16, out));
    // With recording on, the file is taken (index 0) and its work file made, but after 300 ms its
    // progress is still zero.
    ASSERT_TRUE (eventually ([&] { return converter.current().index == 0; }));
    ASSERT_TRUE (eventually ([&] { return namesIn (out).size() == 1; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (converter.current().index, 0);
    EXPECT_EQ (converter.current().progress, 0.0);
    ASSERT_EQ (namesIn (out).size(), 1);
    EXPECT_TRUE (namesIn (out)[0].startsWith ("song.lorikeet-part-")) << namesIn (out)[0];

    converter.setRecording (false);
    ASSERT_TRUE (eventually ([&] { return idle (converter); }));
    const auto e = converter.entries().front();
    ASSERT_EQ (e.state, BatchEntry::done) << e.note;
    EXPECT_EQ (namesIn (out).joinIntoString ("|"), "song.wav");
    // 5 s at 44.1 kHz is 220500 frames, and the copy must have all of them.
    EXPECT_EQ (ffmpegFrames (tmp, e.outputFile, 2), 5 * 44100);
}

TEST (Converter, ClosingMidFileLeavesNoWorkFile)
{
    NEED_TOOLS();
    TempFolder tmp;
    ASSERT_TRUE (sine (tmp["long.wav"], 600.0, 48000, 2));
    const auto before = sha256 (tmp["long.wav"]);
    const auto out = tmp["out"];
    {
        // The converter is destroyed at the end of this scope while the ten-minute file is
        // mid-way, and its work file must be gone afterwards.
        Converter converter;
        addAndWait (converter, { tmp["long.wav"].getFullPathName() });
        converter.convertAll (settingsFor (SaveOptions::flac24, out));
        ASSERT_TRUE (eventually ([&] { return converter.current().progress > 0.0; }));
    }
    EXPECT_TRUE (namesIn (out).isEmpty()) << namesIn (out).joinIntoString (", ");
    EXPECT_EQ (sha256 (tmp["long.wav"]), before);
}

// ---- Mixdown of real 5.1 files -------------------------------------------

struct Surround
{
    const char* name;
    const char* pan; // which speaker carries the tone
    juce::StringArray codec;
    // The expected gain on each side, as a fraction of the tone's RMS level.
    float left, right; // expected gain of the tone on each side
    // Absolute slack on that fraction: 0.01 for PCM and FLAC, 0.1 for the lossy encoders.
    double tolerance;
};

/** RMS of each side of a stereo file, read with the framework's WAV reader. */
std::pair<double, double> sideLevels (const juce::File& f)
{
    auto reader = openWithReaderSet (f);
    // Returns -1 for both sides when the file cannot be opened or is not stereo, so the level
    // checks below fail.
    if (reader == nullptr || reader->numChannels != 2)
        return { -1.0, -1.0 };
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (2, n);
    // Reads the whole file into one buffer and takes each channel's RMS over all of it.
    reader->read (&buffer, 0, n, 0, true, true);
    return { buffer.getRMSLevel (0, 0, n), buffer.getRMSLevel (1, 0, n) };
}

TEST (Converter, MixesRealSurroundFilesDownByTheirSpeakers)
{
    NEED_TOOLS();
    TempFolder tmp;
    // 2.414 is 1 + 0.707 + 0.707, and 3.121 is 1 + 3 × 0.707. The cases expect a front speaker to
    // reach its side at 1/2.414 (about 0.414), a centre or back speaker at 0.707/2.414 (about
    // 0.293), and the LFE not at all.
    const float side = 1.0f / 2.414f, centre = 0.707f / 2.414f;
    const Surround cases[] = {
        { "front left.wav", "pan=5.1|FL=c0", { "-c:a", "pcm_s16le" }, side, 0.0f, 0.01 },
        { "back right.wav", "pan=5.1|BR=c0", { "-c:a", "pcm_s24le" }, 0.0f, centre, 0.01 },
        { "lfe only.flac", "pan=5.1|LFE=c0", { "-c:a", "flac" }, 0.0f, 0.0f, 0.01 },
        { "centre.flac", "pan=5.1|FC=c0", { "-c:a", "flac" }, centre, centre, 0.01 },
        { "centre.ogg", "pan=5.1|FC=c0", { "-c:a", "libvorbis", "-q:a", "6" }, centre, centre, 0.1 },
        { "front right.ogg", "pan=5.1|FR=c0", { "-c:a", "libvorbis", "-q:a", "6" }, 0.0f, side, 0.1 },
        { "centre.opus", "pan=5.1|FC=c0", { "-c:a", "libopus", "-b:a", "256k" }, centre, centre, 0.1 },
        { "centre 7.1.ogg",
          "pan=7.1|FC=c0",
          { "-c:a", "libvorbis", "-q:a", "6" },
          0.707f / 3.121f,
          0.707f / 3.121f,
          0.1 },
    };
    const auto in = tmp["in"];
    in.createDirectory();
    for (const auto& k : cases)
    {
        juce::StringArray options { "-af", k.pan };
        options.addArray (k.codec);
        // Each file is the mono sine panned to a single speaker of its layout.
        ASSERT_TRUE (ffmpegMake ("sine=frequency=440:duration=1:sample_rate=48000", options, in.getChildFile (k.name)));
    }
    // The sine's amplitude of 0.125 gives an RMS of 0.125/√2, about 0.0884, so dividing a side's
    // RMS by it gives that side's gain.
    const double toneRms = 0.125 / std::sqrt (2.0); // ffmpeg's sine source

    Converter converter;
    addAndWait (converter, { in.getFullPathName() });
    // Every case is converted in one run with downmix on, into float WAV.
    convertAndWait (converter, settingsFor (SaveOptions::wavFloat, tmp["out"], true));
    const auto entries = converter.entries();
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto* e = entryNamed (entries, k.name);
        ASSERT_NE (e, nullptr);
        ASSERT_EQ (e->state, BatchEntry::done) << e->note;
        // A 7.1 source is reported as 8 channels, and each 5.1 source as 6.
        EXPECT_EQ (e->note, juce::String (k.pan).startsWith ("pan=7.1") ? "8 channels (7.1) mixed down to stereo"
                                                                        : "6 channels (5.1) mixed down to stereo");
        const auto [l, r] = sideLevels (e->outputFile);
        EXPECT_NEAR (l / toneRms, k.left, k.tolerance);
        EXPECT_NEAR (r / toneRms, k.right, k.tolerance);
    }
}

} // namespace
} // namespace lorikeet::batch
