// Takes that a recording left unfinished: which ones are found, and how
// their headers are made to say what the files hold without losing a sample.

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include "record/LoopbackRecorder.h"
#include "record/TakeRecovery.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{
namespace
{

// Every take in these tests has 9600 frames; in stereo 32-bit float that is 9600 * 8 = 76800 bytes
// of data.
constexpr int takeFrames = 9600;

// Gives a fixed, easily checked sample per frame and channel. The modulo keeps values from 0 to
// 2000, so after subtracting 1000 and dividing by 1024 every sample lies within about ±0.977. For
// example, channel 1, frame 0 gives (17 - 1000) / 1024.
float sampleAt (int channel, int frame)
{
    return (float) ((frame * 31 + channel * 17) % 2001 - 1000) / 1024.0f;
}

/** A stereo float take as the recorder writes it, finished cleanly. */
juce::MemoryBlock cleanTake()
{
    // The stream is handed to the writer, so the bytes are copied inside the block after the
    // flush, while the writer still exists.
    auto* stream = new juce::MemoryOutputStream();
    juce::MemoryBlock bytes;
    {
        auto writer = LoopbackRecorder::createTakeWriter (stream, 48000.0, 2);
        juce::AudioBuffer<float> audio (2, takeFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < takeFrames; ++i)
                audio.setSample (c, i, sampleAt (c, i));
        writer->writeFromAudioSampleBuffer (audio, 0, takeFrames);
        writer->flush();
        bytes = stream->getMemoryBlock();
    }
    return bytes;
}

/** Where a chunk starts in a RIFF/RF64 file, -1 when it has none. */
int64_t chunkAt (const juce::MemoryBlock& file, const char* id)
{
    const auto* p = static_cast<const uint8_t*> (file.getData());
    // Offset 12 skips the 4-byte form id, the 4-byte size and the 4-byte form type. Each chunk
    // then takes 8 header bytes plus its size, plus one pad byte when the size is odd.
    for (size_t at = 12; at + 8 <= file.getSize();)
    {
        if (std::memcmp (p + at, id, 4) == 0)
            return (int64_t) at;
        uint32_t size = 0;
        std::memcpy (&size, p + at + 4, 4);
        at += 8 + size + (size & 1);
    }
    return -1;
}

void putLE32 (juce::MemoryBlock& file, int64_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[(int) at + i] = (char) (value >> (8 * i));
}

uint64_t readLE64 (const juce::MemoryBlock& file, int64_t at)
{
    uint64_t v = 0;
    std::memcpy (&v, static_cast<const char*> (file.getData()) + at, 8);
    return v;
}

void putLE64 (juce::MemoryBlock& file, int64_t at, uint64_t value)
{
    // The low 32 bits go first, then the high 32 bits, which together form one little-endian
    // 64-bit field.
    putLE32 (file, at, (uint32_t) value);
    putLE32 (file, at + 4, (uint32_t) (value >> 32));
}

/** The same take as an RF64 file, the 32-bit fields saying "see ds64" and
    the ds64 sizes 0 unless `sizesWritten`. */
juce::MemoryBlock rf64 (const juce::MemoryBlock& clean, bool sizesWritten)
{
    juce::MemoryBlock file (clean);
    // The JUNK chunk is the room the header keeps for ds64. Its size is read before its id is
    // overwritten.
    const auto junk = chunkAt (file, "JUNK");
    uint32_t junkSize = 0;
    std::memcpy (&junkSize, file.begin() + junk + 4, 4);
    std::memcpy (file.begin(), "RF64", 4);
    std::memcpy (file.begin() + junk, "ds64", 4);
    // A ds64 body of 28 bytes holds an 8-byte RIFF size, an 8-byte data size, an 8-byte sample
    // count and a 4-byte table count. All of these are zeroed below.
    putLE32 (file, junk + 4, 28);
    for (int i = 8; i < 36; ++i)
        file[(int) junk + i] = 0;
    // The old chunk spanned junkSize + 8 bytes. ds64 uses 36 of them, so a filler header at +36
    // with size junkSize - 36 fills the rest exactly. When junkSize is 28, ds64 fills it all.
    if (junkSize > 28)
    {
        // The rest of the room stays filler.
        std::memcpy (file.begin() + junk + 36, "JUNK", 4);
        putLE32 (file, junk + 40, junkSize - 36);
    }
    // 0xffffffff in the 32-bit RIFF and data sizes tells a reader to take the sizes from ds64.
    putLE32 (file, 4, 0xffffffffu);
    putLE32 (file, chunkAt (file, "data") + 4, 0xffffffffu);
    if (sizesWritten)
    {
        // The RIFF size is the whole file minus its 8-byte header. The data size is everything
        // after the data chunk's header. The sample count stays 0.
        putLE64 (file, junk + 8, file.getSize() - 8);
        putLE64 (file, junk + 16, file.getSize() - (size_t) chunkAt (file, "data") - 8);
    }
    return file;
}

TEST (TakeRepair, TheSizesComeFromTheFileAndNoSampleChanges)
{
    const auto clean = cleanTake();
    const auto dataSizeAt = chunkAt (clean, "data") + 4;
    // Overwrites both 32-bit sizes and appends 0x7f bytes. With 5 extra bytes, less than one
    // 8-byte frame, the frame count must still come out as 9600.
    const auto withSizes = [&] (uint32_t riff, uint32_t data, int extraBytes)
    {
        juce::MemoryBlock file (clean);
        putLE32 (file, 4, riff);
        putLE32 (file, dataSizeAt, data);
        for (int i = 0; i < extraBytes; ++i)
            file.append ("\x7f", 1);
        return file;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        TakeRecovery::Repair expected;
        int64_t frames; // what the header says afterwards
    };
    const Case cases[] = {
        { "WAV whose sizes were never written", withSizes (0, 0, 0), TakeRecovery::Repair::repaired, takeFrames },
        { "WAV whose header lags its data", withSizes (1000, 4000, 0), TakeRecovery::Repair::repaired, takeFrames },
        { "WAV ending in a partial frame", withSizes (0, 0, 5), TakeRecovery::Repair::repaired, takeFrames },
        { "RF64 with placeholder sizes", rf64 (clean, false), TakeRecovery::Repair::repaired, takeFrames },
        { "RF64 already whole", rf64 (clean, true), TakeRecovery::Repair::whole, takeFrames },
        { "WAV already whole", clean, TakeRecovery::Repair::whole, takeFrames },
        { "RF64 ending in a partial frame",
          [&]
          {
              auto f = rf64 (clean, false);
              f.append ("abc", 3);
              return f;
          }(),
          TakeRecovery::Repair::repaired, takeFrames },
    };

    ::test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same name is reused for every case; replaceWithData overwrites the previous case's
        // file.
        const auto file = folder["Take 2026-01-01 10.00.00.wav"];
        ASSERT_TRUE (file.replaceWithData (c.file.getData(), c.file.getSize()));

        int64_t frames = -1;
        EXPECT_EQ (TakeRecovery::repairHeader (file, &frames), c.expected);
        EXPECT_EQ (frames, c.frames);

        // Only the header's sizes may differ: the length and every byte from the data on are the same.
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        // The repair never truncates, so trailing partial-frame bytes stay in place; only the
        // header fields may change.
        ASSERT_EQ (after.getSize(), c.file.getSize());
        const auto dataStart = (size_t) chunkAt (after, "data") + 8;
        EXPECT_EQ (std::memcmp (after.begin() + dataStart, c.file.begin() + dataStart, after.getSize() - dataStart), 0);
        if (c.expected == TakeRecovery::Repair::whole)
        {
            EXPECT_EQ (after, c.file);
        }

        const auto wav = ::test::readWav (file);
        ASSERT_TRUE (wav.readable);
        EXPECT_EQ (wav.length, c.frames);
        if (std::memcmp (after.getData(), "RF64", 4) == 0)
        {
            const auto ds = chunkAt (after, "ds64");
            // ds64 must now count whole frames only: the RIFF size is dataStart + 76800 - 8 and
            // the data size is 76800, excluding any trailing partial bytes.
            EXPECT_EQ (readLE64 (after, ds + 8), dataStart + (uint64_t) c.frames * 8 - 8);
            EXPECT_EQ (readLE64 (after, ds + 16), (uint64_t) c.frames * 8);
        }
        // Every 997th frame is checked on both channels to show the samples read back unchanged.
        for (int i = 0; i < (int) wav.length; i += 997)
        {
            EXPECT_EQ (wav.audio.getSample (0, i), sampleAt (0, i));
            EXPECT_EQ (wav.audio.getSample (1, i), sampleAt (1, i));
        }

        // A second repair finds nothing to do.
        EXPECT_EQ (TakeRecovery::repairHeader (file), TakeRecovery::Repair::whole);
    }
}

