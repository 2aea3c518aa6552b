#pragma once

#include <algorithm>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "model/Take.h"

namespace lorikeet
{

/** Reads a sound file into a new take on its own thread ("Lorikeet loader"),
    the take's only writer. The take grows while it loads, so the deck can show
    and play what has arrived. */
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

private:
    void run() override;

    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<Take> take;
    int64_t framesToRead = 0;
    juce::CriticalSection errorLock;
    juce::String error;
};

} // namespace lorikeet
