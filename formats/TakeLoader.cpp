#include "formats/TakeLoader.h"

#include "formats/SoundFileReaders.h"

namespace lorikeet
{

TakeLoader::TakeLoader() : juce::Thread ("Lorikeet loader")
{
    registerReaderSet (formats);
}

TakeLoader::~TakeLoader()
{
    stopThread (5000);
}

juce::String TakeLoader::load (const juce::File& file)
{
    stopThread (5000);

    reader = openSoundFile (formats, file);
    if (reader == nullptr)
        return "Lorikeet can't read " + file.getFileName()
               + " - it opens WAV, MP3, FLAC, AIFF, Ogg, M4A / AAC and WMA files.";
    if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
    {
        reader = nullptr;
        return file.getFileName() + " holds no audio.";
    }

    auto fresh = std::make_shared<Take> (reader->sampleRate, (int) juce::jlimit (1u, 2u, reader->numChannels), 86400.0);
    if (fresh->capacity <= 0)
    {
        reader = nullptr;
        return file.getFileName() + " holds no audio.";
    }
    take = std::move (fresh);
    framesToRead = std::min (take->capacity, (int64_t) reader->lengthInSamples);

    {
        const juce::ScopedLock sl (errorLock);
        error = {};
    }
    if (! startThread())
        return "Lorikeet could not start reading " + file.getFileName() + ".";
    return {};
}

juce::String TakeLoader::consumeError()
{
    const juce::ScopedLock sl (errorLock);
    auto e = error;
    error = {};
    return e;
}

void TakeLoader::run()
{
    constexpr int blockFrames = 65536;
    // Two channels: a mono file is copied into both, a file with more keeps
    // its first two and nothing else is decoded into the buffer.
    juce::AudioBuffer<float> buffer (2, blockFrames);

    for (int64_t start = 0; start < framesToRead; start += blockFrames)
    {
        if (threadShouldExit())
            break;
        const int n = (int) std::min<int64_t> (blockFrames, framesToRead - start);
        if (! reader->read (&buffer, 0, n, start, true, true))
        {
            const juce::ScopedLock sl (errorLock);
            error = "Part of the file could not be read; Lorikeet kept what it could.";
            break;
        }
        const float* chans[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
        if (take->append (chans, n) < n)
            break;
    }
    reader = nullptr;
}

} // namespace lorikeet
