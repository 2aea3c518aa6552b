#include "platform/desktop/PlaybackStream.h"

#include <alsa/asoundlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lorikeet
{

namespace
{
/** Whether a sound server answers on its socket (PULSE_SERVER's, else the
    usual one in the runtime folder; PipeWire's pulse server uses the same).
    A local socket's connect never waits. */
bool soundServerAnswers()
{
    std::string path;
    if (const char* server = std::getenv ("PULSE_SERVER"); server != nullptr && *server != 0)
    {
        path = server;
        if (path.rfind ("unix:", 0) == 0)
            path = path.substr (5);
        else if (path.front() != '/')
            return true; // a network server: the output's own error says the rest
    }
    else if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        path = std::string (runtime) + "/pulse/native";
    else
        return true; // cannot tell

    sockaddr_un address {};
    if (path.size() >= sizeof (address.sun_path))
        return true;
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool answered = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return answered;
}
} // namespace

struct PlaybackStream::Device
{
    snd_pcm_t* pcm = nullptr;
};

PlaybackStream::~PlaybackStream()
{
    close();
}

juce::String PlaybackStream::open (const Setup& wanted)
{
    close();
    asked = wanted;
    return openDevice (asked, opened);
}

void PlaybackStream::start (Render renderer)
{
    if (device == nullptr || writer.joinable())
        return;
    render = std::move (renderer);
    planar.assign ((size_t) opened.channels, std::vector<float> ((size_t) opened.periodFrames));
    planarPointers.clear();
    for (auto& channel : planar)
        planarPointers.push_back (channel.data());
    interleavedFloat.assign ((size_t) (opened.channels * opened.periodFrames), 0.0f);
    interleavedShort.assign ((size_t) (opened.channels * opened.periodFrames), 0);
    quitting = false;
    wake.open();
    writer = std::thread ([this] { writeLoop(); });
}

void PlaybackStream::close()
{
    quitting = true;
    {
        const std::lock_guard<std::mutex> lock (mutex); // so a waiting thread cannot miss it
    }
    told.notify_all();
    wake.wake();
    if (writer.joinable())
        writer.join();
    closeDeviceWithin (closeWaitMs);
    wake.close();
    quitting = false;
    heldWanted = false;
}

void PlaybackStream::closeDeviceWithin (int timeoutMs)
{
    if (device == nullptr)
        return;
    struct Closing
    {
        std::mutex mutex;
        std::condition_variable done;
        bool closed = false;
    };
    auto closing = std::make_shared<Closing>();
    std::thread (
        [pcm = device->pcm, closing]
        {
            snd_pcm_drop (pcm);
            snd_pcm_close (pcm);
            const std::lock_guard<std::mutex> lock (closing->mutex);
            closing->closed = true;
            closing->done.notify_all();
        })
        .detach();
    {
        std::unique_lock<std::mutex> lock (closing->mutex);
        closing->done.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&closing] { return closing->closed; });
    }
    delete device;
    device = nullptr;
    paused = false;
    running = false;
}

void PlaybackStream::setHeld (bool held)
{
    heldWanted = held;
    {
        const std::lock_guard<std::mutex> lock (mutex); // so a waiting thread cannot miss it
    }
    told.notify_all();
}

