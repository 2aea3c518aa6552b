#pragma once

#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

/** The reader set every place that opens arbitrary sound files uses, in the
    order they are tried: WAV, AIFF (both through PcmFileReader where they are
    uncompressed), FLAC, Ogg Vorbis, the system media decoder (AAC, ALAC, WMA,
    Opus, MP3 with exact lengths, and what the others refuse: ADPCM or GSM in
    a WAV, Opus or FLAC in Ogg). */
void registerReaderSet (juce::AudioFormatManager& manager);

/** The first reader of the set that opens the file and describes something
    playable (1..768000 Hz, 1..64 channels); nullptr when none. The file's
    content picks the readers (a WAV named .mp3 is read as WAV); only a file
    whose content is not recognised is left to the readers of its extension. */
[[nodiscard]] std::unique_ptr<juce::AudioFormatReader> openSoundFile (juce::AudioFormatManager& manager,
                                                                      const juce::File& file);

/** Whether a reader's header can be believed at all. */
bool readerLooksSane (const juce::AudioFormatReader& reader);

/** Extensions (with dot, lower case) the reader set opens. */
const juce::StringArray& readableExtensions();
/** Sound formats known by name that Lorikeet cannot read. */
const juce::StringArray& unreadableExtensions();
/** "*.wav;*.wave;..." */
juce::String readableWildcard();
juce::String unreadableWildcard();
/** The LOAD chooser's pattern. */
juce::String loadPattern();

/** Why an uncompressed WAV or AIFF is read by no one when its header states
    a sample layout that cannot be (24-bit samples in 2 bytes); empty for
    every other file. whyUnreadable gives the same text. */
juce::String uncompressedRefusal (const juce::File& file);

/** What a file says when a reader takes it but its header cannot be believed. */
extern const char* const damagedHeaderMessage;

/** What a file that holds no sound is, when its bytes tell ("is empty",
    "holds only tags, no sound", "holds only 3 bytes, too few for any
    sound"), to follow its name; empty when they do not. */
juce::String whatHoldsNoSound (const juce::File& file);

/** Why no reader opened the file: damagedHeaderMessage when one took it but
    refused its header, else a reason chosen by what the file holds or, when
    that cannot be told, by its extension. */
juce::String whyUnreadable (const juce::File& file);

} // namespace lorikeet