TEST (TakeRepair, WhatIsNotATakeIsLeftAlone)
{
    ::test::TempFolder folder;
    const auto notes = folder["Take 2026-01-01 10.00.00.wav"];
    // The text has a RIFF id and a WAVE form type but no chunks behind them. It must fail without
    // the file being rewritten, as must a path that does not exist.
    ASSERT_TRUE (notes.replaceWithText ("RIFF....WAVE but nothing more"));
    const auto before = notes.loadFileAsString();
    EXPECT_EQ (TakeRecovery::repairHeader (notes), TakeRecovery::Repair::failed);
    EXPECT_EQ (notes.loadFileAsString(), before);
    EXPECT_EQ (TakeRecovery::repairHeader (folder["missing.wav"]), TakeRecovery::Repair::failed);
}

// A plain WAV that grew past 4 GiB without its header catching up turns into
// RF64 in the room its header kept for that (the file is sparse: no 4 GiB written).
TEST (TakeRepair, APlainTakePastFourGibibytesBecomesRf64)
{
    ::test::TempFolder folder;
    const auto file = folder["Take 2026-01-01 10.00.00.wav"];
    auto bytes = cleanTake();
    putLE32 (bytes, 4, 0);
    putLE32 (bytes, chunkAt (bytes, "data") + 4, 0);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const int64_t dataStart = chunkAt (bytes, "data") + 8;
    // 2^29 stereo float frames are 2^32 bytes, so 1234 more frames push the data size past what a
    // 32-bit field holds. The extra 3 bytes are a partial frame.
    const int64_t frames = (int64_t (1) << 29) + 1234; // past 4 GiB of stereo float
    // Truncating to a larger length extends the file with zeros instead of writing them. The first
    // 9600 frames keep the clean take's samples.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (dataStart + frames * 8 + 3)), 0);

    int64_t held = 0;
    EXPECT_EQ (TakeRecovery::repairHeader (file, &held), TakeRecovery::Repair::repaired);
    EXPECT_EQ (held, frames);
    // The repair only rewrites the header; the file's length, including the 3 trailing bytes, is
    // unchanged.
    EXPECT_EQ (file.getSize(), dataStart + frames * 8 + 3);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The reader must see the full 64-bit frame count that the repair wrote.
    EXPECT_EQ ((int64_t) reader->lengthInSamples, frames);
    juce::AudioBuffer<float> head (2, 100);
    ASSERT_TRUE (reader->read (&head, 0, 100, 0, true, true));
    EXPECT_EQ (head.getSample (1, 99), sampleAt (1, 99));
}

