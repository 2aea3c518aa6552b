#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ChannelLayout.h"

namespace lorikeet::batch
{

/** What could be read of one sound file. */
struct FileFacts
{
    bool ok = false;         // the file can be converted (reason is empty)
    juce::String reason;     // why it cannot
    juce::String formatName; // "WAV", "AIFF", "FLAC", "OGG", "MP3", "AAC", "WMA", "Opus", ...
    double sampleRate = 0.0;
    int numChannels = 0;
    int64_t length = 0;    // frames
    int bitsPerSample = 0; // 0 for files read through the media decoder
    bool isFloat = false;
    bool compressed = false;   // MP3, OGG, AAC, WMA or Opus
    bool needsMixdown = false; // more than two channels
    int channelMask = 0;       // the reader's "ChannelMask" metadata, 0 when absent
};

/** One file on the converter's list. */
struct BatchEntry
{
    enum State
    {
        waiting = 0,
        cantConvert = 1,
        converting = 2,
        done = 3,
        failed = 4,
        cancelled = 5
    };

    juce::File file;
    FileFacts facts;
    int state = waiting;
    double progress = 0.0; // of the file being converted, 0..1
    juce::File outputFile; // the copy made
    juce::String note;     // the reason, error or notes shown for the entry
};

/** What a run converts to and where. */
struct Settings
{
    int format = 3; // a save format (SaveOptions::Format)
    int kbps = 320;
    juce::File folder;    // the destination
    bool downmix = false; // mix files of more than two channels down to stereo
    /** What a file of more than two channels is told when `downmix` is off:
        the way to turn mixing down on, in the words of the place the run
        was started from (the window's switch, or the command line's). */
    juce::String downmixHint = "Turn on MIX DOWN TO STEREO to mix it to stereo; otherwise it is left out.";
    int workers = 1; // files converted at once (the deck's window keeps one); 1..16 when used
};

/** How converting one file ended. */
struct Outcome
{
    juce::String error; // empty on success
    bool cancelled = false;
    juce::File outputFile;
    juce::String notes; // remarks joined with "; "
};

// The mixdown rule lives with the readers (formats/ChannelLayout.h), so the
// loader mixes a file down just as the converter does.
using lorikeet::channelSpeakers;
using lorikeet::Mixdown;
using lorikeet::mixdownFor;
using lorikeet::mixdownForSpeakers;

using IsClaimed = std::function<bool (const juce::File&)>;

/** Reads, writes (through a work file beside the destination), tags, checks
    and names one copy. The source is only read; every failure and a cancel
    leave no work file behind. The copy gets `reserved` when one is given (a
    name the caller chose with destinationFor and holds for this file), else
    the destinationFor name of the moment; a name that is taken by the time
    the copy is finished is never replaced: the next free one is used. */
[[nodiscard]] Outcome convertFile (const juce::File& source, const Settings& settings, const IsClaimed& isClaimed,
                                   const std::function<bool (double)>& progress, const juce::File& reserved = {});

/** The name a copy of `source` would get now: the first free one for it in
    the destination folder that is not claimed by this run. */
juce::File destinationFor (const juce::File& source, const Settings& settings, const IsClaimed& isClaimed);

/** Opens the file with the reader set and says whether it can be converted. */
FileFacts probeFile (const juce::File& file);

/** The same, with a reader already opened on the file (nullptr: none opened). */
FileFacts probeWithReader (const juce::File& file, const juce::AudioFormatReader* reader);

/** "WAV 24-bit, 48 kHz, stereo, 03:25". */
juce::String describe (const FileFacts& facts);

/** The speaker of each channel as the file's reader delivers them: in mask
    order, except the Ogg Vorbis reader, which gives no mask and keeps Vorbis'
    own order (front left, centre, front right, ...). */
std::vector<int> channelSpeakers (const FileFacts& facts);

/** The gains a file of these facts is mixed down with. */
Mixdown mixdownFor (const FileFacts& facts);

/** The first free "base.ext", "base (2).ext", ... in the folder that is not
    claimed by this run. */
juce::File freeDestination (const juce::File& folder, const juce::String& base, const juce::String& extension,
                            const IsClaimed& isClaimed);

/** 8 lower-case hexadecimal digits from the system's random source. */
juce::String randomToken();

/** The bit rates offered for a format (QUALITY list); none for WAV and FLAC. */
juce::Array<int> bitRatesFor (int format);

/** The same text for every path to one file: device and inode numbers, or the
    lower-cased path when the system gives none. */
juce::String fileKey (const juce::File& file);

} // namespace lorikeet::batch
