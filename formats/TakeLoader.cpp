/*
 * Runs a sound file load in two halves. On the message thread, load opens the file through the
 * shared reader set, measures what it really holds and refuses files with no audio or too little
 * free memory. It then sets up a mono or stereo take. On the loader thread, run reads blocks of
 * 65536 frames into that take, mixing channels beyond two down to stereo, silencing non-finite
 * floats and stopping where the stream is cut off. The two halves share reader, take,
 * framesToRead, mixing and mix, which load writes only after stopping any earlier run. Messages
 * pass back through error, guarded by errorLock and cleared by consumeError.
 */
#include "formats/TakeLoader.h"

#include <cmath>
#include <vector>

#include "formats/FlacFileReader.h"
#include "formats/PcmFileReader.h"
#include "formats/ReadDamage.h"
#include "formats/SoundFileReaders.h"
#include "platform/system/SystemMemory.h"
#include "settings/Formatting.h"

namespace lorikeet
{

namespace
{
// Frames per read on the loader thread; both work buffers in run are sized to it.
constexpr int blockFrames = 65536;

const char* const partLostMessage = "Part of the file could not be read; Lorikeet kept what it could.";
const char* const signatureMessage =
    "The file is damaged: its audio does not match the signature it was saved with. Lorikeet kept it as it reads.";

juce::String keptText (const Take& take)
{
    // The kept length in seconds, formatted as tape time; for example, 441000 frames at 44100 Hz
    // gives 10 s.
    return formatTapeTime ((double) take.length() / take.sampleRate, true);
}

/** Replaces every sample that is not a finite number with silence; whether
    there was one. */
bool silenceNonFinite (juce::AudioBuffer<float>& buffer, int frames)
{
    bool found = false;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        // Only the first frames entries of each channel are checked; anything past them is left as
        // it is.
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                found = true;
            }
    }
    return found;
}
} // namespace

// The memory probe starts as the system's free-memory reading; setMemoryProbe can replace it.
TakeLoader::TakeLoader() : juce::Thread ("Lorikeet loader"), memoryProbe (availableMemoryBytes)
{
    registerReaderSet (formats);
}

TakeLoader::~TakeLoader()
{
    // Stops the loader thread before the reader and the take it works on are destroyed.
    stopThread (5000);
}

bool TakeLoader::memoryIsLow() const
{
    const auto free = memoryProbe ? memoryProbe() : int64_t (-1);
    // An unknown reading (-1) never counts as low.
    return free >= 0 && free < lowMemoryBytes;
}

