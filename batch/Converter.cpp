/*
 * Keeps the converter's list of BatchEntry items and does the adding and converting on its own
 * background thread. Calls from other threads leave requests under `lock` and notify; run() picks
 * them up, and new paths go before a conversion request, which is kept for a later turn. While the
 * `adding` or `converting` atomics are set, list-changing calls return without effect.
 * convertQueue shares the waiting entries between this thread and up to 15 Helper threads, which
 * take them in list order, reserve names, call convertFile and record each outcome. changed() is
 * called as entries and progress move.
 */
#include "batch/Converter.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "formats/SoundFileReaders.h"

namespace lorikeet::batch
{

namespace
{
// How often a progress callback checks again while recording holds the conversion.
constexpr int recordingPauseMs = 50;
// The destructor waits up to 20 s for the thread to end.
constexpr int stopTimeoutMs = 20000;
// Upper bound on workers, counting the converter's own thread.
constexpr int maxWorkers = 16;

// Extensions on the unreadable list also count as sound files, so such files are probed and listed
// instead of being counted as not sound files.
bool isSoundFileName (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return readableExtensions().contains (extension) || unreadableExtensions().contains (extension);
}

// Work files of any run are skipped in folder scans; a path given directly is not checked against
// this.
bool isWorkFile (const juce::File& file)
{
    return file.getFileName().containsIgnoreCase (".lorikeet-part-");
}

/** A worker of a run beside the converter's own thread: runs the job at
    once and is waited for when it goes. A helper that cannot start leaves
    its share to the others. */
class Helper final : private juce::Thread
{
public:
    // The thread starts as soon as the helper is made, and the job is moved in before that.
    Helper (const juce::String& name, std::function<void()> job) : juce::Thread (name), work (std::move (job))
    {
        startThread (juce::Thread::Priority::low);
    }

    // Waits without a time limit, so destroying helpers blocks until each has finished its job.
    ~Helper() override { waitForThreadToExit (-1); }

private:
    void run() override { work(); }

    std::function<void()> work;
};
} // namespace

// The thread starts at construction and sleeps in run()'s wait until a request arrives.
Converter::Converter() : juce::Thread ("Lorikeet Batch Convert")
{
    startThread (juce::Thread::Priority::low);
}

// The cancel flag makes workers stop at their next progress call. notify wakes a thread sleeping
// in wait(-1). Only then does stopThread wait for the exit.
Converter::~Converter()
{
    cancelFlag = true;
    signalThreadShouldExit();
    notify();
    stopThread (stopTimeoutMs);
}

//==============================================================================
void Converter::addFiles (const juce::StringArray& paths, bool includeSubfolders)
{
    // Ignored during a conversion or for no paths. Counts are reset only when no add is pending,
    // so several adds queued before the thread reaches them add up to one set of counts.
    if (converting.load() || paths.isEmpty())
        return;
    {
        const juce::ScopedLock hold (lock);
        if (! adding.load())
            counts = {};
        pendingPaths.addArray (paths);
        // The subfolder choice of the latest call applies to all pending paths.
        pendingSubfolders = includeSubfolders;
        adding = true; // under the lock, so the thread cannot clear it first
    }
    changed();
    notify();
}

void Converter::convertAll (const Settings& settings)
{
    // Refused while converting or adding. Failed and cancelled entries are made waiting again for
    // another try; done and cantConvert entries keep their state.
    if (converting.load() || adding.load())
        return;
    {
        const juce::ScopedLock hold (lock);
        runSettings = settings;
        conversionRequested = true;
        for (auto& entry : list)
            if (entry.state != BatchEntry::cantConvert && entry.state != BatchEntry::done)
            {
                entry.state = BatchEntry::waiting;
                entry.progress = 0.0;
                entry.note.clear();
            }
        // Cleared before converting is set, so a cancel left over from an earlier run does not
        // stop this one.
        cancelFlag = false;
        converting = true;
    }
    changed();
    notify();
}

// Returns the flag as it was before this call. Outside a run nothing is set and the current flag
// is returned; during a run, true means a cancel was already in place.
bool Converter::cancel()
{
    if (! converting.load())
        return cancelFlag.load();
    return cancelFlag.exchange (true);
}

void Converter::clear()
{
    if (converting.load() || adding.load())
        return;
    {
        const juce::ScopedLock hold (lock);
        list.clear();
        keys.clear();
    }
    changed();
}

// Indices are sorted high to low and duplicates dropped, so each erase leaves the lower indices
// still to come in place: {1, 3, 3} removes 3 and then 1. Out-of-range indices are skipped.
// Dropping the key lets the file be added again.
void Converter::remove (const juce::Array<int>& indices)
{
    if (converting.load() || adding.load())
        return;
    {
        const juce::ScopedLock hold (lock);
        std::vector<int> order (indices.begin(), indices.end());
        std::sort (order.begin(), order.end(), std::greater<int>());
        order.erase (std::unique (order.begin(), order.end()), order.end());
        for (const int index : order)
        {
            if (index < 0 || index >= (int) list.size())
                continue;
            keys.erase (fileKey (list[(size_t) index].file));
            list.erase (list.begin() + index);
        }
    }
    changed();
}

// While true, every progress callback holds its conversion until recording ends or the run is
// cancelled.
void Converter::setRecording (bool isRecording)
{
    recording = isRecording;
}

//==============================================================================
std::vector<BatchEntry> Converter::entries() const
{
    const juce::ScopedLock hold (lock);
    // A copy, so callers can read it without holding the lock.
    return list;
}

Converter::Current Converter::current() const
{
    // With several workers only the lowest converting index is reported; a default Current is
    // returned when none is converting.
    const juce::ScopedLock hold (lock);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].state == BatchEntry::converting)
            return { (int) i, list[i].progress };
    return {};
}

