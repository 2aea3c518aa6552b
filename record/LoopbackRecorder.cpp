#include "record/LoopbackRecorder.h"
#include "record/LittleEndian.h"

#include "model/TakeEdits.h"
#include "platform/system/SystemMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorikeet
{

namespace
{

constexpr double maxTakeSeconds = 86400.0;      // a take is at most 24 hours long
constexpr int silencePiece = 65536;             // silence goes through block processing in pieces of this size
constexpr int64_t ticksPerSecond = 10000000;    // the stream clock counts 100 ns
constexpr int64_t lateAllowance100ns = 1000000; // a server's own latency is no loss (100 ms)
constexpr int64_t catchUpSeconds = 3;           // a server that went on has sent what it owed by then
constexpr int waitMs = 10;
constexpr int startTimeoutMs = 6000;
constexpr int stopTimeoutMs = 3000;
constexpr double flushSeconds = 2.0;

} // namespace

LoopbackRecorder::LoopbackRecorder (AudioCaptureSystem& s)
    : juce::Thread ("Lorikeet loopback"),
      system (s),
      memoryProbe (availableMemoryBytes)
{
}

LoopbackRecorder::~LoopbackRecorder()
{
    stopThread (stopTimeoutMs);
}

float LoopbackRecorder::fullLevelDb (const VolumeState& volume, bool fullLevelOn) noexcept
{
    if (! fullLevelOn || volume.hardwareVolume || volume.decibels > 0.0f)
        return 0.0f;
    return std::min (40.0f, -volume.decibels);
}

bool LoopbackRecorder::memoryIsLow() const
{
    const auto free = memoryProbe ? memoryProbe() : int64_t (-1);
    return free >= 0 && free < lowMemoryBytes;
}

//==============================================================================
bool LoopbackRecorder::launch (const RecordSource& newSource, const juce::File& file, bool standbyOn,
                               const RecordSettings& newSettings, double standbySecs)
{
    stopThread (stopTimeoutMs);

    source = newSource;
    takeFile = file;
    settings = newSettings;
    standby.store (standbyOn);
    standbySeconds.store (standbyOn ? std::max (0.0, standbySecs) : 0.0);

    keepRequest.store (-1.0);
    ringSeconds.store (0.0);
    started.store (false);
    stoppedBySilence.store (false);
    trailingSilence.store (0);
    glitchCount.store (0);
    incompleteStarts.store (0);
    takeFileFailed.store (false);
    listeningNow.store (false);
    serverSilent.store (false);
    serverSilent100ns.store (0);
    deliveredFrames = lastDeliveryLag = lagBefore = settledSilence100ns = 0;
    silenceFrom = resumedAt = -1;
    calledOff.store (false);
    waitingForSound.store (settings.autoRecord);
    silenceRun = 0;
    heardSound = false;
    currentTake.reset();
    levels.consume();
    {
        const juce::ScopedLock sl (lock);
        startError.clear();
        stopReason.clear();
        nameOfSource.clear();
        takeFileProblem.clear();
    }
    listening.reset();

    if (startThread (juce::Thread::Priority::high))
        return true;
    const juce::ScopedLock sl (lock);
    startError = "Lorikeet could not start listening.";
    return false;
}

juce::String LoopbackRecorder::start (const RecordSource& newSource, const juce::File& file, bool standbyOn,
                                      const RecordSettings& newSettings, double standbySecs)
{
    if (! launch (newSource, file, standbyOn, newSettings, standbySecs))
        return consumeStartError();

    if (! listening.wait (startTimeoutMs))
    {
        stopThread (stopTimeoutMs);
        return "The sound server did not answer when Lorikeet asked to listen.";
    }

    const auto error = consumeStartError();
    if (error.isNotEmpty())
    {
        stopThread (stopTimeoutMs);
        return error;
    }
    return {};
}

void LoopbackRecorder::startInBackground (const RecordSource& newSource, const juce::File& file, bool standbyOn,
                                          const RecordSettings& newSettings, double standbySecs)
{
    // A failure to start the thread is kept for consumeStartError.
    (void) launch (newSource, file, standbyOn, newSettings, standbySecs);
}

void LoopbackRecorder::cancelStart()
{
    calledOff.store (true); // before the signal: the thread reads it once it sees the signal
    signalThreadShouldExit();
}

juce::String LoopbackRecorder::consumeStartError()
{
    const juce::ScopedLock sl (lock);
    auto error = startError;
    startError.clear();
    return error;
}

void LoopbackRecorder::stop()
{
    stopThread (stopTimeoutMs);
}

void LoopbackRecorder::handOver (const juce::File& file, const RecordSettings& newSettings, double keepSeconds)
{
    takeFile = file;
    settings = newSettings;
    waitingForSound.store (newSettings.autoRecord);
    silenceRun = 0;
    heardSound = false;
    standbySeconds.store (0.0);
    keepRequest.store (newSettings.autoRecord ? 0.0 : keepSeconds);
    standby.store (false, std::memory_order_release); // last: the capture thread now sees all of the above
}

juce::String LoopbackRecorder::consumeStopReason()
{
    const juce::ScopedLock sl (lock);
    auto reason = stopReason;
    stopReason.clear();
    return reason;
}

LoopbackRecorder::Status LoopbackRecorder::status() const
{
    Status s;
    // The silence flag first: the capture thread sets it after the silence's length.
    s.stoppedBySilence = stoppedBySilence.load();
    s.trailingSilence = trailingSilence.load();
    s.standby = standby.load();
    s.standbySeconds = standbySeconds.load();
    s.ringSeconds = ringSeconds.load();
    s.keepRequest = keepRequest.load();
    s.waitingForSound = waitingForSound.load();
    s.started = started.load();
    s.glitchCount = glitchCount.load();
    s.incompleteStarts = incompleteStarts.load();
    s.takeFileFailed = takeFileFailed.load();
    s.listening = listeningNow.load();
    s.serverSilent = serverSilent.load();
    s.serverSilentSeconds = (double) serverSilent100ns.load() / (double) ticksPerSecond;
    if (s.takeFileFailed)
    {
        const juce::ScopedLock sl (lock);
        s.takeFileProblem = takeFileProblem;
    }
    return s;
}

juce::String LoopbackRecorder::sourceName() const
{
    const juce::ScopedLock sl (lock);
    return nameOfSource;
}

VolumeState LoopbackRecorder::volumeState() const
{
    VolumeState v;
    v.known = volumeKnown.load();
    v.scalar = volumeScalar.load();
    v.decibels = volumeDb.load();
    v.muted = volumeMuted.load();
    v.hardwareVolume = volumeHardware.load();
    return v;
}

void LoopbackRecorder::failStart (const juce::String& label, const juce::String& reason)
{
    {
        const juce::ScopedLock sl (lock);
        startError = "Lorikeet can't listen to " + label + ": " + reason + ".";
    }
    listening.signal();
}

void LoopbackRecorder::setStopReason (const juce::String& reason)
{
    const juce::ScopedLock sl (lock);
    stopReason = reason;
}

//==============================================================================
void LoopbackRecorder::run()
{
    // Opening: the stream, its conversion, the take and its rings.
    const auto label = [this]
    {
        switch (source.kind)
        {
            case RecordSource::Kind::app: return source.displayName;
            case RecordSource::Kind::all: return juce::String ("what the computer plays");
            case RecordSource::Kind::output: break;
        }
        const auto known = sourceName();
        return known.isNotEmpty() ? known : juce::String ("the output");
    };

    juce::String reason;
    stream = system.open (source, reason);
    if (threadShouldExit())
    {
        // Called off while the server kept it waiting: nobody wants it now.
        stream.reset();
        return;
    }
    if (stream == nullptr)
    {
        failStart (label(), reason.isNotEmpty() ? reason : juce::String ("the output was not found"));
        return;
    }

    {
        const juce::ScopedLock sl (lock);
        nameOfSource = source.kind == RecordSource::Kind::app   ? source.displayName
                       : source.kind == RecordSource::Kind::all ? juce::String ("everything but Lorikeet")
                                                                : stream->sourceName();
    }

    const auto format = stream->format();
    if (! conversion.setUp (format))
    {
        stream.reset();
        failStart (label(), "its format is one Lorikeet does not know");
        return;
    }

    rate = format.sampleRate;
    channels = conversion.outputChannels();
    timed = ! stream->deliversContinuously();
    haveExpected = false;
    firstPacket = true;
    packetSinceIdle = false;
    tapeFull = false;
    blocksChecked = 0;
    unflushedFrames = 0;

    currentTake = std::make_shared<Take> (rate, channels, maxTakeSeconds);

    // Work space for the largest packet a 200 ms buffer holds, and for silence;
    // a larger packet grows it once.
    const auto workFrames = (size_t) std::max<int64_t> (silencePiece, (int64_t) std::ceil (rate * 0.2));
    workLeft.assign (workFrames, 0.0f);
    workRight.assign (workFrames, 0.0f);
    silence.assign ((size_t) silencePiece, 0.0f);

    ringSize = std::max<int64_t> (0, (int64_t) (rate * standbySeconds.load()));
    ringLeft.assign ((size_t) ringSize, 0.0f);
    ringRight.assign ((size_t) ringSize, 0.0f);
    ringWrite = ringFill = 0;

    autoSize = std::max<int64_t> (1, (int64_t) (rate * std::max (settings.keepBefore, 0.5)));
    autoLeft.assign ((size_t) autoSize, 0.0f);
    autoRight.assign ((size_t) autoSize, 0.0f);
    autoWrite = autoFill = 0;

    writer.reset();
    if (! standby.load())
        openTakeFile();

    float gain = passGain();
    lastDelivery = -1;
    listeningNow.store (true);
    listening.signal();

    // Capturing.
    while (! threadShouldExit())
    {
        stream->waitForPackets (waitMs);
        if (threadShouldExit())
            break;

        const float target = passGain();
        bool anyPacket = false;
        bool deviceError = false;

        int frames = 0;
        if (! stream->nextPacketSize (frames, reason))
            deviceError = true;

        while (! deviceError && frames > 0 && ! threadShouldExit())
        {
            CapturePacket packet;
            if (! stream->getPacket (packet, reason))
            {
                deviceError = true;
                break;
            }
            anyPacket = true;
            processPacket (packet, gain, target);
            gain = target;

            if (! stream->nextPacketSize (frames, reason))
                deviceError = true;
        }

        if (deviceError)
        {
            setStopReason ("Recording stopped: " + reason + ".");
            break;
        }

        // Nothing came: keep up with the clock, never more than 150 ms behind
        // (unless the stream keeps back what it has for a moment).
        if (timed && ! anyPacket && ! stream->holdingPackets())
        {
            const auto now = stream->now100ns();
            if (! haveExpected)
            {
                expected100ns = now;
                haveExpected = true;
            }
            else if (now - expected100ns > 1500000)
            {
                const auto fill = (int64_t) ((double) (now - expected100ns - 500000) * rate / (double) ticksPerSecond);
                writeSilence (fill);
                expected100ns += std::llround ((double) fill / (rate / (double) ticksPerSecond));
                packetSinceIdle = false; // the stream went quiet: what comes next starts afresh
            }
        }

        if (! timed)
            watchDelivery (anyPacket);

        flushIfDue();
    }

    stream.reset();
    listeningNow.store (false);
    closeTakeFile();
    if (calledOff.load() && takeFile != juce::File())
        takeFile.deleteFile(); // it began to listen just as it was called off
}

/* RT context */
void LoopbackRecorder::watchDelivery (bool anyPacket) noexcept
{
    // An output's monitor delivers all the time, silence included: a long
    // stretch with nothing means the server has stopped (a hung PipeWire or
    // PulseAudio). A server that was only held up (stopped, or starved of
    // the processor) sends what it played meanwhile all at once when it goes
    // on, and that is kept; what it never sends is missing from the take.
    // How far the frames delivered lag the clock tells which: the lag after
    // the stretch less the lag before it, judged once the server has caught
    // up (three seconds after it went on).
    const auto now = stream->now100ns();
    const auto lag = now - (int64_t) std::llround ((double) deliveredFrames * (double) ticksPerSecond / rate);
    if (lastDelivery < 0)
    {
        lastDelivery = now;
        lastDeliveryLag = lag;
        serverSilent.store (false);
        return;
    }
    if (anyPacket)
    {
        if (silenceFrom >= 0)
        {
            if (resumedAt < 0)
                resumedAt = now;
            const auto owed = lag - lagBefore;
            const auto missing = owed > lateAllowance100ns ? owed : 0;
            serverSilent100ns.store (settledSilence100ns + missing);
            if (now - resumedAt >= catchUpSeconds * ticksPerSecond)
            {
                settledSilence100ns += missing;
                silenceFrom = resumedAt = -1;
            }
        }
        lastDelivery = now;
        lastDeliveryLag = lag;
        serverSilent.store (false);
        return;
    }
    const auto limit = (int64_t) (serverSilenceSeconds * (double) ticksPerSecond);
    if (now - lastDelivery >= limit)
    {
        if (silenceFrom < 0 && ! standby.load())
        {
            silenceFrom = lastDelivery;
            lagBefore = lastDeliveryLag;
        }
        resumedAt = -1;
        if (silenceFrom >= 0)
            serverSilent100ns.store (settledSilence100ns + lag - lagBefore);
        serverSilent.store (true);
    }
}

/* RT context */
float LoopbackRecorder::passGain() noexcept
{
    const auto volume = stream->readVolume();
    if (! volume.known)
    {
        makeup.store (0.0f);
        return 1.0f;
    }

    volumeScalar.store (volume.scalar);
    volumeDb.store (volume.decibels);
    volumeMuted.store (volume.muted);
    volumeHardware.store (volume.hardwareVolume);
    volumeKnown.store (true);

    const float db = fullLevelDb (volume, fullLevel.load());
    makeup.store (db);
    return dbToGain (db);
}

/* RT context */
void LoopbackRecorder::processPacket (const CapturePacket& packet, float gainFrom, float gainTo) noexcept
{
    const int n = std::max (0, packet.numFrames);

    // Audio skipped inside a flowing stream is a glitch; the silence before
    // a stream starts, or between the streams of a source that only delivers
    // while something plays, is not.
    const bool flowing = timed ? packetSinceIdle : ! firstPacket;
    bool skipped = packet.discontinuity && flowing;
    firstPacket = false;
    deliveredFrames += n;

    if ((size_t) n > workLeft.size())
    {
        // A packet larger than any before: the only allocation after start.
        workLeft.resize ((size_t) n);
        workRight.resize ((size_t) n);
    }

    float* left = workLeft.data();
    float* right = channels == 2 ? workRight.data() : workLeft.data();

    if (packet.silent || packet.data == nullptr)
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
    }
    else
    {
        conversion.convert (packet.data, n, left, right);
    }
    stream->releasePacket();

    // The gain glides from the last packet's to this one's across the packet.
    if (gainFrom != 1.0f || gainTo != 1.0f)
    {
        const float step = (gainTo - gainFrom) / (float) std::max (1, n);
        for (int i = 0; i < n; ++i)
        {
            const float g = gainFrom + (float) (i + 1) * step;
            left[i] *= g;
            if (channels == 2)
                right[i] *= g;
        }
    }

    int skip = 0;
    if (timed && ! packet.timestampError)
    {
        if (haveExpected)
        {
            const auto gap =
                (int64_t) std::llround ((double) (packet.time100ns - expected100ns) * rate / (double) ticksPerSecond);
            const auto tolerance = (int64_t) (rate * 0.003);
            if (gap > tolerance)
            {
                writeSilence (gap);
                skipped = skipped || flowing;
            }
            else if (gap < -tolerance)
            {
                skip = (int) std::min<int64_t> (-gap, n);
            }
        }
        expected100ns = packet.time100ns + std::llround ((double) n / (rate / (double) ticksPerSecond));
        haveExpected = true;
    }
    packetSinceIdle = true;
    if (skipped)
        glitchCount.fetch_add (1);
    if (packet.startMayBeMissing)
        incompleteStarts.fetch_add (1);

    if (n - skip > 0)
        processBlock (left + skip, right + skip, n - skip);
}

