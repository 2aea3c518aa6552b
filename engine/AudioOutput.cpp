#include "engine/AudioOutput.h"

#include <chrono>

namespace lorikeet
{

AudioOutput::~AudioOutput()
{
    stop();
}

juce::String AudioOutput::start (Player& source)
{
    stop();
    // Ask for the sound server's own rate so the output is not resampled
    // twice on its way to the speakers.
    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    preferred.sampleRate = ratePreference;
    preferred.bufferSize = periodFrames;
    auto error = deviceManager.initialise (0, 2, nullptr, true, {}, &preferred);
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = "no output device was found.";
    player = &source;
    sourcePlayer.setSource (&source);
    deviceManager.addAudioCallback (&sourcePlayer);

    // Only a device that opened once can sleep and be woken: the setup it
    // opened with is what reopens it.
    if (error.isEmpty())
    {
        awake = true;
        player->setPlayListener ([this] { wake(); });
        keeper = std::thread ([this] { keepDevice(); });
    }
    return error;
}

void AudioOutput::stop()
{
    if (player == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quitting = true;
    }
    told.notify_all();
    if (keeper.joinable())
        keeper.join();
    player->setPlayListener (nullptr);

    deviceManager.removeAudioCallback (&sourcePlayer);
    sourcePlayer.setSource (nullptr);
    deviceManager.closeAudioDevice();
    awake = false;
    player = nullptr;
    quitting = wakeRequested = false;
}

void AudioOutput::wake()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        wakeRequested = true;
    }
    told.notify_one();
}

/* !RT context (the output's thread) */
void AudioOutput::keepDevice()
{
    using Clock = std::chrono::steady_clock;
    auto lastPlayed = Clock::now();
    std::unique_lock<std::mutex> lock (mutex);
    while (! quitting)
    {
        // A wake counts as playing even before the player says so.
        const bool playing = wakeRequested || player->isPlaying();
        wakeRequested = false;
        const auto now = Clock::now();
        if (playing)
            lastPlayed = now;

        // The device opens and closes with the lock let go, so a wake never
        // waits for it; one that comes meanwhile is seen on the next round.
        if (! awake && playing)
        {
            lock.unlock();
            deviceManager.restartLastAudioDevice();
            awake = deviceManager.getCurrentAudioDevice() != nullptr;
            lock.lock();
        }
        else if (awake && ! playing && now - lastPlayed >= std::chrono::milliseconds (idleTime))
        {
            lock.unlock();
            deviceManager.closeAudioDevice();
            awake = false;
            lock.lock();
            continue;
        }

        const auto hasNews = [this] { return quitting || wakeRequested; };
        if (awake)
            told.wait_for (lock, std::chrono::milliseconds (idleCheckMs), hasNews);
        else if (player->isPlaying())
            told.wait_for (lock, std::chrono::milliseconds (retryMs), hasNews); // the device would not reopen
        else
            told.wait (lock, hasNews);
    }
}

} // namespace lorikeet
