// Integer WAV samples narrower than their slots: 24 valid bits in 4-byte
// slots (placed at the top as the standard says, or in the low bytes as other
// writers do), 20 in 24 and 12 in 16, mono and stereo, plain PCM and
// WAVE_FORMAT_EXTENSIBLE. The sound is made by ffmpeg as packed 24-bit WAV and
// each slot layout is built from its bytes; the judge is ffmpeg's decode of
// that packed file, cut to the bits the header calls valid. (ffmpeg itself
// takes 24 bits in 4-byte slots for a float format of its own, so it cannot
// judge those files directly.)

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/SoundFileReaders.h"
#include "formats/TakeLoader.h"
#include "support/Tools.h"

using namespace lorikeet;

namespace
{

constexpr int rate = 48000;

/** A WAV file of one fmt chunk and one data chunk. `valid` > 0 makes it
    WAVE_FORMAT_EXTENSIBLE with that many valid bits. */
juce::MemoryBlock wavBytes (int channels, int bits, int valid, int blockAlign, const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream fmt;
    fmt.writeShort ((short) (valid > 0 ? 0xFFFE : 1));
    fmt.writeShort ((short) channels);
    fmt.writeInt (rate);
    fmt.writeInt (rate * blockAlign);
    fmt.writeShort ((short) blockAlign);
    fmt.writeShort ((short) bits);
    if (valid > 0)
    {
        fmt.writeShort (22);
        fmt.writeShort ((short) valid);
        fmt.writeInt (channels == 2 ? 3 : 4);
        const uint8_t pcm[16] = { 1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        fmt.write (pcm, 16);
    }
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 8 + fmt.getDataSize() + 8 + data.getSize()));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt ((int) fmt.getDataSize());
    out.write (fmt.getData(), fmt.getDataSize());
    out.write ("data", 4);
    out.writeInt ((int) data.getSize());
    out << data;
    return out.getMemoryBlock();
}

/** The body of a WAV's data chunk. */
juce::MemoryBlock dataChunk (const juce::MemoryBlock& wav)
{
    const auto* b = static_cast<const uint8_t*> (wav.getData());
    for (size_t at = 12; at + 8 <= wav.getSize();)
    {
        const uint32_t size = (uint32_t) b[at + 4] | ((uint32_t) b[at + 5] << 8) | ((uint32_t) b[at + 6] << 16)
                              | ((uint32_t) b[at + 7] << 24);
        if (std::memcmp (b + at, "data", 4) == 0)
            return { b + at + 8, std::min<size_t> (size, wav.getSize() - at - 8) };
        at += 8 + size + (size & 1);
    }
    return {};
}

/** How a test file keeps each packed 24-bit sample (3 bytes, low first). */
enum class Slot
{
    packed,      // 3 bytes
    lowZero,     // 4 bytes: the sample, then a zero byte
    lowSign,     // 4 bytes: the sample, then its sign
    top,         // 4 bytes: a zero byte, then the sample
    top20In24,   // 3 bytes: the sample's top 20 bits, the low 4 cleared
    top12In16,   // 2 bytes: the sample's top 16 bits, the low 4 cleared
    lowTop20In4, // 4 bytes: the 3 bytes of top20In24, then a zero byte
    scaledFloat  // 4 bytes: the sample's value as a float ("24.0 float")
};

juce::MemoryBlock slotted (const juce::MemoryBlock& packed, Slot slot)
{
    juce::MemoryOutputStream out;
    const auto* p = static_cast<const uint8_t*> (packed.getData());
    for (size_t i = 0; i + 3 <= packed.getSize(); i += 3)
    {
        const uint8_t a = p[i], b = p[i + 1], c = p[i + 2];
        const uint8_t sign = (c & 0x80) != 0 ? 0xFF : 0x00;
        auto put = [&out] (std::initializer_list<uint8_t> bytes)
        {
            for (auto x : bytes)
                out.writeByte ((char) x);
        };
        switch (slot)
        {
            case Slot::packed: put ({ a, b, c }); break;
            case Slot::lowZero: put ({ a, b, c, 0 }); break;
            case Slot::lowSign: put ({ a, b, c, sign }); break;
            case Slot::top: put ({ 0, a, b, c }); break;
            case Slot::top20In24: put ({ (uint8_t) (a & 0xF0), b, c }); break;
            case Slot::top12In16: put ({ (uint8_t) (b & 0xF0), c }); break;
            case Slot::lowTop20In4: put ({ (uint8_t) (a & 0xF0), b, c, 0 }); break;
            case Slot::scaledFloat:
            {
                const auto value =
                    (float) ((int32_t) ((uint32_t) a << 8 | (uint32_t) b << 16 | (uint32_t) c << 24) >> 8);
                out.writeFloat (value);
                break;
            }
        }
    }
    return out.getMemoryBlock();
}

