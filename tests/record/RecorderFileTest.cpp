// The take file, and what a capture that cannot start or breaks off says.

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "formats/SoundFileReaders.h"
#include "model/TakeStore.h"
#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"
#include "support/FileSizeLimit.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{
namespace
{

using ::test::readWav;

// A long recording does not live in memory: what is in the take file for
// good leaves memory and is read back from the file unchanged, while the
// recording goes on and after it.
TEST (RecorderTakeFile, WhatIsInTheFileLeavesMemoryAndReadsBackUnchanged)
{
    constexpr double rate = 48000.0;
    constexpr int packet = 4800;
    ::test::TempFolder folder;
    const auto file = folder["takes/Take 2024-05-01 11.00.00.wav"];
    file.getParentDirectory().createDirectory();

    const auto valueAt = [] (int channel, int64_t frame)
    { return (float) ((frame * 7919 + channel * 104729) % 65521 - 32760) / 32768.0f; };

    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    int64_t made = 0;
    const auto addPackets = [&] (int count)
    {
        for (int p = 0; p < count; ++p)
        {
            std::vector<float> interleaved (2 * packet);
            for (int i = 0; i < packet; ++i, ++made)
                for (int c = 0; c < 2; ++c)
                    interleaved[(size_t) (2 * i + c)] = valueAt (c, made);
            std::vector<uint8_t> bytes (interleaved.size() * sizeof (float));
            std::memcpy (bytes.data(), interleaved.data(), bytes.size());
            fake.packetBytes (std::move (bytes), packet, 0);
        }
    };
    addPackets (200); // 20 s
    fake.pausePoint();
    addPackets (50); // 5 s more

    TakeStore::Policy eager;
    eager.idleSeconds = 0.0;
    TakeStore::instance().setPolicy (eager);

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, file, false, {}), "");
    ASSERT_TRUE (fake.waitForPause());
    const auto take = recorder.take();

    const auto expectSignal = [&]
    {
        int64_t wrong = 0;
        for (int c = 0; c < 2; ++c)
        {
            const auto got = test::channelOf (*take, c);
            for (size_t i = 0; i < got.size(); ++i)
                wrong += got[i] != valueAt (c, (int64_t) i) ? 1 : 0;
        }
        EXPECT_EQ (wrong, 0);
    };

    // Mid-recording: all but the unflushed end is in the file and out of memory.
    TakeStore::instance().settle();
    EXPECT_GE (take->framesKept(), take->length() - (int64_t) (2 * rate) - Take::blockFrames);
    EXPECT_LE (take->blocksInMemory(), 2);
    expectSignal();

    fake.resume();
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();
    TakeStore::instance().settle();
    EXPECT_EQ (take->length(), made);
    EXPECT_LE (take->blocksInMemory(), 2);
    expectSignal();
    TakeStore::instance().setPolicy ({});
}

TEST (RecorderTakeFile, IsAValidFloatWavWhileRecordingAndTheTakeAfterwards)
{
    constexpr double rate = 8000.0;
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ::test::TempFolder folder;
        // The file it is given (made for it by the session) is written afresh.
        const auto file = folder["takes/Take 2024-05-01 10.00.00.wav"];
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("an empty file made for the take, or an older one of the same name");

        test::FakeCaptureSystem fake;
        fake.format = { CaptureFormat::SampleType::int16, channels, 0, rate };
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 1000 * channels; ++i)
        {
            const auto v = (int16_t) ((i * 37) % 20000 - 10000);
            bytes.push_back ((uint8_t) v);
            bytes.push_back ((uint8_t) ((uint16_t) v >> 8));
        }
        for (int p = 0; p < 40; ++p) // 5 s
            fake.packetBytes (bytes, 1000, 0);
        fake.pausePoint();
        for (int p = 0; p < 24; ++p) // 3 s more
            fake.packetBytes (bytes, 1000, 0);

        LoopbackRecorder recorder (fake);
        ASSERT_EQ (recorder.start ({}, file, false, {}), "");
        ASSERT_TRUE (fake.waitForPause());

        // Mid-recording: a complete WAV holding all but the last 2 s at most.
        const auto take = recorder.take();
        const auto midway = readWav (file);
        ASSERT_TRUE (midway.readable);
        EXPECT_TRUE (midway.floatSamples);
        EXPECT_EQ (midway.bits, 32u);
        EXPECT_EQ ((int) midway.channels, channels);
        EXPECT_EQ (midway.rate, rate);
        const auto onDisk = (int64_t) midway.channel (0).size();
        EXPECT_LE (onDisk, take->length());
        EXPECT_GE (onDisk, take->length() - (int64_t) (2 * rate));
        for (int ch = 0; ch < channels; ++ch)
        {
            auto inTake = test::channelOf (*take, ch);
            inTake.resize ((size_t) onDisk);
            EXPECT_EQ (midway.channel (ch), inTake);
        }

        fake.resume();
        ASSERT_TRUE (fake.waitForEnd());
        recorder.stop();

        const auto done = readWav (file);
        ASSERT_TRUE (done.readable);
        ASSERT_EQ (take->length(), 64000);
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (done.channel (ch), test::channelOf (*take, ch));
    }
}

