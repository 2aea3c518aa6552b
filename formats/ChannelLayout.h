#pragma once

#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

/** The one rule for turning a file of more than two channels into stereo,
    used by every path that reads sound files (the loader, the converter). */

/** Left and right gains per source channel, and the layout's name. */
struct Mixdown
{
    std::vector<std::pair<float, float>> channelGains;
    juce::String layoutName;
};

/** Stereo gains for a file whose channels come in the order of the bits of
    `mask` (WAVE_FORMAT_EXTENSIBLE speaker bits, lowest first); a mask that
    does not fit the channel count is replaced by the usual one for it. */
Mixdown mixdownFor (int channels, int mask);

/** Stereo gains for channels that carry these speakers, one speaker bit per
    channel (0: unknown, mixed half into each side). */
Mixdown mixdownForSpeakers (const std::vector<int>& speakers);

/** The speaker of each channel as a reader delivers them: in mask order (the
    usual mask when `mask` does not fit), or in Vorbis' own order (front left,
    centre, front right, ...) for 3 to 8 channels of the framework's Ogg Vorbis
    reader, which gives no mask. */
std::vector<int> channelSpeakers (int channels, int mask, bool vorbisOrder);

/** The same for an open reader: its "ChannelMask" metadata, and Vorbis order
    for the framework's Ogg Vorbis reader. */
std::vector<int> channelSpeakers (const juce::AudioFormatReader& reader);

/** The gains a reader's channels are mixed down with. */
Mixdown mixdownFor (const juce::AudioFormatReader& reader);

} // namespace lorikeet
