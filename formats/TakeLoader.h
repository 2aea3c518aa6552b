#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ChannelLayout.h"
#include "model/Take.h"

namespace lorikeet
{

/** Reads a sound file into a new take on its own thread ("Lorikeet loader"),
    the take's only writer. The take grows while it loads, so the deck can show
    and play what has arrived.

    The take holds what the file holds and nothing else: never more frames
    than the file has (whatever its header says), no silence in place of what
    is missing, no samples that are not numbers. A file of more than two
    channels is mixed down to stereo by the converter's rule. When the file
    fell short, the load's error text says what was kept. */
class TakeLoader : private juce::Thread
{
public:
    TakeLoader();
    ~TakeLoader() override;

    /** Message thread. Empty when loading has started, else the message to show. */
    [[nodiscard]] juce::String load (const juce::File& file);

    /** The take of the current or last load. */
    std::shared_ptr<Take> loadedTake() const { return take; }

    /** The error text of the last load, cleared by reading it. */
    [[nodiscard]] juce::String consumeError();

    bool isLoading() const { return isThreadRunning(); }
    /** How much of the current load has arrived, 0..1. Message thread. */
    double progress() const
    {
        return take != nullptr && framesToRead > 0 ? std::min (1.0, (double) take->length() / (double) framesToRead)
                                                   : 0.0;
    }
    void stop() { stopThread (5000); }

    juce::AudioFormatManager& getFormatManager() noexcept { return formats; }

    /** What a load says when it made samples that were not numbers (NaN or
        infinite, in a float file) silent and found nothing else wrong: the
        take is whole, with silence in their place. */
    static constexpr const char* notNumbersMessage =
        "Some samples of the file were not numbers; Lorikeet made them silent.";

    /** What a load says when stretches of the file could not be read and
        the sound after them could: they are silence, the rest is at its
        time and the take as long as the file. */
    static constexpr const char* damagedMessage =
        "Part of the file could not be read: Lorikeet made it silent and kept the rest at its time.";

    /** Below this much free memory a load does not start, and one that runs
        stops, keeping what it has, while the computer can still work. */
    static constexpr int64_t lowMemoryBytes = int64_t (256) << 20;

    /** Where free memory is read from (bytes, -1 when unknown); tests give
        their own. Set it while nothing loads. */
    void setMemoryProbe (std::function<int64_t()> probe) { memoryProbe = std::move (probe); }

private:
    void run() override;
    [[nodiscard]] bool memoryIsLow() const;

    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<Take> take;
    int64_t framesToRead = 0;
    bool mixing = false;
    Mixdown mix;
    juce::String fileName;
    std::function<int64_t()> memoryProbe;
    juce::CriticalSection errorLock;
    juce::String error;
};

} // namespace lorikeet