Converter::AddCounts Converter::addCounts() const
{
    const juce::ScopedLock hold (lock);
    return counts;
}

// "others" covers waiting and converting entries.
Converter::RunCounts Converter::runCounts() const
{
    const juce::ScopedLock hold (lock);
    RunCounts run;
    for (const auto& entry : list)
    {
        switch (entry.state)
        {
            case BatchEntry::done: ++run.done; break;
            case BatchEntry::failed: ++run.failed; break;
            case BatchEntry::cancelled: ++run.cancelled; break;
            case BatchEntry::cantConvert: ++run.cantConvert; break;
            default: ++run.others; break;
        }
    }
    return run;
}

// Each entry weighs its length in seconds, at least 1. Done, failed and cancelled entries count in
// full, and a converting one by its progress. A finished 10 s file plus a 30 s file at 0.5 gives
// (10 + 15) / 40 = 0.625. Entries with no rate are left out.
double Converter::overallProgress() const
{
    const juce::ScopedLock hold (lock);
    double total = 0.0, counted = 0.0;
    for (const auto& entry : list)
    {
        if (entry.state == BatchEntry::cantConvert || entry.facts.sampleRate <= 0.0)
            continue;
        const double weight = std::max (1.0, (double) entry.facts.length / entry.facts.sampleRate);
        total += weight;
        if (entry.state == BatchEntry::done || entry.state == BatchEntry::failed
            || entry.state == BatchEntry::cancelled)
            counted += weight;
        else if (entry.state == BatchEntry::converting)
            counted += weight * entry.progress;
    }
    return total > 0.0 ? counted / total : 0.0;
}