//==============================================================================
/** What ffmpeg makes of a WAV file: the frames its header claims, and the
    frames it decodes from what the file really holds (first channel). */
struct Decoded
{
    int64_t claimed = -1;
    std::vector<float> left;
};

Decoded decodeWithFfmpeg (const juce::File& file, const juce::File& raw)
{
    Decoded d;
    const auto probed = ::test::probeFirstAudioStream (file);
    if (! probed.isVoid())
        d.claimed = (juce::int64) probed["duration_ts"];
    const auto r = ::test::run ({ "/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-map_channel",
                                  "0.0.0", "-f", "f32le", raw.getFullPathName() },
                                true);
    if (r.exitCode == 0)
        d.left = ::test::readFloats (raw);
    return d;
}

struct FullDiskCase
{
    const char* name;
    rlim_t limit;        // how far any file may grow
    bool noFolder;       // the take file's folder cannot be made
    const char* problem; // what the recorder says of the file (a write cut short gives no reason of its own)
};

class RecorderFullDisk : public testing::TestWithParam<FullDiskCase>
{
};

// The take keeps everything when its file stops growing; the file is left
// with a header that says what it holds, and the recorder says why.
TEST_P (RecorderFullDisk, TheTakeGoesOnInMemoryAndTheFileSaysWhatItHolds)
{
    const auto& c = GetParam();
    ASSERT_TRUE (::test::toolsInstalled ({ "/usr/bin/ffmpeg", "/usr/bin/ffprobe" }));
    constexpr double rate = 8000.0;
    ::test::TempFolder folder;
    folder["not a folder"].replaceWithText ("a file where the takes folder should be");
    const auto file = c.noFolder ? folder["not a folder/Take 1.wav"] : folder["Take 1.wav"];

    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.packets (40, 1000, [] (int ch, int64_t f) { return test::ramp (ch, f); }); // 5 s

    LoopbackRecorder recorder (fake);
    {
        ::test::FileSizeLimit full (c.limit);
        ASSERT_EQ (recorder.start ({}, file, false, {}), "");
        ASSERT_TRUE (fake.waitForEnd());
        recorder.stop();
    }

    const auto take = recorder.take();
    EXPECT_EQ (take->length(), 40000);
    const auto status = recorder.status();
    EXPECT_TRUE (status.takeFileFailed);
    EXPECT_EQ (status.takeFileProblem, c.problem);
    if (c.noFolder)
    {
        EXPECT_FALSE (file.exists());
        return;
    }

    // The header's sizes match the file, and the audio in it is the take's start.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_GE (bytes.getSize(), 12u);
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 4), (uint32_t) bytes.getSize() - 8);
    EXPECT_LE ((juce::int64) bytes.getSize(), (juce::int64) c.limit);

    const auto decoded = decodeWithFfmpeg (file, folder["left.raw"]);
    ASSERT_GT (decoded.left.size(), 0u);
    EXPECT_EQ (decoded.claimed, (int64_t) decoded.left.size());
    EXPECT_LT ((int64_t) decoded.left.size(), take->length());
    auto start = test::channelOf (*take, 0);
    start.resize (decoded.left.size());
    EXPECT_EQ (decoded.left, start);
}

