/*
 * Turns a file's channel layout into stereo mixdown gains. Each channel's speaker comes from a
 * speaker mask taken lowest bit first, or from Vorbis' own order for the framework's Ogg Vorbis
 * reader. A mask whose bit count does not match the channel count is replaced by the usual one for
 * that count. mixdownForSpeakers then looks up fixed left and right gains per speaker bit, scales
 * them down when a side's sum passes 1, and names the layout.
 */
#include "formats/ChannelLayout.h"

#include <algorithm>

namespace lorikeet
{

namespace
{
constexpr int speakerLfe = 0x8;

// The usual mask for 1 to 8 channels has exactly that many bits set, so effectiveMask accepts it;
// any other count gets 0, leaving every speaker unknown.
int defaultMask (int channels)
{
    switch (channels)
    {
        case 1: return 0x1;
        case 2: return 0x3;
        case 3: return 0x7;
        case 4: return 0x33;
        case 5: return 0x37;
        case 6: return 0x3F;
        case 7: return 0x70F;
        case 8: return 0x63F;
        default: return 0;
    }
}

int bitCount (int mask)
{
    return __builtin_popcount ((unsigned int) mask);
}

// The LFE bit adds nothing to either side; a 0 (unknown) or unlisted bit falls to the default,
// half into each side.
std::pair<float, float> gainsForSpeaker (int bit)
{
    switch (bit)
    {
        case 0x1: return { 1.0f, 0.0f };
        case 0x2: return { 0.0f, 1.0f };
        case 0x4: return { 0.707f, 0.707f };
        case 0x8: return { 0.0f, 0.0f };
        case 0x10: return { 0.707f, 0.0f };
        case 0x20: return { 0.0f, 0.707f };
        case 0x40: return { 0.707f, 0.0f };
        case 0x80: return { 0.0f, 0.707f };
        case 0x100: return { 0.5f, 0.5f };
        case 0x200: return { 0.707f, 0.0f };
        case 0x400: return { 0.0f, 0.707f };
        default: return { 0.5f, 0.5f };
    }
}

juce::String layoutNameFor (int channels, int mask)
{
    // 6, 7 or 8 channels get a .1 name only when the LFE bit is set; otherwise they fall through
    // to "N channels".
    const bool lfe = (mask & speakerLfe) != 0;
    switch (channels)
    {
        case 3: return "3.0";
        case 4: return "quad";
        case 5: return "5.0";
        case 6:
            if (lfe)
                return "5.1";
            break;
        case 7:
            if (lfe)
                return "6.1";
            break;
        case 8:
            if (lfe)
                return "7.1";
            break;
        default: break;
    }
    return juce::String (channels) + " channels";
}

/** Vorbis' own channel order (the format's "channel mapping 0"),
    as speaker bits. */
std::vector<int> vorbisSpeakers (int channels)
{
    switch (channels)
    {
        case 1: return { 0x1 };
        case 2: return { 0x1, 0x2 };
        case 3: return { 0x1, 0x4, 0x2 };
        case 4: return { 0x1, 0x2, 0x10, 0x20 };
        case 5: return { 0x1, 0x4, 0x2, 0x10, 0x20 };
        case 6: return { 0x1, 0x4, 0x2, 0x10, 0x20, 0x8 };
        case 7: return { 0x1, 0x4, 0x2, 0x200, 0x400, 0x100, 0x8 };
        case 8: return { 0x1, 0x4, 0x2, 0x200, 0x400, 0x10, 0x20, 0x8 };
        default: return std::vector<int> ((size_t) std::max (0, channels), 0);
    }
}

/** The mask when it fits the channel count, else the usual one. */
int effectiveMask (int channels, int mask)
{
    // Example: 6 channels with mask 0x3 have 2 bits set, not 6, so 0x3F is used; a mask of 0 is
    // always replaced.
    return mask != 0 && bitCount (mask) == channels ? mask : defaultMask (channels);
}

std::vector<int> speakersInMaskOrder (int channels, int mask)
{
    std::vector<int> speakers;
    int left = effectiveMask (channels, mask);
    // Example: mask 0x33 yields 0x1, 0x2, 0x10, 0x20 in turn; when the mask is 0, every entry is
    // 0.
    for (int c = 0; c < channels; ++c)
    {
        const int bit = left & -left; // the lowest bit not yet used, 0 when none is left
        speakers.push_back (bit);
        left &= ~bit;
    }
    return speakers;
}
} // namespace

Mixdown mixdownForSpeakers (const std::vector<int>& speakers)
{
    Mixdown mix;
    int mask = 0;
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (const int bit : speakers)
    {
        const auto gains = gainsForSpeaker (bit);
        mix.channelGains.push_back (gains);
        sumLeft += gains.first;
        sumRight += gains.second;
        mask |= bit;
    }
    // Dividing by the larger side's sum keeps each side's gains summing to at most 1 and keeps the
    // balance. For example, mask 0x3F sums 1 + 0.707 + 0.707 = 2.414 on each side, so every gain
    // is divided by 2.414; plain stereo sums 1 and is left as is.
    const float larger = std::max (sumLeft, sumRight);
    if (larger > 1.0f)
        for (auto& g : mix.channelGains)
            g = { g.first / larger, g.second / larger };
    mix.layoutName = layoutNameFor ((int) speakers.size(), mask);
    return mix;
}

Mixdown mixdownFor (int channels, int mask)
{
    return mixdownForSpeakers (speakersInMaskOrder (channels, mask));
}

std::vector<int> channelSpeakers (int channels, int mask, bool vorbisOrder)
{
    // The framework's Ogg Vorbis reader hands the channels over as Vorbis
    // orders them and says nothing of the layout; every other reader gives
    // them in the order of the mask it reports (or the usual one).
    if (vorbisOrder && mask == 0 && channels >= 3 && channels <= 8)
        return vorbisSpeakers (channels);
    return speakersInMaskOrder (channels, mask);
}

std::vector<int> channelSpeakers (const juce::AudioFormatReader& reader)
{
    // A reader without "ChannelMask" metadata yields 0, which means no reported layout.
    const auto mask = reader.metadataValues.getValue ("ChannelMask", "0").getIntValue();
    const bool vorbis = reader.getFormatName() == "Ogg-Vorbis file"; // the framework's reader
    return channelSpeakers ((int) reader.numChannels, mask, vorbis);
}

Mixdown mixdownFor (const juce::AudioFormatReader& reader)
{
    return mixdownForSpeakers (channelSpeakers (reader));
}

} // namespace lorikeet
