#pragma once

#include <optional>

#include "cli/Arguments.h"
#include "formats/AudioWriter.h"

namespace lorikeet::cli
{

/** A save format by the name the command line uses for it ("wav", "wav16",
    "flac", "mp3", "m4a", ...). */
std::optional<int> formatByName (const juce::String& name);

/** The format a file name asks for by its extension (".wav" is 24-bit WAV,
    ".flac" 24-bit FLAC); nothing for an extension Lorikeet does not write. */
std::optional<int> formatByExtension (const juce::File& file);

/** "wav, wav16, wav24, wav32f, flac, flac16, flac24, ogg, mp3, m4a" */
juce::String formatNamesText();

/** The bit rate for --bitrate K or --quality low|medium|high|best (one of the
    format's bit rates; the highest when neither is given). Empty on success,
    else the usage error. */
[[nodiscard]] juce::String chooseBitRate (int format, const Arguments& args, int& kbps);

/** The save options a subcommand writes with: --format or the extension of
    `target` (when given), and the bit rate. Empty on success, else the usage
    error. */
[[nodiscard]] juce::String chooseSaveOptions (const Arguments& args, const juce::File& target, SaveOptions& options);

} // namespace lorikeet::cli
