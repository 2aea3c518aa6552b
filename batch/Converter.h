#pragma once

#include <atomic>
#include <set>
#include <vector>

#include <juce_core/juce_core.h>

#include "batch/ConvertFile.h"

namespace lorikeet::batch
{

/** The batch converter: a worker thread that owns the list of files, adds
    files to it (reading what each one is) and converts the list to one
    format, Settings::workers files at once (the thread and helpers it starts
    for the run, each taking the next waiting file in list order). Every
    operation is called on the message thread and returns at once; the panel
    polls the readers and changeCount. */
class Converter : private juce::Thread
{
public:
    struct AddCounts
    {
        int added = 0, alreadyOnList = 0, cantConvert = 0, notSoundFiles = 0;
    };

    struct RunCounts
    {
        int done = 0, failed = 0, cancelled = 0, cantConvert = 0, others = 0;
    };

    /** The entry being converted (the first, when several are); index -1 when none is. */
    struct Current
    {
        int index = -1;
        double progress = 0.0;
    };

    Converter();
    ~Converter() override;

    /** Queues paths (files or folders) to be added. Ignored while converting. */
    void addFiles (const juce::StringArray& paths, bool includeSubfolders);
    /** Converts every entry that is not done and can be converted. Ignored
        while adding or converting. */
    void convertAll (const Settings& settings);
    /** Asks the run to stop; returns whether it had been asked already. */
    bool cancel();
    void clear();
    void remove (const juce::Array<int>& indices);
    /** True while the session records or is paused in a recording: the file
        being written waits. */
    void setRecording (bool isRecording);

    std::vector<BatchEntry> entries() const;
    Current current() const;
    AddCounts addCounts() const;
    RunCounts runCounts() const;
    double overallProgress() const;

    bool isAdding() const noexcept { return adding.load(); }
    bool isConverting() const noexcept { return converting.load(); }
    int getChangeCount() const noexcept { return changeCount.load(); }

private:
    void run() override;
    void addPaths (const juce::StringArray& paths, bool includeSubfolders);
    void convertQueue();
    void changed() noexcept { ++changeCount; }

    mutable juce::CriticalSection lock;
    std::vector<BatchEntry> list;
    std::set<juce::String> keys;
    AddCounts counts;
    juce::StringArray pendingPaths;
    bool pendingSubfolders = false;
    bool conversionRequested = false;
    Settings runSettings;

    std::atomic<bool> adding { false }, converting { false }, cancelFlag { false }, recording { false };
    std::atomic<int> changeCount { 0 };
};

} // namespace lorikeet::batch
