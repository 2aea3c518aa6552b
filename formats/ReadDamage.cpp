/*
 * Turns what this program's own readers learn while decoding into figures a load can use.
 * readDamageOf picks out, by the reader's dynamic type, the counters kept by the codec and FLAC
 * readers; any other reader gives the defaults. realLength takes a PCM reader's count of whole
 * frames as it is, and for the codec and FLAC readers first reads the frames at the header's end,
 * so that an early end there is met and recorded before it is asked for.
 */
#include "formats/ReadDamage.h"

#include "formats/CodecAudioReader.h"
#include "formats/FlacFileReader.h"
#include "formats/PcmFileReader.h"

#include <algorithm>

namespace lorikeet
{

ReadDamage readDamageOf (const juce::AudioFormatReader& reader)
{
    ReadDamage damage;
    if (const auto* codec = dynamic_cast<const CodecAudioReader*> (&reader))
    {
        damage.realEnd = codec->realEnd();
        damage.filledAfterDamage = codec->framesFilledAfterDamage();
    }
    else if (const auto* flac = dynamic_cast<const FlacFileReader*> (&reader))
    {
        damage.realEnd = flac->realEnd();
        damage.filledAfterDamage = flac->framesFilledAfterDamage();
        damage.signatureMismatch = flac->md5Mismatch();
    }
    return damage;
}

int64_t realLength (juce::AudioFormatReader& reader)
{
    const auto length = (int64_t) reader.lengthInSamples;
    if (const auto* pcm = dynamic_cast<const PcmFileReader*> (&reader))
        return std::min (length, pcm->framesInFile());
    if (length <= 0)
        return std::max<int64_t> (0, length);

    // Only our own readers can tell an early end; the framework's take the
    // header at its word.
    if (dynamic_cast<const CodecAudioReader*> (&reader) == nullptr
        && dynamic_cast<const FlacFileReader*> (&reader) == nullptr)
        return length;

    // At most the last 4096 frames are read, so even a long file costs one short read at its end;
    // a file shorter than that is read whole.
    const int tail = (int) std::min<int64_t> (length, 4096);
    juce::AudioBuffer<float> scratch ((int) reader.numChannels, tail);
    (void) reader.read (scratch.getArrayOfWritePointers(), (int) reader.numChannels, length - tail, tail);
    const auto end = readDamageOf (reader).realEnd;
    return end >= 0 ? std::clamp<int64_t> (end, 0, length) : length;
}

} // namespace lorikeet
