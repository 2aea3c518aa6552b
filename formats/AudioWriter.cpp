/*
 * Saves a mono or stereo source to an audio file and supplies the naming helpers around saving.
 * writeAudio checks the source, then hands MP3 and AAC to writeCompressed and every other format
 * to writeWithFramework. writeWithFramework picks a framework format, pulls the source in blocks,
 * adds optional dither for 16-bit output, reports progress, closes the writer, and accepts the
 * file only if the stream reached the disk and the file reads back whole; WAV files then get their
 * INFO tags. The other helpers build labels and extensions, pick encoder rates, rename without
 * replacing and create a unique new file.
 */
#include "formats/AudioWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/CheckedFileStream.h"
#include "formats/CompressedWriter.h"
#include "formats/SongTagWriters.h"

namespace lorikeet
{

const char* const cancelMessage = "Saving was cancelled.";
const char* const sourceReadMessage = "Part of the source could not be read - the file may be damaged.";

namespace
{
// Frames per block: both the size of the pull buffer and the second argument to the checked
// stream.
constexpr int blockFrames = 16384;
// A fixed seed gives the same dither, and so the same bytes, each time the same source is saved.
constexpr juce::int64 ditherSeed = 0x7A9E7A1C;

bool isSixteenBit (int format)
{
    return format == SaveOptions::wav16 || format == SaveOptions::flac16;
}

// Returns the index of the nearest listed rate; ties keep the lower one, e.g. 150 kbps gives index
// 5 (160).
int oggQualityIndex (int kbps)
{
    static const int rates[] = { 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500 };
    int best = 0;
    for (int i = 1; i < (int) std::size (rates); ++i)
        if (std::abs (rates[i] - kbps) < std::abs (rates[best] - kbps))
            best = i;
    return best;
}

/** After the writer closed: the file must read back with the frames and
    channels that were written. */
[[nodiscard]] bool readsBackWhole (juce::AudioFormat& kind, const juce::File& target, const WriteSource& source)
{
    auto in = target.createInputStream();
    if (in == nullptr)
        return false;
    // With the flag true, the reader frees the stream if opening fails and owns it otherwise.
    std::unique_ptr<juce::AudioFormatReader> reader (kind.createReaderFor (in.release(), true));
    return reader != nullptr && (int64_t) reader->lengthInSamples == source.length
           && (int) reader->numChannels == source.numChannels;
}

[[nodiscard]] juce::String writeWithFramework (const WriteSource& source, const juce::File& target,
                                               const SaveOptions& options, const WriteProgress& progress)
{
    const int format = options.format;
    auto stream = std::make_unique<CheckedFileStream> (target, blockFrames);
    const auto outcome = stream->outcome(); // the writer deletes the stream when it closes
    if (! stream->openedOk())
        return "The file could not be created there: " + target.getParentDirectory().getFullPathName();

    std::unique_ptr<juce::AudioFormat> kind;
    juce::StringPairArray metadata;
    juce::String noWriter;
    int bits = 24;
    int quality = 0;
    if (format == SaveOptions::ogg)
    {
        kind = std::make_unique<juce::OggVorbisAudioFormat>();
        noWriter = "An Ogg file could not be written at ";
        bits = 32;
        quality = oggQualityIndex (options.kbps);
        metadata = oggMetadataFor (options.tags);
    }
    else if (format == SaveOptions::flac16 || format == SaveOptions::flac24)
    {
        kind = std::make_unique<juce::FlacAudioFormat>();
        noWriter = "A FLAC file could not be written at ";
        bits = format == SaveOptions::flac16 ? 16 : 24;
        quality = 5;
    }
    else
    {
        kind = std::make_unique<juce::WavAudioFormat>();
        noWriter = "A WAV file could not be written at ";
        // wav16 gives 16, wav24 gives 24, and wavFloat or any other format gives 32.
        bits = format == SaveOptions::wav16 ? 16 : format == SaveOptions::wav24 ? 24 : 32;
        metadata = wavMetadataFor (options.tags);
    }

    std::unique_ptr<juce::AudioFormatWriter> writer (kind->createWriterFor (
        stream.get(), source.sampleRate, (unsigned int) source.numChannels, bits, metadata, quality));
    // Until the release below, the unique_ptr still owns the stream, so this early return frees
    // it.
    if (writer == nullptr)
        return noWriter + juce::String (juce::roundToInt (source.sampleRate)) + " Hz.";
    // Released only after the writer exists, so the stream is never deleted twice.
    stream.release(); // the writer owns it now

    // Sized for a full block; the last block uses only its first n frames.
    juce::AudioBuffer<float> buffer (source.numChannels, blockFrames);
    juce::Random random (ditherSeed);
    const bool dither = options.dither && isSixteenBit (format);

    for (int64_t start = 0; start < source.length; start += blockFrames)
    {
        const int n = (int) std::min<int64_t> (blockFrames, source.length - start);
        if (! source.pull (start, n, buffer.getArrayOfWritePointers()))
            return sourceReadMessage;
        if (dither)
            for (int c = 0; c < source.numChannels; ++c)
            {
                float* x = buffer.getWritePointer (c);
                for (int i = 0; i < n; ++i)
                    x[i] += (random.nextFloat() - random.nextFloat()) * (1.0f / 32768.0f);
            }
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return "Writing the file failed - is the disk full?";
        // The fraction done, e.g. 20000 frames report 0.8192 and then 1.0; a false return cancels
        // the save.
        if (progress && ! progress ((double) (start + n) / (double) source.length))
            return cancelMessage;
    }

    // Completing the file writes its header and last frames. Only a file that
    // every write reached in full (a short write is no error to the stream)
    // and that reads back whole counts as saved.
    writer.reset();
    if (! outcome->reachedDisk() || ! readsBackWhole (*kind, target, source))
        return "Writing the file failed - is the disk full?";

    // The framework's WAV writer knows only some INFO ids: write the whole
    // list (genre, comment and track included) when there are tags.
    if (kind->getFormatName() == juce::WavAudioFormat().getFormatName() && ! tagsAreEmpty (options.tags))
        if (auto error = writeWavInfo (target, options.tags); error.isNotEmpty())
            return error;
    return {};
}
} // namespace

juce::String writeAudio (const WriteSource& source, const juce::File& target, const SaveOptions& options,
                         const WriteProgress& progress)
{
    // These checks come before any file is opened.
    if (source.length <= 0)
        return "There is nothing to write: no audio.";
    if (source.numChannels != 1 && source.numChannels != 2)
        return "Only mono and stereo can be written.";
    if (options.format == SaveOptions::mp3 || options.format == SaveOptions::aac)
        return writeCompressed (source, target, options, progress);
    return writeWithFramework (source, target, options, progress);
}

juce::String formatLabel (const SaveOptions& options)
{
    switch (options.format)
    {
        case SaveOptions::wav16: return "WAV 16-bit";
        case SaveOptions::wav24: return "WAV 24-bit";
        case SaveOptions::wavFloat: return "WAV 32-bit float";
        case SaveOptions::mp3: return "MP3 " + juce::String (options.kbps) + " kbps";
        case SaveOptions::ogg: return "OGG " + juce::String (options.kbps) + " kbps";
        case SaveOptions::aac: return "AAC " + juce::String (options.kbps) + " kbps";
        case SaveOptions::flac16: return "FLAC 16-bit";
        case SaveOptions::flac24: return "FLAC 24-bit";
        default: return {};
    }
}

juce::String extensionFor (int format)
{
    switch (format)
    {
        case SaveOptions::mp3: return ".mp3";
        case SaveOptions::ogg: return ".ogg";
        case SaveOptions::aac: return ".m4a";
        case SaveOptions::flac16:
        case SaveOptions::flac24: return ".flac";
        default: return ".wav";
    }
}

// Lossless formats keep the rounded rate. MP3 also accepts 32000, and for other rates multiples of
// 11025 such as 22050 or 88200 go to 44100 and the rest, such as 96000, go to 48000.
int encodeRate (double sourceRate, int format)
{
    const int r = juce::roundToInt (sourceRate);
    if (format != SaveOptions::mp3 && format != SaveOptions::aac)
        return r;
    if (r == 44100 || r == 48000 || (r == 32000 && format == SaveOptions::mp3))
        return r;
    return r % 11025 == 0 ? 44100 : 48000;
}

juce::String kiloHertzText (double hz)
{
    // 44100 gives "44.10", trimmed to "44.1"; 48000 gives "48.00", trimmed to "48".
    auto text = juce::String (hz / 1000.0, 2);
    while (text.containsChar ('.') && (text.endsWithChar ('0') || text.endsWithChar ('.')))
        text = text.dropLastCharacters (1);
    return text + " kHz";
}

// Empty when the encoder keeps the source rate.
juce::String resampleNote (double sourceRate, int format)
{
    const int rate = encodeRate (sourceRate, format);
    if (rate == juce::roundToInt (sourceRate))
        return {};
    return "Resampled " + kiloHertzText (sourceRate) + " to " + kiloHertzText (rate) + " ("
           + (format == SaveOptions::aac ? "AAC takes 44.1 or 48 kHz" : "MP3 takes 32, 44.1 or 48 kHz") + ")";
}

// Returns empty on success, "exists" when the target name is taken, and a message for other
// errors.
juce::String renameNoReplace (const juce::File& from, const juce::File& to)
{
    const auto src = from.getFullPathName();
    const auto dst = to.getFullPathName();
    int result = -1;
#if defined(__linux__)
    result = ::renameat2 (AT_FDCWD, src.toRawUTF8(), AT_FDCWD, dst.toRawUTF8(), RENAME_NOREPLACE);
    // On Linux only EINVAL or ENOSYS fall through to the link path; on other systems that path
    // always runs.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
    {
        // A file system without the no-replace rename: link (which never
        // replaces) and then drop the old name.
        result = ::link (src.toRawUTF8(), dst.toRawUTF8());
        // The unlink result is not checked; if it fails, both names stay on the file.
        if (result == 0)
            ::unlink (src.toRawUTF8());
    }
    if (result == 0)
    {
        // Syncing the directory makes the new name itself durable.
        if (auto fd = ::open (to.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY); fd >= 0)
        {
            ::fsync (fd); // the new name reaches the disk with the file
            ::close (fd);
        }
        return {};
    }
    // errno still holds the error of the failed rename or link call.
    if (errno == EEXIST)
        return "exists";
    if (errno == EACCES || errno == EPERM)
        return "The system would not let Lorikeet name the file (access denied): " + dst;
    return "The file could not be given its name (error " + juce::String (errno) + "): " + dst;
}

// Tries the wanted name, then "name (2).ext" up to "name (9998).ext", and returns an empty File on
// any error other than EEXIST or once every name is taken.
juce::File createNewFile (const juce::File& wanted)
{
    auto file = wanted;
    for (int n = 2; n < 10000; ++n)
    {
        // O_EXCL makes the check and the creation one step, so two saves cannot claim the same
        // name; the mode is 0644 before the umask.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            return file;
        }
        if (errno != EEXIST)
            return {};
        file = wanted.getSiblingFile (wanted.getFileNameWithoutExtension() + " (" + juce::String (n) + ")"
                                      + wanted.getFileExtension());
    }
    return {};
}

} // namespace lorikeet
