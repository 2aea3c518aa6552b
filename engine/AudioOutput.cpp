#include "engine/AudioOutput.h"

namespace lorikeet
{

AudioOutput::~AudioOutput()
{
    stop();
}

juce::String AudioOutput::start (juce::AudioSource& source)
{
    stop();
    // Ask for the sound server's own rate so the output is not resampled
    // twice on its way to the speakers.
    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    preferred.sampleRate = ratePreference;
    auto error = deviceManager.initialise (0, 2, nullptr, true, {}, &preferred);
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = "no output device was found.";
    sourcePlayer.setSource (&source);
    deviceManager.addAudioCallback (&sourcePlayer);
    started = true;
    return error;
}

void AudioOutput::stop()
{
    if (! started)
        return;
    deviceManager.removeAudioCallback (&sourcePlayer);
    sourcePlayer.setSource (nullptr);
    deviceManager.closeAudioDevice();
    started = false;
}

} // namespace lorikeet