/* RT context */
void LoopbackRecorder::writeSilence (int64_t frames) noexcept
{
    if (standby.load())
        frames = std::min (frames, ringSize);

    while (frames > 0 && ! threadShouldExit())
    {
        const int n = (int) std::min<int64_t> (frames, silencePiece);
        processBlock (silence.data(), silence.data(), n);
        frames -= n;
    }
}

/* RT context */
void LoopbackRecorder::processBlock (const float* left, const float* right, int n) noexcept
{
    levels.add (left, right, n);

    if (standby.load (std::memory_order_acquire))
    {
        if (! started.load() && ringSize > 0)
        {
            for (int i = 0; i < n; ++i)
            {
                ringLeft[(size_t) ringWrite] = left[i];
                ringRight[(size_t) ringWrite] = right[i];
                ringWrite = (ringWrite + 1) % ringSize;
            }
            ringFill = std::min (ringSize, ringFill + n);
            ringSeconds.store ((double) ringFill / rate);
        }
        return;
    }

    const float threshold = dbToGain (settings.thresholdDb);

    // Standby just ended: the kept seconds of the ring come first.
    const double keep = keepRequest.exchange (-1.0);
    if (keep > 0.0 && ringFill > 0 && ! started.load())
    {
        const auto count = std::min ((int64_t) (keep * rate), ringFill);
        auto from = (ringWrite - count + ringSize) % ringSize;
        auto remaining = count;
        while (remaining > 0)
        {
            const auto piece = std::min (remaining, ringSize - from);
            const float* l = ringLeft.data() + from;
            const float* r = ringRight.data() + from;
            for (int64_t i = 0; i < piece && ! heardSound; ++i)
                heardSound = std::fabs (l[i]) >= threshold || std::fabs (r[i]) >= threshold;
            write (l, r, piece);
            remaining -= piece;
            from = (from + piece) % ringSize;
        }
    }
    ringFill = 0;
    ringWrite = 0;
    ringSeconds.store (0.0);
    if (! started.load())
        beginRecording();

    const bool autoRecord = settings.autoRecord;
    const double stopAfter = settings.stopAfterSilence;
    if (! autoRecord && ! (stopAfter > 0.0))
    {
        write (left, right, n);
        return;
    }

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::max (std::fabs (left[i]), std::fabs (right[i])));
    const bool loud = peak >= threshold;

    if (waitingForSound.load())
    {
        // Only the last half second matters while waiting.
        const int first = (int) std::max<int64_t> (0, (int64_t) n - autoSize);
        for (int i = first; i < n; ++i)
        {
            autoLeft[(size_t) autoWrite] = left[i];
            autoRight[(size_t) autoWrite] = right[i];
            autoWrite = (autoWrite + 1) % autoSize;
        }
        autoFill = std::min (autoSize, autoFill + (n - first));

        if (loud)
        {
            auto from = (autoWrite - autoFill + autoSize) % autoSize;
            auto remaining = autoFill;
            while (remaining > 0)
            {
                const auto piece = std::min (remaining, autoSize - from);
                write (autoLeft.data() + from, autoRight.data() + from, piece);
                remaining -= piece;
                from = (from + piece) % autoSize;
            }
            autoFill = autoWrite = 0;
            waitingForSound.store (false);
            silenceRun = 0;
            heardSound = true;
        }
        return;
    }

    write (left, right, n);
    silenceRun = loud ? 0 : silenceRun + n;
    heardSound = heardSound || loud;

    if (stopAfter > 0.0 && heardSound && (double) silenceRun >= stopAfter * rate)
    {
        trailingSilence.store (silenceRun);
        stoppedBySilence.store (true);
        signalThreadShouldExit();
    }
}

