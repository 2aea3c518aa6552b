#pragma once

// WAV files in the tests: what the framework's reader makes of one, raw
// float files as sox and ffmpeg write them, and canonical 16-bit files made
// byte by byte (for headers the framework's writer would never write).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace test
{

/** A WAV file as the framework's reader sees it. */
struct WavFile
{
    bool readable = false;
    bool floatSamples = false;
    unsigned int bits = 0, channels = 0;
    double rate = 0.0;
    int64_t length = -1;            // frames the header gives; -1 when unreadable
    juce::AudioBuffer<float> audio; // every frame

    /** One channel's frames; empty when there is no such channel. */
    std::vector<float> channel (int ch) const
    {
        if (ch < 0 || ch >= audio.getNumChannels())
            return {};
        const float* p = audio.getReadPointer (ch);
        return std::vector<float> (p, p + audio.getNumSamples());
    }
};

inline WavFile readWav (const juce::File& file)
{
    WavFile w;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return w;
    w.readable = true;
    w.floatSamples = reader->usesFloatingPointData;
    w.bits = reader->bitsPerSample;
    w.channels = reader->numChannels;
    w.rate = reader->sampleRate;
    w.length = (int64_t) reader->lengthInSamples;
    w.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&w.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return w;
}

/** Every frame of a WAV file as floats (empty when it cannot be read). */
inline juce::AudioBuffer<float> readWavFile (const juce::File& f)
{
    return readWav (f).audio;
}

/** A file of raw 32-bit floats (native order), as written by sox, ffmpeg or
    a test; empty when it cannot be read. */
inline std::vector<float> readFloats (const juce::File& f)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData (data))
        return {};
    std::vector<float> v (data.getSize() / sizeof (float));
    std::memcpy (v.data(), data.getData(), v.size() * sizeof (float));
    return v;
}

/** A canonical 16-bit PCM WAV: the 44-byte header, claiming `claimedFrames`
    frames, then `dataBytes` zero bytes (which need not match the claim). */
inline juce::MemoryBlock pcm16Wav (uint32_t rate, uint16_t channels, uint32_t claimedFrames, size_t dataBytes)
{
    juce::MemoryOutputStream out;
    const uint32_t claimedBytes = claimedFrames * channels * 2u;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + claimedBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * channels * 2u));
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedBytes);
    out.writeRepeatedByte (0, dataBytes);
    return out.getMemoryBlock();
}

/** A whole 16-bit stereo WAV that holds no samples: an empty data chunk after
    a LIST chunk of `listBytes` filler, so the file is not small. */
inline juce::MemoryBlock emptyButWholeWav (uint32_t rate, int listBytes = 8000)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 24 + 8 + listBytes + 8);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("LIST", 4);
    out.writeInt (listBytes);
    out.writeRepeatedByte ('x', (size_t) listBytes);
    out.write ("data", 4);
    out.writeInt (0);
    return out.getMemoryBlock();
}

} // namespace test
