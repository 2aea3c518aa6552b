#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include "model/SongTags.h"

namespace lorikeet
{

/** What to write: format, bit rate, tags and dither. */
struct SaveOptions
{
    enum Format
    {
        wav16 = 0,
        wav24 = 1,
        wavFloat = 2,
        mp3 = 3,
        ogg = 4,
        aac = 5,
        flac16 = 6,
        flac24 = 7
    };

    int format = wav24;
    int kbps = 320;
    SongTags tags;
    bool dither = true;
};

/** Float audio pulled in blocks: pull (position, count, channels) fills count
    frames of every channel; false means the source failed. */
struct WriteSource
{
    double sampleRate = 48000.0;
    int numChannels = 2;
    int64_t length = 0;
    std::function<bool (int64_t, int, float* const*)> pull;
};

using WriteProgress = std::function<bool (double)>;

extern const char* const cancelMessage;     // "Saving was cancelled."
extern const char* const sourceReadMessage; // "Part of the source could not be read - the file may be damaged."

/** Writes the source as the options' format. Empty on success; the partial
    file is left for the caller to delete on failure. */
[[nodiscard]] juce::String writeAudio (const WriteSource& source, const juce::File& target, const SaveOptions& options,
                                       const WriteProgress& progress);

juce::String formatLabel (const SaveOptions& options);
juce::String extensionFor (int format);
/** The rate a file of this format is written at. */
int encodeRate (double sourceRate, int format);
/** Why the rate changed, or empty when it did not. */
juce::String resampleNote (double sourceRate, int format);
/** 44100 -> "44.1 kHz", 48000 -> "48 kHz", 22050 -> "22.05 kHz". */
juce::String kiloHertzText (double hz);

/** Renames without ever replacing an existing file. Empty on success; "exists"
    when the target exists (the caller tries another name); else a reason. */
[[nodiscard]] juce::String renameNoReplace (const juce::File& from, const juce::File& to);

/** Makes an empty file under this name, or `name (2)`, `name (3)` ... when
    the name is taken: an existing file is never opened, emptied or replaced,
    even by another program making the same name at the same moment. Returns
    the file made, or File() when none could be. */
juce::File createNewFile (const juce::File& wanted);

} // namespace lorikeet