/* RT context */
void LoopbackRecorder::write (const float* left, const float* right, int64_t n) noexcept
{
    if (n <= 0 || tapeFull)
        return;
    if (! started.load())
        beginRecording();

    const float* chans[2] = { left, right };
    const auto accepted = currentTake->append (chans, n);

    if (writer != nullptr && accepted > 0)
    {
        if (writer->writeFromFloatArrays (chans, channels, (int) accepted))
        {
            framesToFile += accepted;
            unflushedFrames += accepted;
        }
        else
        {
            const auto why = takeStream->getStatus().getErrorMessage();
            takeFileBroke (why);
        }
    }

    if (accepted < n)
    {
        tapeFull = true;
        setStopReason ("The tape is full: a take can be up to 24 hours long.");
        signalThreadShouldExit();
        return;
    }

    // Each new block of the take is memory taken: stop while the system can
    // still give what saving needs, rather than being stopped by it.
    const auto blocks = currentTake->length() / Take::blockFrames;
    if (blocks != blocksChecked)
    {
        blocksChecked = blocks;
        if (memoryIsLow())
        {
            tapeFull = true;
            setStopReason ("Recording stopped: the computer is running out of memory. Everything up to here is kept.");
            signalThreadShouldExit();
        }
    }
}

/* !RT context: once per recording, when the recording proper begins */
void LoopbackRecorder::beginRecording() noexcept
{
    glitchCount.store (0);
    incompleteStarts.store (0);
    openTakeFile();
}

