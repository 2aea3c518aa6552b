#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "model/Tape.h"

namespace lorikeet
{

/** The tape file (".lorikeet"): a zip archive holding every distinct take as a
    stored 32-bit float WAV entry "audio/<id>.wav" (named after the first track
    that holds it) and the tape document "tape.xml" (deflated, last).

    Both operations run on a job thread; progress gets a fraction 0..1 and
    returning false from it stops the work. They return an error text, empty
    on success. */
namespace TapeFile
{
/* !RT context (job thread) */
/** Streams the archive into a work file beside the target ("<name>.lorikeet-part")
    and renames it over the target at the end; any failure or cancel deletes
    the work file and leaves the target as it was. */
[[nodiscard]] juce::String save (const TapeState& tape, const juce::File& target,
                                 const std::function<bool (double)>& progress);

/* !RT context (opening thread) */
/** Fills out from the file. Audio entries are read straight out of the
    archive; nothing is extracted. Every value read is clamped into the
    model's ranges. On an error out is left untouched.

    The document is read only as UTF-8; audio entries must be stored, not
    compressed; every entry's sizes are checked before any of it is read, and
    its checksum as it is read, so a damaged tape is an error naming what is
    damaged, never a tape that opens with a change in it.

    A tape opens whole or not at all: freeMemory (bytes the system can still
    give, -1 when unknown; none: not asked) is asked before any audio is read,
    and the tape is refused when its takes would leave less than
    memoryReserveBytes; it is asked again as every block of a take comes in,
    and a take whose memory cannot be had refuses the whole tape. */
[[nodiscard]] juce::String open (const juce::File& file, TapeState& out, const std::function<bool (double)>& progress,
                                 const std::function<int64_t()>& freeMemory = nullptr);

/** What open() says when its progress asked it to stop. */
extern const char* const openCancelledMessage; // "Opening was cancelled."

/** Most bytes of audio a tape file holds: the sum over distinct takes of
    channels x length x 4 + 1024. */
constexpr int64_t maxAudioBytes = 4000000000LL;

/** What must stay free once a tape's audio is in (the recorder stops at the
    same mark), so that playing and saving it still work. */
constexpr int64_t memoryReserveBytes = int64_t (256) << 20;

/** At most this many "Track" elements are read; later ones are ignored. */
constexpr int maxTracks = TapeState::maxTracks;

/** A document with more "Track" elements than this is refused before it is
    parsed: no tape was ever saved with them, and a million of them would
    take the parser seconds and hundreds of MB. */
constexpr int maxTrackElements = 64;
} // namespace TapeFile

/** The tape document. audioNameFor gives a track's audio entry name (called
    only for tracks with a take; an empty name writes no "audio" attribute). */
juce::ValueTree writeTapeDocument (const TapeState& tape,
                                   const std::function<juce::String (const Track&)>& audioNameFor);

/** Reads a tape document into out (which is reset first); takes are not
    touched. Missing values take their defaults, every value is clamped into
    the model's range, NaN and infinities read as the default, track ids that
    are missing, out of range or already used get fresh ones, and only the
    first 16 "Track" elements are read. False (out then unusable) when the
    document is not a "LorikeetTape" or its rate is 0 or less. */
[[nodiscard]] bool readTapeDocument (const juce::ValueTree& document, TapeState& out);

/** The "audio" attribute of the i-th "Track" element readTapeDocument reads. */
juce::String tapeAudioNameOf (const juce::ValueTree& document, int trackIndex);

/** True for "audio/" + 1 to 9 digits + ".wav" and nothing else. */
bool isTapeAudioEntryName (const juce::String& name);

/** Writes the whole take as a 32-bit float WAV onto a seekable stream (the
    stream is not owned). progress gets the fraction written. */
[[nodiscard]] juce::String writeTakeWav (const Take& take, juce::OutputStream& stream,
                                         const std::function<bool (double)>& progress);

/** The same into a file (replaced when it exists). */
[[nodiscard]] juce::String writeTakeWav (const Take& take, const juce::File& file,
                                         const std::function<bool (double)>& progress);

/** Why readTakeWav gave no take. */
enum class TakeReadFailure
{
    none,
    unreadable,  // not a WAV we read, or a header that cannot be believed
    tooBig,      // more than maxBytes
    outOfMemory, // a block of the take could not be had, or memoryIsLow said so
    cancelled    // progress returned false
};

/** Reads a WAV into a new take (1 channel for mono, else the first two),
    capacity 24 hours; only frames really present in the stream are kept, at
    most 24 hours and at most maxBytes (channels x frames x 4). None for an
    unreadable stream, a rate outside 1..768000, a non-audio chunk over 1 MiB
    or past the stream's end, a take over maxBytes, or a take that could not
    be had whole: memoryIsLow (may be empty) is asked before every block. */
std::shared_ptr<Take> readTakeWav (std::unique_ptr<juce::InputStream> stream, int64_t maxBytes,
                                   const std::function<bool (double)>& progress,
                                   const std::function<bool()>& memoryIsLow, TakeReadFailure& failure);

/** The same from a file. */
std::shared_ptr<Take> readTakeWav (const juce::File& file);

} // namespace lorikeet
