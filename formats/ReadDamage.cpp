#include "formats/ReadDamage.h"

#include "formats/CodecAudioReader.h"
#include "formats/FlacFileReader.h"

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

} // namespace lorikeet