TEST (UnfinishedTakes, OnlyTakesWhoseRecordingEndedWithoutAStopAreFound)
{
    ::test::TempFolder folder;
    // Makes a take file dated ageSeconds into the past. When marker is given, it also writes a
    // marker file beside the take with that text; nullptr leaves the take without a marker.
    const auto take = [&] (const char* name, const char* marker, int ageSeconds)
    {
        const auto file = folder[name];
        EXPECT_TRUE (file.replaceWithText ("take"));
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (ageSeconds));
        if (marker != nullptr)
        {
            EXPECT_TRUE (TakeRecovery::markerFor (file).replaceWithText (marker));
        }
        return file;
    };
    // Ids no running process has.
    const auto older = take ("Take 2026-01-01 09.00.00.wav", "999999999 12345", 600);
    // An empty marker still marks the take as unfinished.
    const auto newer = take ("Take 2026-01-01 10.00.00.wav", "", 60);
    take ("Take 2026-01-01 11.00.00.wav", nullptr, 30); // stopped cleanly
    const auto running = folder["Take 2026-01-01 12.00.00.wav"];
    ASSERT_TRUE (running.replaceWithText ("take"));
    // A marker written by this running process must not be reported, and its marker must survive
    // the scan.
    ASSERT_TRUE (TakeRecovery::markRecording (running)); // this process records it still
    // This marker has no take beside it; the scan is expected to delete it.
    const auto gone = TakeRecovery::markerFor (folder["Take 2026-01-01 08.00.00.wav"]);
    ASSERT_TRUE (gone.replaceWithText ("999999999 1"));

    const auto found = TakeRecovery::unfinishedTakes (folder.dir);
    ASSERT_EQ (found.size(), 2);
    // The take modified 60 s ago comes before the one modified 600 s ago, the reverse of their
    // names' order.
    EXPECT_EQ (found[0], newer);
    EXPECT_EQ (found[1], older);
    EXPECT_FALSE (gone.exists()); // a marker without its take goes
    EXPECT_TRUE (TakeRecovery::markerFor (running).existsAsFile());

    // A clean stop takes the marker away.
    TakeRecovery::markStopped (newer);
    TakeRecovery::markStopped (running);
    EXPECT_FALSE (TakeRecovery::markerFor (running).exists());
    EXPECT_EQ (TakeRecovery::unfinishedTakes (folder.dir), juce::Array<juce::File> { older });
    // A folder that does not exist yields an empty list, not an error.
    EXPECT_TRUE (TakeRecovery::unfinishedTakes (folder["no such folder"]).isEmpty());
}

} // namespace
} // namespace lorikeet
