#include "session/AudioOutput.h"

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
    PlaybackStream::Setup wanted;
    wanted.rate = ratePreference;
    wanted.channels = 2;
    wanted.periodFrames = periodFrames;
    wanted.periods = periods;
    wanted.quietPeriods = quietPeriods;
    if (auto error = stream.open (wanted); error.isNotEmpty())
        return error;

    player = &source;
    player->prepareToPlay (stream.getPeriodFrames(), stream.getRate());
    stream.start (
        [this] (float* const* channels, int numChannels, int frames)
        {
            juce::AudioBuffer<float> buffer (channels, numChannels, frames);
            const bool sound = player->isPlaying();
            player->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, frames));
            return sound;
        });
    player->setPlayListener ([this] { wake(); });
    keeper = std::thread ([this] { keepStream(); });
    return {};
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
    stream.close();
    player->releaseResources();
    player = nullptr;
    quitting = wakeRequested = false;
}

void AudioOutput::wake()
{
    // The stream resumes on its own thread at once; the keeper only needs to
    // know that the player plays again. Both under the lock, so a hold the
    // keeper decides on meanwhile comes before the resume, never after it.
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stream.setHeld (false);
        wakeRequested = true;
    }
    told.notify_one();
}

/* !RT context (the output's thread) */
void AudioOutput::keepStream()
{
    using Clock = std::chrono::steady_clock;
    auto lastPlayed = Clock::now();
    bool held = false;
    std::unique_lock<std::mutex> lock (mutex);
    while (! quitting)
    {
        // A wake counts as playing even before the player says so.
        const bool playing = wakeRequested || player->isPlaying();
        wakeRequested = false;
        const auto now = Clock::now();
        if (playing)
        {
            lastPlayed = now;
            if (held)
                stream.setHeld (false);
            held = false;
        }
        else if (! held && now - lastPlayed >= std::chrono::milliseconds (idleTime))
        {
            // Told under the lock, so a wake that follows is never undone.
            stream.setHeld (true);
            held = true;
        }

        const auto hasNews = [this] { return quitting || wakeRequested; };
        if (held)
            told.wait (lock, hasNews);
        else
            told.wait_for (lock, std::chrono::milliseconds (idleCheckMs), hasNews);
    }
}

} // namespace lorikeet
