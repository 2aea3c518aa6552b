#include "batch/Converter.h"

#include <algorithm>

#include "formats/SoundFileReaders.h"

namespace lorikeet::batch
{

namespace
{
constexpr int recordingPauseMs = 50;
constexpr int stopTimeoutMs = 20000;

bool isSoundFileName (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return readableExtensions().contains (extension) || unreadableExtensions().contains (extension);
}

bool isWorkFile (const juce::File& file)
{
    return file.getFileName().containsIgnoreCase (".lorikeet-part-");
}
} // namespace

Converter::Converter() : juce::Thread ("Lorikeet Batch Convert")
{
    startThread (juce::Thread::Priority::low);
}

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
    if (converting.load() || paths.isEmpty())
        return;
    {
        const juce::ScopedLock hold (lock);
        if (! adding.load())
            counts = {};
        pendingPaths.addArray (paths);
        pendingSubfolders = includeSubfolders;
        adding = true; // under the lock, so the thread cannot clear it first
    }
    changed();
    notify();
}

void Converter::convertAll (const Settings& settings)
{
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
        cancelFlag = false;
        converting = true;
    }
    changed();
    notify();
}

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

void Converter::setRecording (bool isRecording)
{
    recording = isRecording;
}

//==============================================================================
std::vector<BatchEntry> Converter::entries() const
{
    const juce::ScopedLock hold (lock);
    return list;
}

Converter::Current Converter::current() const
{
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
                if (pendingPaths.isEmpty())
                    adding = false;
                conversionRequested = conversionRequested || convert; // kept for the next turn
            }
            changed();
        }
        else if (convert)
        {
            convertQueue();
            converting = false;
            cancelFlag = false;
            changed();
        }
        else
        {
            wait (-1);
        }
    }
}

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

    std::sort (collected.begin(), collected.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareNatural (b.getFullPathName(), false) < 0; });

    for (const auto& file : collected)
    {
        if (threadShouldExit())
            return;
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
        ++step.added;
        {
            const juce::ScopedLock hold (lock);
            keys.insert (key);
            list.push_back (std::move (entry));
        }
        changed();
    }

    const juce::ScopedLock hold (lock);
    counts.added += step.added;
    counts.alreadyOnList += step.alreadyOnList;
    counts.cantConvert += step.cantConvert;
    counts.notSoundFiles += step.notSoundFiles;
}

void Converter::convertQueue()
{
    Settings settings;
    {
        const juce::ScopedLock hold (lock);
        settings = runSettings;
    }
    std::set<juce::String> claimed; // outputs of this run, full paths in lower case
    const IsClaimed isClaimed = [&claimed] (const juce::File& file)
    { return claimed.count (file.getFullPathName().toLowerCase()) != 0; };

    for (size_t index = 0;; ++index)
    {
        juce::File source;
        {
            const juce::ScopedLock hold (lock);
            if (index >= list.size())
                break;
            auto& entry = list[index];
            if (entry.state != BatchEntry::waiting)
                continue;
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
        changed();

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
        const auto outcome = convertFile (source, settings, isClaimed, progress);

        {
            const juce::ScopedLock hold (lock);
            auto& entry = list[index];
            if (outcome.cancelled)
            {
                entry.state = BatchEntry::cancelled;
                entry.note = "Cancelled: nothing was left of it.";
            }
            else if (outcome.error.isNotEmpty())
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
                claimed.insert (outcome.outputFile.getFullPathName().toLowerCase());
            }
        }
        changed();
    }
}

} // namespace lorikeet::batch
