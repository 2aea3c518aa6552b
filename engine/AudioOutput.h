#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace lorikeet
{

/** The sound card side of playback: the framework's device manager opened on
    the default output, pulling from one audio source. The program makes one
    and hands it to the session; tests and one-shot tools make none. */
class AudioOutput
{
public:
    AudioOutput() = default;
    ~AudioOutput();

    /** Opens the default output (at the sound server's usual rate where it
        can) and starts pulling `source`. Returns why it can't play, empty when
        it plays. The source keeps being pulled from whatever device opens. */
    [[nodiscard]] juce::String start (juce::AudioSource& source);
    /** Stops pulling and closes the device. */
    void stop();

private:
    static constexpr double ratePreference = 48000.0;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer sourcePlayer;
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (AudioOutput)
};

} // namespace lorikeet
