#pragma once

#include <cstdint>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

/** What one of our readers has found wrong so far while reading: where a cut
    stream really ended, frames it filled with silence where the stream was
    damaged, and audio that did not match the signature stored with it.
    Readers that cannot tell (the framework's) give the defaults. */
struct ReadDamage
{
    int64_t realEnd = -1;           // -1: no early end met
    int64_t filledAfterDamage = 0;  // frames that are silence the file did not hold
    bool signatureMismatch = false; // a whole pass did not match the stream's MD5

    /** Whether frames [start, start + count) reach past where the stream ended. */
    bool endsWithin (int64_t start, int64_t count) const noexcept { return realEnd >= 0 && realEnd < start + count; }
};

ReadDamage readDamageOf (const juce::AudioFormatReader& reader);

/** How many frames the file really holds, as a load finds them: its length,
    or less when its data ends before the length its header gives (a cut
    file). Reads the last frames the header promises (a reader that meets an
    early end there looks back for it); the reader's position is left
    anywhere. Call it on the reader's own thread. */
int64_t realLength (juce::AudioFormatReader& reader);

} // namespace lorikeet