//==============================================================================
void Converter::run()
{
    while (! threadShouldExit())
    {
        juce::StringArray paths;
        bool subfolders = false, convert = false;
        {
            const juce::ScopedLock hold (lock);
            // The swap takes every pending path at once; the request flag is read and cleared
            // together with it.
            paths.swapWith (pendingPaths);
            subfolders = pendingSubfolders;
            convert = conversionRequested;
            conversionRequested = false;
        }

        if (! paths.isEmpty())
        {
            addPaths (paths, subfolders);
            {
                const juce::ScopedLock hold (lock);
                // adding stays set if more paths arrived while these were being added, so the next
                // turn handles them first.
                if (pendingPaths.isEmpty())
                    adding = false;
                conversionRequested = conversionRequested || convert; // kept for the next turn
            }
            changed();
        }
        else if (convert)
        {
            // converting and cancelFlag are cleared only after every worker has finished, so a
            // cancel applies to this run alone.
            convertQueue();
            converting = false;
            cancelFlag = false;
            changed();
        }
        else
        {
            // Sleeps until notify from a request or from the destructor.
            wait (-1);
        }
    }
}

// Relative paths are resolved against the working directory. Folders are scanned for names with
// sound extensions, following symlinks but not cycles. A file named directly is added whatever its
// extension, and a path that is neither folder nor file is dropped without being counted.
void Converter::addPaths (const juce::StringArray& paths, bool includeSubfolders)
{
    AddCounts step;
    juce::Array<juce::File> collected;
    const auto here = juce::File::getCurrentWorkingDirectory();

    for (const auto& path : paths)
    {
        if (threadShouldExit())
            return;
        const auto item = here.getChildFile (path);
        if (item.isDirectory())
        {
            for (const auto& found : item.findChildFiles (juce::File::findFiles, includeSubfolders, "*",
                                                          juce::File::FollowSymlinks::noCycles))
            {
                if (isWorkFile (found))
                    continue;
                if (isSoundFileName (found))
                    collected.add (found);
                else
                    ++step.notSoundFiles;
            }
        }
        else if (item.existsAsFile())
        {
            collected.add (item);
        }
    }

    // Natural, case-insensitive order of full paths, so "track 2" comes before "track 10".
    std::sort (collected.begin(), collected.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareNatural (b.getFullPathName(), false) < 0; });

    for (const auto& file : collected)
    {
        if (threadShouldExit())
            return;
        // The key is checked under the lock, but the probe runs outside it since it opens the
        // file. The same file reached twice in one batch is caught because the key is inserted
        // before the next file is checked.
        const auto key = fileKey (file);
        {
            const juce::ScopedLock hold (lock);
            if (keys.count (key) != 0)
            {
                ++step.alreadyOnList;
                continue;
            }
        }

        BatchEntry entry;
        entry.file = file;
        entry.facts = probeFile (file);
        if (! entry.facts.ok)
        {
            entry.state = BatchEntry::cantConvert;
            entry.note = entry.facts.reason;
            ++step.cantConvert;
        }
        // Files that cannot be converted are still listed, and counted in both added and
        // cantConvert.
        ++step.added;
        {
            const juce::ScopedLock hold (lock);
            keys.insert (key);
            list.push_back (std::move (entry));
        }
        changed();
    }

    // Totals are merged only here, so an exit during the scan drops this batch's counts.
    const juce::ScopedLock hold (lock);
    counts.added += step.added;
    counts.alreadyOnList += step.alreadyOnList;
    counts.cantConvert += step.cantConvert;
    counts.notSoundFiles += step.notSoundFiles;
}

