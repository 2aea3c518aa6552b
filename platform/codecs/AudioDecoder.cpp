/*
 * Every decoder this factory gives out is the FFmpeg-backed one.
 */
#include "platform/codecs/AudioDecoder.h"

#include "platform/codecs/FfmpegDecoder.h"

namespace lorikeet
{

std::unique_ptr<AudioDecoder> AudioDecoder::open (const juce::File& file, Problem* why)
{
    return FfmpegDecoder::open (file, why);
}

} // namespace lorikeet