/** Every sample the reader set reads from the file, as left-justified ints,
    interleaved; empty when it does not open. */
std::vector<int> readInts (const juce::File& file, int& channels, int* bits = nullptr)
{
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    auto reader = openSoundFile (formats, file);
    if (reader == nullptr || reader->usesFloatingPointData)
        return {};
    channels = (int) reader->numChannels;
    if (bits != nullptr)
        *bits = (int) reader->bitsPerSample;
    const int frames = (int) reader->lengthInSamples;
    std::vector<std::vector<int>> planes ((size_t) channels, std::vector<int> ((size_t) frames));
    std::vector<int*> pointers;
    for (auto& plane : planes)
        pointers.push_back (plane.data());
    if (! reader->read (pointers.data(), channels, 0, frames, false))
        return {};
    std::vector<int> out;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out.push_back (planes[(size_t) c][(size_t) f]);
    return out;
}

/** Every sample the reader set reads from the file as floats, interleaved. */
std::vector<float> readFloatSamples (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    auto reader = openSoundFile (formats, file);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return {};
    std::vector<float> out;
    for (int f = 0; f < buffer.getNumSamples(); ++f)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            out.push_back (buffer.getSample (c, f));
    return out;
}

/** ffmpeg's decode of a file as interleaved floats. */
std::vector<float> ffmpegFloats (const juce::File& file, const juce::File& raw)
{
    if (test::run ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", "-c:a", "pcm_f32le",
                     raw.getFullPathName() })
            .exitCode
        != 0)
        return {};
    const auto bytes = test::fileBytes (raw);
    std::vector<float> v (bytes.getSize() / 4);
    std::memcpy (v.data(), bytes.getData(), v.size() * 4);
    return v;
}

/** ffmpeg's decode of a file as interleaved left-justified 32-bit ints. */
std::vector<int> ffmpegInts (const juce::File& file, const juce::File& raw)
{
    if (test::run ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "s32le", "-c:a", "pcm_s32le",
                     raw.getFullPathName() })
            .exitCode
        != 0)
        return {};
    const auto bytes = test::fileBytes (raw);
    std::vector<int> v (bytes.getSize() / 4);
    std::memcpy (v.data(), bytes.getData(), v.size() * 4);
    return v;
}