void LoopbackRecorder::openTakeFile()
{
    started.store (true);
    writer.reset();
    takeStream = nullptr;
    takeHeaderBytes = 0;
    framesToFile = 0;
    unflushedFrames = 0;
    lastFlushMs = juce::Time::getMillisecondCounter();

    if (takeFile == juce::File())
    {
        currentTake->allowSpill(); // no file of its own: it may still leave memory through the cache
        return;
    }

    // Without a file the take is still filled; the session is told why.
    takeFile.getParentDirectory().createDirectory();
    auto out = std::make_unique<juce::FileOutputStream> (takeFile, 16384);
    if (out->failedToOpen() || ! out->setPosition (0) || out->truncate().failed())
    {
        const auto why = out->getStatus().getErrorMessage();
        takeFileBroke (why.isNotEmpty() ? why : juce::String ("it could not be opened"));
        currentTake->allowSpill();
        return;
    }

    writer = createTakeWriter (out.get(), rate, channels);
    if (writer == nullptr)
    {
        takeFileBroke ("it could not be opened");
        currentTake->allowSpill();
        return;
    }
    takeStream = out.release();
    takeHeaderBytes = takeStream->getPosition();

    // What reaches the file for good may leave memory: the take reads it back.
    if (! currentTake->keepInFile (takeFile.getFullPathName().toStdString(), takeHeaderBytes))
        currentTake->allowSpill();
}

