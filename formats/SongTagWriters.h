#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include "model/SongTags.h"

namespace lorikeet
{

/** Written as the ID3 TSSE frame, the MP4 ©too item and the FLAC vendor string. */
extern const char* const encoderText; // "Lorikeet by Fernhollow"

/** All seven texts empty, no track number and no cover (a track count alone
    does not count). Writers leave a file untouched for empty tags. */
bool tagsAreEmpty (const SongTags& tags);

/** "image/jpeg" or "image/png" from the picture's first bytes; empty for
    anything else, which no writer writes and every reader ignores. */
juce::String coverMimeType (const juce::MemoryBlock& picture);

/** Song.mp3 -> Song.lorikeet-tags.mp3 beside it. */
juce::File tagWorkFileFor (const juce::File& target);

/** Renames `work` over `target` in one step (the target is replaced
    atomically, never deleted first). False when the rename failed; both
    files are then as they were. */
[[nodiscard]] bool replaceWithWorkFile (const juce::File& work, const juce::File& target);

using TagStreamWriter = std::function<bool (juce::FileInputStream&, juce::OutputStream&)>;

/** Copies the target through `writer` into its work file and renames that
    over the target. Error text, empty on success; the target is unchanged
    and the work file gone on every failure. */
[[nodiscard]] juce::String rewriteWithTags (const juce::File& target, const TagStreamWriter& writer);

/** ID3v2.3 tag at the start of an MP3, replacing any old ID3v2 tag. */
[[nodiscard]] juce::String writeId3 (const juce::File& file, const SongTags& tags);

/** An iTunes-style udta/meta/ilst in the .m4a's moov, chunk tables corrected. */
[[nodiscard]] juce::String writeMp4Tags (const juce::File& file, const SongTags& tags);

/** A new VORBIS_COMMENT (and PICTURE) block list for a FLAC. */
[[nodiscard]] juce::String writeFlacTags (const juce::File& file, const SongTags& tags);

/** Replaces the LIST/INFO chunk of a finished WAV with every INFO id of
    wavMetadataFor, including the ones the framework's writer leaves out
    (IGNR, ITRK). Empty tags leave the file untouched. */
[[nodiscard]] juce::String writeWavInfo (const juce::File& file, const SongTags& tags);

/** RIFF INFO ids for the framework's WAV writer. */
juce::StringPairArray wavMetadataFor (const SongTags& tags);

/** Vorbis comment keys for the framework's Ogg Vorbis writer. */
juce::StringPairArray oggMetadataFor (const SongTags& tags);

/** The whole ID3v2.3 tag (header, frames, 1024 bytes of padding), or an empty
    block when it would not fit the tag's 28-bit size. */
juce::MemoryBlock makeId3Tag (const SongTags& tags);

} // namespace lorikeet