void Converter::convertQueue()
{
    // A snapshot of the settings for the whole run; the number of waiting entries caps the number
    // of workers.
    Settings settings;
    int waiting = 0;
    {
        const juce::ScopedLock hold (lock);
        settings = runSettings;
        waiting = (int) std::count_if (list.begin(), list.end(),
                                       [] (const BatchEntry& e) { return e.state == BatchEntry::waiting; });
    }

    // The names of this run's copies (full paths in lower case), held from
    // the moment a worker takes the entry until the copy is made or given
    // up, so that no two workers aim at one name. Entries are taken and
    // their names chosen together, under `naming`, so the names come out in
    // list order as they do with one worker. (When a held name is taken from
    // outside by the end, convertFile moves on to a free one that is not
    // held; renameNoReplace still never lets a copy replace a file.)
    std::mutex naming;
    std::set<juce::String> claimed;
    // Every entry before `next` has been taken or passed over, so workers never visit an entry
    // twice.
    size_t next = 0; // the first entry no worker has taken or passed over; under `lock`
    const auto nameOf = [] (const juce::File& file) { return file.getFullPathName().toLowerCase(); };
    // isHeld takes no lock and is used only while `naming` is held. isClaimed locks, and is the
    // one given to convertFile for its rename retries.
    const IsClaimed isHeld = [&] (const juce::File& file) { return claimed.count (nameOf (file)) != 0; };
    const IsClaimed isClaimed = [&] (const juce::File& file)
    {
        const std::lock_guard<std::mutex> hold (naming);
        return isHeld (file);
    };

    // Locks are taken in the order `naming`, then `lock`, and `naming` is released before
    // convertFile runs. The progress callback takes only `lock`.
    const auto work = [&]
    {
        for (;;)
        {
            size_t index = 0;
            juce::File source, reserved;
            {
                const std::lock_guard<std::mutex> holdNames (naming);
                {
                    const juce::ScopedLock hold (lock);
                    while (next < list.size() && list[next].state != BatchEntry::waiting)
                        ++next;
                    if (next >= list.size())
                        return;
                    index = next++;
                    auto& entry = list[index];
                    // After a cancel, each remaining waiting entry is marked cancelled in turn
                    // without being converted.
                    if (cancelFlag.load() || threadShouldExit())
                    {
                        entry.state = BatchEntry::cancelled;
                        entry.note = "Not converted: the batch was cancelled.";
                        changed();
                        continue;
                    }
                    entry.state = BatchEntry::converting;
                    entry.progress = 0.0;
                    source = entry.file;
                }
                // Chosen while `naming` is held, so two workers never reserve one name and names
                // follow list order.
                reserved = destinationFor (source, settings, isHeld);
                claimed.insert (nameOf (reserved));
            }
            changed();

            // Returning false tells the writer to stop; the loop holds conversion while recording
            // is on.
            const auto progress = [this, index] (double fraction)
            {
                while (recording.load() && ! cancelFlag.load() && ! threadShouldExit())
                    juce::Thread::sleep (recordingPauseMs);
                {
                    const juce::ScopedLock hold (lock);
                    list[index].progress = fraction;
                }
                changed();
                return ! (cancelFlag.load() || threadShouldExit());
            };
            const auto outcome = convertFile (source, settings, isClaimed, progress, reserved);

            const bool made = ! outcome.cancelled && outcome.error.isEmpty();
            {
                // The reservation is released; a made copy's name stays held for the rest of the
                // run.
                const std::lock_guard<std::mutex> hold (naming);
                claimed.erase (nameOf (reserved));
                if (made)
                    claimed.insert (nameOf (outcome.outputFile));
            }
            {
                const juce::ScopedLock hold (lock);
                auto& entry = list[index];
                // A cancel, an error, or a success sets cancelled, failed or done. Only success
                // keeps the output file and the notes.
                if (outcome.cancelled)
                {
                    entry.state = BatchEntry::cancelled;
                    entry.note = "Cancelled: nothing was left of it.";
                }
                else if (! made)
                {
                    entry.state = BatchEntry::failed;
                    entry.note = outcome.error;
                }
                else
                {
                    entry.state = BatchEntry::done;
                    entry.progress = 1.0;
                    entry.outputFile = outcome.outputFile;
                    entry.note = outcome.notes;
                }
            }
            changed();
        }
    };

    // This thread is the first worker; the others are helpers, all ended
    // before the run is.
    const int workers = std::min (std::clamp (settings.workers, 1, maxWorkers), std::max (1, waiting));
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 1; i < workers; ++i)
        helpers.push_back (std::make_unique<Helper> ("Lorikeet Batch Convert " + juce::String (i + 1), work));
    // This thread works too, and clearing the helpers then waits for each of them to finish.
    work();
    helpers.clear();
}

} // namespace lorikeet::batch