/* capture thread: after each flush */
void LoopbackRecorder::checkTakeFile()
{
    if (writer == nullptr)
        return;

    // A write the system refused shows in the stream's status; one it took
    // only in part (the disk filled up within it) shows in the file's size.
    const auto status = takeStream->getStatus();
    if (status.failed())
    {
        takeFileBroke (status.getErrorMessage());
        return;
    }
    const auto wanted = takeHeaderBytes + framesToFile * (int64_t) channels * 4;
    if (takeStream->getPosition() != wanted || takeFile.getSize() != wanted)
        takeFileBroke ({});
    else
        currentTake->setFramesInFile (framesToFile);
}

void LoopbackRecorder::takeFileBroke (const juce::String& why)
{
    if (writer != nullptr)
    {
        // The writer's own header counts what it was handed, not what reached
        // the disk: close it, then make the header say what the file holds.
        writer.reset();
        takeStream = nullptr;
        (void) finaliseTakeFile (takeFile, channels * 4); // a file that cannot be mended is still reported below
    }
    {
        const juce::ScopedLock sl (lock);
        takeFileProblem =
            why.isNotEmpty() ? why.toLowerCase().trimCharactersAtEnd (".") : juce::String ("is the disk full?");
    }
    takeFileFailed.store (true);
}