TEST (PcmSlots, ValidBitsAreReadWhereverTheWriterPutThemInTheirSlots)
{
    if (! test::toolsInstalled ({ "/usr/bin/ffmpeg" }))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup --tests)";
    test::TempFolder temp;

    struct Case
    {
        const char* name;
        Slot slot;
        int bits, valid, slotBytes; // valid 0: plain WAVE_FORMAT_PCM
        int judgedBits;             // the bits of ffmpeg's decode that must match
    };
    const Case cases[] = {
        { "24 in 4-byte slots, zero above", Slot::lowZero, 24, 0, 4, 24 },
        { "24 in 4-byte slots, sign above", Slot::lowSign, 24, 0, 4, 24 },
        { "24 in 4-byte slots, placed at the top", Slot::top, 24, 0, 4, 24 },
        { "extensible 24 of 24 in 4-byte slots", Slot::lowZero, 24, 24, 4, 24 },
        { "extensible 24 of 32, at the top", Slot::top, 32, 24, 4, 24 },
        { "extensible 24 of 32, in the low bytes", Slot::lowZero, 32, 24, 4, 24 },
        { "extensible 20 of 24", Slot::top20In24, 24, 20, 3, 20 },
        { "extensible 20 of 24 in 4-byte slots", Slot::lowTop20In4, 24, 20, 4, 20 },
        { "20 bits in 3 bytes", Slot::top20In24, 20, 0, 3, 20 },
        { "extensible 12 of 16", Slot::top12In16, 16, 12, 2, 12 },
        { "12 bits in 2 bytes", Slot::top12In16, 12, 0, 2, 12 },
    };

    for (const int channels : { 1, 2 })
    {
        // Loud and quiet, positive and negative, different on each side.
        const auto source = temp["source" + juce::String (channels) + ".wav"];
        const juce::String expr = channels == 1 ? "0.9*sin(2*PI*440*t)*(1-t)"
                                                : "0.9*sin(2*PI*440*t)*(1-t)|0.4*sin(2*PI*1031*t)+0.001*sin(2*PI*50*t)";
        ASSERT_EQ (test::run ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "aevalsrc=" + expr + ":s=48000:d=0.5", "-c:a", "pcm_s24le", source.getFullPathName() })
                       .exitCode,
                   0);
        const auto judged = ffmpegInts (source, temp["source.raw"]);
        ASSERT_EQ (judged.size(), (size_t) (24000 * channels));
        const auto packed = dataChunk (test::fileBytes (source));
        ASSERT_EQ (packed.getSize(), judged.size() * 3);

        int readChannels = 0;
        ASSERT_EQ (readInts (source, readChannels), judged) << "the packed file itself";

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (channels) + " channel(s)");
            const auto file = temp["slots.wav"];
            const auto bytes = wavBytes (channels, c.bits, c.valid, c.slotBytes * channels, slotted (packed, c.slot));
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            int bits = 0;
            const auto got = readInts (file, readChannels, &bits);
            ASSERT_EQ (got.size(), judged.size());
            EXPECT_EQ (readChannels, channels);
            EXPECT_EQ (bits, c.judgedBits); // what the file is described as
            const auto keep = (int) (~0u << (32 - c.judgedBits));
            size_t wrong = 0, firstWrong = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != (judged[i] & keep) && wrong++ == 0)
                    firstWrong = i;
            EXPECT_EQ (wrong, 0u) << "first at sample " << firstWrong << ": " << got[firstWrong] << " for "
                                  << (judged[firstWrong] & keep);
        }

        // The same header over floats scaled to +-2^23: ffmpeg reads these as
        // such, and so judges them directly; each is the 24-bit sample / 2^23.
        {
            SCOPED_TRACE ("24.0 floats in 4-byte slots, " + juce::String (channels) + " channel(s)");
            const auto file = temp["floats.wav"];
            const auto bytes = wavBytes (channels, 24, 0, 4 * channels, slotted (packed, Slot::scaledFloat));
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            const auto got = readFloatSamples (file);
            ASSERT_EQ (got, ffmpegFloats (file, temp["floats.raw"]));
            ASSERT_EQ (got.size(), judged.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ (got[i], (float) (judged[i] / 256) / 8388608.0f) << i;
        }
    }
}

TEST (PcmSlots, SlotsThatCannotHoldTheirSamplesAreRefusedWithTheReason)
{
    test::TempFolder temp;
    const juce::MemoryBlock data (4800, true);
    struct Case
    {
        const char* name;
        int bits, valid, blockAlign;
        const char* why;
    };
    const Case cases[] = {
        { "short.wav", 24, 24, 4, "The WAV file's header gives each 24-bit sample only 2 bytes - it may be damaged." },
        { "plain-short.wav", 24, 0, 2,
          "The WAV file's header gives each 24-bit sample only 1 byte - it may be damaged." },
        { "more-valid.wav", 16, 24, 4,
          "The WAV file's header says 24 bits of each 16-bit sample count - it may be damaged." },
        { "wide.wav", 32, 24, 16,
          "Lorikeet reads WAV samples of up to 32 bits; this file keeps each 32-bit sample in 8 bytes." },
        { "byte-in-two.wav", 8, 0, 4, "Lorikeet can't read this WAV file: it keeps each 8-bit sample in 2 bytes." },
    };
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp[c.name];
        const auto bytes = wavBytes (2, c.bits, c.valid, c.blockAlign, data);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (openSoundFile (formats, file), nullptr);
        EXPECT_EQ (whyUnreadable (file), c.why);
        TakeLoader loader;
        EXPECT_EQ (loader.load (file), juce::String (c.name) + ": " + c.why);
    }
}

} // namespace