juce::String TakeLoader::load (const juce::File& file)
{
    // Stops any running load first, so run no longer reads the fields this call rewrites.
    stopThread (5000);

    const auto name = file.getFileName();
    reader = openSoundFile (formats, file);
    if (reader == nullptr)
    {
        // Reasons are tried from most to least specific: an impossible PCM layout, a file that
        // holds no sound, a header a reader refused, and then the general list of formats.
        if (const auto refused = uncompressedRefusal (file); refused.isNotEmpty())
            return name + ": " + refused;
        if (const auto what = whatHoldsNoSound (file); what.isNotEmpty())
            return name + " " + what + ".";
        if (whyUnreadable (file) == juce::String (damagedHeaderMessage))
            return "Lorikeet can't read " + name + ": its header doesn't make sense - it may be damaged.";
        return "Lorikeet can't read " + name + " - it opens WAV, MP3, FLAC, AIFF, Ogg, M4A / AAC and WMA files.";
    }
    // A reader that opens but states no length or rate is treated as holding no audio.
    if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
    {
        reader = nullptr;
        return name + " holds no audio.";
    }

    // What the file really holds, whatever its header says (a header that
    // promises hours of a few kilobytes asks for no memory). A cut FLAC is
    // only found by decoding up to its end, which the thread does.
    int64_t frames = reader->lengthInSamples;
    // A FLAC reader keeps its header length here; run trims the take where decoding finds the
    // stream really ends.
    if (dynamic_cast<FlacFileReader*> (reader.get()) == nullptr)
        frames = realLength (*reader);
    if (frames <= 0)
    {
        reader = nullptr;
        return name + " has no audio Lorikeet can read - it may be cut off or damaged.";
    }

    // A mono file stays mono; any other channel count becomes a stereo take, and run mixes
    // channels beyond two down to it.
    const int channels = reader->numChannels == 1 ? 1 : 2;
    auto fresh = std::make_shared<Take> (reader->sampleRate, channels, 86400.0);
    fresh->allowSpill();
    // A take whose capacity came out zero or less cannot hold anything, so the load is refused.
    if (fresh->capacity <= 0)
    {
        reader = nullptr;
        return name + " holds no audio.";
    }
    // Frames beyond the take's capacity are never read.
    const auto wanted = std::min (fresh->capacity, frames);

    // The take's memory is taken as it loads: a file that would leave the
    // computer short is refused before it starts.
    const auto free = memoryProbe ? memoryProbe() : int64_t (-1);
    // Float samples for the take's channels; for example, 10,000,000 stereo frames need 80,000,000
    // bytes, reported as (needed >> 20) + 1 = 77 MB.
    const auto needed = wanted * channels * (int64_t) sizeof (float);
    // The load must leave lowMemoryBytes (256 MiB) free after taking what it needs; an unknown
    // reading lets it go ahead.
    if (free >= 0 && free - needed < lowMemoryBytes)
    {
        reader = nullptr;
        return "There is not enough free memory to load " + name + " (it needs about "
               + juce::String ((needed >> 20) + 1) + " MB).";
    }

    take = std::move (fresh);
    framesToRead = wanted;
    fileName = name;
    // Mixing depends on the file's own channel count, because a take never has more than two
    // channels.
    mixing = reader->numChannels > 2;
    mix = mixing ? mixdownFor (*reader) : Mixdown {};

    {
        const juce::ScopedLock sl (errorLock);
        // The previous load's message is cleared under the lock before the thread starts, so
        // consumeError cannot return it for this load.
        error = {};
    }
    if (! startThread())
        return "Lorikeet could not start reading " + name + ".";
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
    // Every file channel is read into buffer even when only two are kept, because the mixdown
    // needs all of them.
    const int fileChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (fileChannels, blockFrames);
    juce::AudioBuffer<float> stereo (mixing ? 2 : 0, mixing ? blockFrames : 0);
    const auto* pcm = dynamic_cast<const PcmFileReader*> (reader.get());

    // A PCM reader may already know the file is cut off before any block is read.
    bool readFailed = false, cutOff = pcm != nullptr && pcm->isCutOff(), notNumbers = false, memoryLow = false;
    // Blocks the reader could not serve wait as silence at their time until
    // a later block reads; failures up to the end are left out.
    int64_t unreadFrames = 0;
    bool filledUnread = false;
    const std::vector<float> silence ((size_t) blockFrames, 0.0f);
    for (int64_t start = 0; start < framesToRead; start += blockFrames)
    {
        if (threadShouldExit())
            break;
        // Only the last block can be shorter than blockFrames.
        const int n = (int) std::min<int64_t> (blockFrames, framesToRead - start);
        int usable = n;
        // A failed block is not appended; its frames are counted so that a later good block can
        // put silence in their place and keep the audio after it at its time.
        if (! reader->read (buffer.getArrayOfWritePointers(), fileChannels, start, n))
        {
            // A block the reader could not serve is in doubt as a whole.
            readFailed = true;
            unreadFrames += n;
            continue;
        }
        // The padding is appended in pieces of at most blockFrames from the shared zero vector,
        // with both channel pointers on it; a full take stops the padding early.
        if (unreadFrames > 0)
        {
            const float* zeros[2] = { silence.data(), silence.data() };
            for (int64_t left = unreadFrames; left > 0;)
            {
                const int count = (int) std::min<int64_t> (left, blockFrames);
                if (take->append (zeros, count) < count)
                    break;
                left -= count;
            }
            unreadFrames = 0;
            filledUnread = true;
        }
        // A stream that ended early says where: the frames before that are
        // real, the zeros after it are not in the file.
        if (const auto damage = readDamageOf (*reader); damage.endsWithin (start, n))
        {
            cutOff = true;
            // Keeps only the frames before the real end; a block starting at 65536 with realEnd
            // 70000 keeps 4464 frames, clamped to 0..n.
            usable = (int) std::clamp<int64_t> (damage.realEnd - start, 0, n);
        }
        // Only float files can hold NaN or infinity, and only the usable frames are checked.
        if (reader->usesFloatingPointData && silenceNonFinite (buffer, usable))
            notNumbers = true;

        // For a mono file the second pointer also names channel 0.
        const float* chans[2] = { buffer.getReadPointer (0), buffer.getReadPointer (fileChannels > 1 ? 1 : 0) };
        if (mixing)
        {
            // Each stereo side is the sum of every file channel times its gain from the mixdown;
            // zero gains are skipped.
            stereo.clear (0, usable);
            for (int c = 0; c < fileChannels; ++c)
            {
                const auto [left, right] = mix.channelGains[(size_t) c];
                if (left != 0.0f)
                    stereo.addFrom (0, 0, buffer, c, 0, usable, left);
                if (right != 0.0f)
                    stereo.addFrom (1, 0, buffer, c, 0, usable, right);
            }
            chans[0] = stereo.getReadPointer (0);
            chans[1] = stereo.getReadPointer (1);
        }
        // A take that accepts fewer frames is full, and a block cut short means the file ended;
        // either ends the load.
        if (take->append (chans, usable) < usable || usable < n)
            break;
        if (memoryIsLow())
        {
            // Low memory is reported only when frames remained; stopping after the last block
            // counts as a complete load.
            memoryLow = start + n < framesToRead;
            break;
        }
    }
    // Asked again after the loop, because a cut can come to light only once reading has stopped.
    const auto damage = readDamageOf (*reader);
    if (damage.realEnd >= 0)
        cutOff = true;

    juce::StringArray said;
    const bool kept = take->length() > 0;
    // One main message is chosen, in this order of weight; the note about non-numbers may be added
    // after it.
    if (memoryLow)
        said.add ("Loading stopped: the computer is running out of memory. Lorikeet kept the first " + keptText (*take)
                  + ".");
    else if (cutOff && kept)
        said.add ("The file is cut off: Lorikeet kept the first " + keptText (*take) + ".");
    else if (! kept && (cutOff || readFailed))
        said.add (fileName + " has no audio Lorikeet can read - it may be cut off or damaged.");
    else if (unreadFrames > 0)
        said.add (partLostMessage);
    else if (filledUnread || damage.filledAfterDamage > 0)
        said.add (damagedMessage);
    else if (damage.signatureMismatch)
        said.add (signatureMessage);
    if (notNumbers && kept)
        said.add (notNumbersMessage);

    // The reader is released here, so nothing from this file stays open after the load's message
    // is published.
    reader = nullptr;
    const juce::ScopedLock sl (errorLock);
    error = said.joinIntoString (" ");
}

} // namespace lorikeet
