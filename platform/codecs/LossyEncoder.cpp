/*
 * Picks the encoder for a codec and the bit rate nearest a request. Any codec other than mp3 goes
 * to the FFmpeg AAC encoder.
 */
#include "platform/codecs/LossyEncoder.h"

#include <cstdlib>

#include "platform/codecs/FfmpegAacEncoder.h"
#include "platform/codecs/LameMp3Encoder.h"

namespace lorikeet
{

std::unique_ptr<LossyEncoder> LossyEncoder::create (Codec codec)
{
    if (codec == Codec::mp3)
        return std::make_unique<LameMp3Encoder>();
    return std::make_unique<FfmpegAacEncoder>();
}

juce::Array<int> LossyEncoder::availableBitRates (Codec codec, int sampleRate, int numChannels)
{
    return codec == Codec::mp3 ? LameMp3Encoder::availableBitRates (sampleRate, numChannels)
                               : FfmpegAacEncoder::availableBitRates (sampleRate, numChannels);
}

// Scans in list order and replaces only on a strictly smaller distance, so a tie keeps the earlier
// entry. With { 64, 96, 128 } and kbps 112, 96 and 128 are both 16 away and 96 stays.
int LossyEncoder::closestRate (const juce::Array<int>& rates, int kbps)
{
    int best = rates[0];
    for (int r : rates)
        if (std::abs (r - kbps) < std::abs (best - kbps))
            best = r;
    return best;
}

} // namespace lorikeet