INSTANTIATE_TEST_SUITE_P (Disks, RecorderFullDisk,
                          testing::Values (FullDiskCase { "full_after_a_second", 100000, false, "is the disk full?" },
                                           FullDiskCase { "full_after_the_header", 1000, false, "is the disk full?" },
                                           FullDiskCase { "no_folder", 100000, true, "not a directory" }),
                          [] (const testing::TestParamInfo<FullDiskCase>& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
struct StartCase
{
    const char* name;
    RecordSource::Kind kind;
    const char* displayName;
    const char* openError; // empty: opens
    int channels;          // 0: a format nobody can convert
    const char* message;   // empty: listens
    const char* sourceName;
};

class RecorderStart : public testing::TestWithParam<StartCase>
{
};

TEST_P (RecorderStart, SaysWhyItCannotListen)
{
    const auto& c = GetParam();
    test::FakeCaptureSystem fake;
    fake.format.numChannels = c.channels;
    fake.openError = c.openError;

    RecordSource source;
    source.kind = c.kind;
    source.exeName = "firefox";
    source.displayName = c.displayName;

    LoopbackRecorder recorder (fake);
    EXPECT_EQ (recorder.start (source, {}, false, {}), c.message);
    EXPECT_EQ (recorder.isCapturing(), juce::String (c.message).isEmpty());
    EXPECT_EQ (recorder.take() != nullptr, juce::String (c.message).isEmpty());
    if (juce::String (c.message).isEmpty())
    {
        EXPECT_EQ (recorder.sourceName(), c.sourceName);
    }
    recorder.stop();
}

INSTANTIATE_TEST_SUITE_P (
    Sources, RecorderStart,
    testing::Values (
        StartCase { "output_missing", RecordSource::Kind::output, "", "the output was not found", 2,
                    "Lorikeet can't listen to the output: the output was not found.", "" },
        StartCase { "everything_without_server", RecordSource::Kind::all, "", "the sound server is not running", 2,
                    "Lorikeet can't listen to what the computer plays: the sound server is not running.", "" },
        StartCase { "program_not_running", RecordSource::Kind::app, "Firefox", "Firefox is not running", 2,
                    "Lorikeet can't listen to Firefox: Firefox is not running.", "" },
        StartCase { "unknown_format", RecordSource::Kind::output, "", "", 0,
                    "Lorikeet can't listen to Speakers: its format is one Lorikeet does not know.", "" },
        StartCase { "output_listens", RecordSource::Kind::output, "", "", 2, "", "Speakers" },
        StartCase { "everything_listens", RecordSource::Kind::all, "", "", 2, "", "everything but Lorikeet" },
        StartCase { "program_listens", RecordSource::Kind::app, "Firefox", "", 2, "", "Firefox" }),
    [] (const testing::TestParamInfo<StartCase>& testInfo) { return std::string (testInfo.param.name); });

TEST (RecorderStart, ADeviceErrorStopsTheRecordingAndKeepsWhatCame)
{
    ::test::TempFolder folder;
    const auto file = folder["Take 5.wav"];
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, 1000.0 };
    fake.packets (10, 100, [] (int ch, int64_t f) { return test::ramp (ch, f); });
    fake.failWith ("the output was unplugged or changed");
    fake.packets (10, 100, [] (int, int64_t) { return 0.5f; });

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, file, false, {}), "");
    ASSERT_TRUE (test::waitUntilStopped (recorder));

    EXPECT_EQ (recorder.consumeStopReason(), "Recording stopped: the output was unplugged or changed.");
    EXPECT_EQ (recorder.consumeStopReason(), "");
    const auto take = recorder.take();
    ASSERT_EQ (take->length(), 1000);
    const auto inFile = readWav (file);
    ASSERT_TRUE (inFile.readable);
    EXPECT_EQ (inFile.channel (0), test::channelOf (*take, 0));

    // A new start forgets the old recording.
    fake.clearScript();
    EXPECT_EQ (recorder.start ({}, {}, false, {}), "");
    EXPECT_NE (recorder.take(), take);
    EXPECT_EQ (recorder.consumeStopReason(), "");
    recorder.stop();
}

//==============================================================================
/** The bytes of a file written near its start and near its end, laid down
    as a sparse file: a take file of many gigabytes costs a few megabytes. */
struct SparseBytes
{
    int64_t keepFrom = 0, end = 0;
    std::vector<std::pair<int64_t, std::vector<char>>> pieces;

    bool layDown (const juce::File& file) const
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        bool ok = ::ftruncate (fd, end) == 0;
        for (const auto& [at, bytes] : pieces) // in order: a rewritten header wins
            ok = ok && ::pwrite (fd, bytes.data(), bytes.size(), at) == (ssize_t) bytes.size();
        return ::close (fd) == 0 && ok;
    }
};