/* !RT context */
juce::String PlaybackStream::openDevice (const Setup& wanted, Setup& got)
{
    // Written without blocking: a write that waits for room waits in poll()
    // beside the wake pipe, so close() never waits on a server that does not answer.
    snd_pcm_t* pcm = nullptr;
    if (const int error = snd_pcm_open (&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); error < 0)
    {
        // The default output is the sound server's on a desktop: say what to do when none runs.
        if (! soundServerAnswers())
            return "no sound server is running - start PipeWire or PulseAudio";
        return juce::String ("there is no default output (") + snd_strerror (error) + ")";
    }
    const auto fail = [pcm] (const char* what, int error)
    {
        snd_pcm_close (pcm);
        return juce::String (what) + " (" + snd_strerror (error) + ")";
    };

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca (&hw);
    if (const int error = snd_pcm_hw_params_any (pcm, hw); error < 0)
        return fail ("the output has no usable setup", error);
    if (const int error = snd_pcm_hw_params_set_access (pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); error < 0)
        return fail ("the output takes no interleaved sound", error);
    // Floats where the device takes them (every sound server does), so what
    // the mix renders reaches the server unrounded; else 16 bits.
    floatSamples = snd_pcm_hw_params_set_format (pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0;
    if (! floatSamples)
        if (const int error = snd_pcm_hw_params_set_format (pcm, hw, SND_PCM_FORMAT_S16_LE); error < 0)
            return fail ("the output takes neither float nor 16-bit sound", error);
    unsigned channels = (unsigned) wanted.channels;
    if (const int error = snd_pcm_hw_params_set_channels_near (pcm, hw, &channels); error < 0)
        return fail ("the output takes no stereo sound", error);
    unsigned rate = (unsigned) wanted.rate;
    int direction = 0;
    if (const int error = snd_pcm_hw_params_set_rate_near (pcm, hw, &rate, &direction); error < 0)
        return fail ("the output takes no usual rate", error);
    snd_pcm_uframes_t period = (snd_pcm_uframes_t) wanted.periodFrames;
    direction = 0;
    snd_pcm_hw_params_set_period_size_near (pcm, hw, &period, &direction);
    snd_pcm_uframes_t buffer = period * (snd_pcm_uframes_t) wanted.periods;
    snd_pcm_hw_params_set_buffer_size_near (pcm, hw, &buffer);
    if (const int error = snd_pcm_hw_params (pcm, hw); error < 0)
        return fail ("the output would not open", error);
    snd_pcm_hw_params_get_period_size (hw, &period, &direction);
    snd_pcm_hw_params_get_buffer_size (hw, &buffer);
    canPause = snd_pcm_hw_params_can_pause (hw) != 0;

    // Play as soon as the first period is written: a started or resumed
    // stream plays what it was asked for at once, with no silence before it.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca (&sw);
    snd_pcm_sw_params_current (pcm, sw);
    snd_pcm_sw_params_set_start_threshold (pcm, sw, period);
    snd_pcm_sw_params_set_avail_min (pcm, sw, period);
    if (const int error = snd_pcm_sw_params (pcm, sw); error < 0)
        return fail ("the output would not start", error);

    got.rate = (double) rate;
    got.channels = (int) channels;
    got.periodFrames = (int) period;
    got.periods = (int) (buffer / juce::jmax ((snd_pcm_uframes_t) 1, period));
    got.quietPeriods = juce::jlimit (1, got.periods, wanted.quietPeriods);
    device = new Device { pcm };
    paused = false;
    lastWasSound = false;
    return {};
}

/* !RT context */
void PlaybackStream::closeDevice()
{
    if (device == nullptr)
        return;
    snd_pcm_drop (device->pcm);
    snd_pcm_close (device->pcm);
    delete device;
    device = nullptr;
    paused = false;
    running = false;
}

/* RT context (the stream's thread) */
void PlaybackStream::writeLoop()
{
    // The flags are read without the lock; it is taken only to wait.
    const auto waitUntil = [this] (auto done, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (timeoutMs < 0)
            told.wait (lock, done);
        else
            told.wait_for (lock, std::chrono::milliseconds (timeoutMs), done);
    };
    while (! quitting.load())
    {
        if (heldWanted.load())
        {
            running = false;
            // A device that cannot pause (or whose pause failed) lets go of
            // its stream altogether.
            if (device != nullptr && ! paused)
            {
                if (canPause.load() && snd_pcm_pause (device->pcm, 1) == 0)
                    paused = true;
                else
                    closeDevice();
            }
            waitUntil ([this] { return quitting.load() || ! heldWanted.load(); }, -1);
            continue;
        }

        bool ok = true;
        if (device == nullptr)
        {
            // Opened with the rate and period of the first opening, which the
            // caller has prepared its sound for.
            Setup setup = opened;
            ok = openDevice (opened, setup).isEmpty();
        }
        else if (paused)
        {
            if (snd_pcm_pause (device->pcm, 0) < 0)
                ok = snd_pcm_drop (device->pcm) == 0 && snd_pcm_prepare (device->pcm) == 0;
            paused = false;
        }
        if (ok)
        {
            running = true;
            ok = writePeriod();
        }
        if (! ok)
        {
            closeDevice();
            waitUntil ([this] { return quitting.load() || heldWanted.load(); }, retryMs);
        }
    }
    running = false;
}

/* RT context (the stream's thread) */
bool PlaybackStream::writePeriod()
{
    const int channels = opened.channels, frames = opened.periodFrames;
    if (! lastWasSound)
    {
        // Silence is written just in time: wait until no more than the quiet
        // queue is ahead, so sound that starts now is not queued behind much.
        snd_pcm_sframes_t delay = 0;
        const auto quiet = (snd_pcm_sframes_t) (opened.quietPeriods * frames);
        if (snd_pcm_delay (device->pcm, &delay) == 0 && delay > quiet)
            std::this_thread::sleep_for (
                std::chrono::microseconds ((int64_t) (delay - quiet) * 1000000 / (int64_t) opened.rate));
    }
    lastWasSound = render (planarPointers.data(), channels, frames);

    const void* data = nullptr;
    if (floatSamples)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                interleavedFloat[(size_t) (i * channels + c)] = planar[(size_t) c][(size_t) i];
        data = interleavedFloat.data();
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                interleavedShort[(size_t) (i * channels + c)] =
                    (int16_t) juce::roundToInt (juce::jlimit (-1.0f, 1.0f, planar[(size_t) c][(size_t) i]) * 32767.0f);
        data = interleavedShort.data();
    }

    const int frameBytes = channels * (floatSamples ? (int) sizeof (float) : (int) sizeof (int16_t));
    int done = 0;
    while (done < frames)
    {
        auto written = snd_pcm_writei (device->pcm, static_cast<const char*> (data) + done * frameBytes,
                                       (snd_pcm_uframes_t) (frames - done));
        if (written == -EAGAIN)
        {
            if (! waitWritable())
                return true; // closing: the loop ends
            continue;
        }
        if (written < 0)
        {
            // An underrun or a suspend is mended and the write tried again;
            // anything else means the device is gone.
            if (snd_pcm_recover (device->pcm, (int) written, 1) < 0)
                return false;
            continue;
        }
        done += (int) written;
    }
    return true;
}

/* RT context (the stream's thread) */
bool PlaybackStream::waitWritable()
{
    constexpr int most = 16;
    pollfd fds[most + 1] {};
    const int n = std::max (0, snd_pcm_poll_descriptors (device->pcm, fds, most));
    fds[n].fd = wake.readEnd();
    fds[n].events = POLLIN;
    while (! quitting.load())
    {
        const int ready = poll (fds, (nfds_t) n + 1, pollMs);
        if (quitting.load())
            return false;
        if (ready < 0 && errno != EINTR)
            return true; // the write says what is wrong
        if (ready <= 0)
            continue;
        if ((fds[n].revents & POLLIN) != 0)
        {
            char bytes[16];
            [[maybe_unused]] auto got = read (fds[n].fd, bytes, sizeof (bytes));
        }
        unsigned short events = 0;
        if (snd_pcm_poll_descriptors_revents (device->pcm, fds, (unsigned) n, &events) < 0
            || (events & (POLLOUT | POLLERR | POLLHUP)) != 0)
            return true;
    }
    return false;
}

} // namespace lorikeet