void LoopbackRecorder::closeTakeFile()
{
    if (writer == nullptr)
        return;
    // Completes the WAV file; the last of the audio is written only now.
    writer.reset();
    takeStream = nullptr;
    if (takeFile.getSize() != takeHeaderBytes + framesToFile * (int64_t) channels * 4)
    {
        (void) finaliseTakeFile (takeFile, channels * 4); // reported below whether or not it could be mended
        const juce::ScopedLock sl (lock);
        takeFileProblem = "is the disk full?";
        takeFileFailed.store (true);
        return;
    }
    currentTake->setFramesInFile (framesToFile);
}

namespace
{

bool writeAt (int fd, const uint8_t* data, size_t size, off_t at)
{
    return ::pwrite (fd, data, size, at) == (ssize_t) size;
}

} // namespace

int64_t LoopbackRecorder::finaliseTakeFile (const juce::File& file, int bytesPerFrame)
{
    if (bytesPerFrame <= 0)
        return -1;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;

    int64_t frames = -1;
    struct stat info
    {
    };
    uint8_t head[12] = {};
    if (::fstat (fd, &info) == 0 && ::pread (fd, head, 12, 0) == 12 && std::memcmp (head + 8, "WAVE", 4) == 0
        && (std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0))
    {
        // The chunks before the audio: ds64 (RF64) or the JUNK kept for it, fmt, data.
        const bool rf64 = std::memcmp (head, "RF64", 4) == 0;
        const int64_t size = (int64_t) info.st_size;
        int64_t at = 12, ds64 = -1, junk = -1, dataAt = -1;
        while (at + 8 <= size)
        {
            uint8_t chunk[8];
            if (::pread (fd, chunk, 8, (off_t) at) != 8)
                break;
            if (std::memcmp (chunk, "data", 4) == 0)
            {
                dataAt = at;
                break;
            }
            if (std::memcmp (chunk, "ds64", 4) == 0)
                ds64 = at;
            if (std::memcmp (chunk, "JUNK", 4) == 0 && littleEndian::read32 (chunk + 4) == 28)
                junk = at;
            at += 8 + (int64_t) littleEndian::read32 (chunk + 4);
        }

        if (dataAt >= 0)
        {
            const int64_t dataStart = dataAt + 8;
            frames = std::max<int64_t> (0, (size - dataStart) / bytesPerFrame);
            auto dataBytes = frames * bytesPerFrame;
            const bool big = dataStart + dataBytes - 8 > (int64_t) 0xffffffffLL;
            const int64_t sizeField = rf64 || ! big ? -1 : (ds64 >= 0 ? ds64 : junk);
            if (big && ! rf64 && sizeField < 0)
            {
                // No room for the large sizes: keep what a plain header can say.
                frames = ((int64_t) 0xffffffffLL + 8 - dataStart) / bytesPerFrame;
                dataBytes = frames * bytesPerFrame;
            }
            const auto riffSize = (uint64_t) (dataStart + dataBytes - 8);

            bool ok = ::ftruncate (fd, (off_t) (dataStart + dataBytes)) == 0;
            uint8_t field[4];
            if (rf64 || (big && sizeField >= 0))
            {
                // RF64: the sizes live in ds64, the 32-bit fields say "see there".
                uint8_t ds[36] = {};
                std::memcpy (ds, "ds64", 4);
                littleEndian::put32 (ds + 4, 28);
                littleEndian::put64 (ds + 8, riffSize);
                littleEndian::put64 (ds + 16, (uint64_t) dataBytes);
                littleEndian::put64 (ds + 24, (uint64_t) frames);
                const auto dsAt = rf64 ? ds64 : sizeField;
                ok = ok && dsAt >= 0 && writeAt (fd, ds, sizeof (ds), (off_t) dsAt);
                ok = ok && writeAt (fd, (const uint8_t*) "RF64", 4, 0);
                littleEndian::put32 (field, 0xffffffffu);
                ok = ok && writeAt (fd, field, 4, 4) && writeAt (fd, field, 4, (off_t) (dataAt + 4));
            }
            else
            {
                littleEndian::put32 (field, (uint32_t) riffSize);
                ok = ok && writeAt (fd, field, 4, 4);
                littleEndian::put32 (field, (uint32_t) dataBytes);
                ok = ok && writeAt (fd, field, 4, (off_t) (dataAt + 4));
            }
            if (! ok)
                frames = -1;
        }
    }
    ::close (fd);
    return frames;
}

std::unique_ptr<juce::AudioFormatWriter> LoopbackRecorder::createTakeWriter (juce::OutputStream* out, double rate,
                                                                             int channels)
{
    // The framework's WAV writer keeps room for the RF64 sizes in its header
    // and switches to them once the data passes 4 GiB.
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatWriter> (
        wav.createWriterFor (out, rate, (unsigned int) channels, 32, {}, 0));
}

/* RT context */
void LoopbackRecorder::flushIfDue() noexcept
{
    // Every 2 s of audio, and at least every 2 s of time while audio comes,
    // the header is rewritten and everything goes to the file: a take file
    // left by a crash holds all but its last seconds.
    if (writer == nullptr || unflushedFrames == 0)
        return;

    const auto nowMs = juce::Time::getMillisecondCounter();
    if ((double) unflushedFrames >= flushSeconds * rate || nowMs - lastFlushMs > (juce::uint32) (flushSeconds * 1000.0))
    {
        // The writer says a flush went well even when the audio before the
        // header did not all reach the disk: the file itself is checked.
        if (! writer->flush())
            takeFileBroke ({});
        else
            checkTakeFile();
        unflushedFrames = 0;
        lastFlushMs = nowMs;
    }
}

} // namespace lorikeet