/** An output stream that keeps only what SparseBytes wants. */
class SparseStream final : public juce::OutputStream
{
public:
    explicit SparseStream (SparseBytes& b) : bytes (b) {}

    void flush() override {}
    bool setPosition (juce::int64 p) override
    {
        position = p;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t n) override
    {
        if (position < headBytes || position + (int64_t) n > bytes.keepFrom)
            bytes.pieces.push_back ({ position, std::vector<char> ((const char*) data, (const char*) data + n) });
        position += (int64_t) n;
        bytes.end = std::max (bytes.end, position);
        return true;
    }

private:
    static constexpr int64_t headBytes = 1 << 20;
    SparseBytes& bytes;
    int64_t position = 0;
};

// A take of more than 4 GiB (about 3.9 hours of stereo at 48 kHz) stays
// readable: the header turns into RF64 with 64-bit sizes.
TEST (RecorderTakeFile, PastFourGibibytesItIsStillReadableToTheLastFrame)
{
    constexpr int block = 65536;
    constexpr int64_t frames = (int64_t (1) << 29) + 4 * block; // 4 GiB + 2 MiB of stereo float
    auto value = [] (int ch, int64_t f) { return (float) ((f / 7) % 1000) / (ch == 0 ? 1000.0f : -2000.0f); };

    SparseBytes bytes;
    bytes.keepFrom = frames * 8 - (4 << 20);
    auto writer = LoopbackRecorder::createTakeWriter (new SparseStream (bytes), 48000.0, 2);
    ASSERT_NE (writer, nullptr);
    std::vector<float> left (block), right (block);
    const float* chans[] = { left.data(), right.data() };
    for (int64_t at = 0; at < frames; at += block)
    {
        if (at + block > frames - 4 * block) // only the end is kept
            for (int i = 0; i < block; ++i)
            {
                left[(size_t) i] = value (0, at + i);
                right[(size_t) i] = value (1, at + i);
            }
        ASSERT_TRUE (writer->writeFromFloatArrays (chans, 2, block));
        if (at % (int64_t (1) << 27) == 0)
            writer->flush(); // as while recording: the header is rewritten on the way
    }

    // Finished, and as left by a crash after the last header rewrite.
    ::test::TempFolder folder;
    const auto crashed = folder["crashed.wav"];
    writer->flush();
    ASSERT_TRUE (bytes.layDown (crashed));
    writer.reset();
    const auto finished = folder["finished.wav"];
    ASSERT_TRUE (bytes.layDown (finished));

    for (const auto& file : { crashed, finished })
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_GT (file.getSize(), int64_t (1) << 32);
        juce::AudioFormatManager formats;
        registerReaderSet (formats);
        auto reader = openSoundFile (formats, file);
        ASSERT_NE (reader, nullptr) << whyUnreadable (file);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->numChannels, 2u);
        juce::AudioBuffer<float> tail (2, 1000);
        ASSERT_TRUE (reader->read (&tail, 0, 1000, frames - 1000, true, true));
        for (int i = 0; i < 1000; i += 111)
        {
            EXPECT_EQ (tail.getSample (0, i), value (0, frames - 1000 + i));
            EXPECT_EQ (tail.getSample (1, i), value (1, frames - 1000 + i));
        }
    }

    // Cut short by a full disk in the middle of a frame: the header is made
    // to say what is left, in its 64-bit sizes.
    const auto cut = folder["cut short.wav"];
    ASSERT_TRUE (bytes.layDown (cut));
    ASSERT_EQ (::truncate (cut.getFullPathName().toRawUTF8(), (off_t) (cut.getSize() - 1000 * 8 - 3)), 0);
    const int64_t kept = frames - 1001;
    EXPECT_EQ (LoopbackRecorder::finaliseTakeFile (cut, 8), kept);
    EXPECT_EQ ((int64_t) (juce::int64)::test::probeFirstAudioStream (cut)["duration_ts"], kept);
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    auto reader = openSoundFile (formats, cut);
    ASSERT_NE (reader, nullptr) << whyUnreadable (cut);
    EXPECT_EQ ((int64_t) reader->lengthInSamples, kept);
    juce::AudioBuffer<float> tail (2, 10);
    ASSERT_TRUE (reader->read (&tail, 0, 10, kept - 10, true, true));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (tail.getSample (1, i), value (1, kept - 10 + i));
}

} // namespace
} // namespace lorikeet
