#include "record/CaptureConversion.h"

#include <cstdint>
#include <cstring>

namespace lorikeet
{

namespace
{

constexpr float minus3dB = 0.70710677f;

struct SpeakerWeights
{
    uint32_t bit;
    float left, right;
};

/** Where each speaker position goes in a stereo take. */
constexpr SpeakerWeights speakerTable[] = {
    { 0x1, 1.0f, 0.0f },         // front left
    { 0x40, 1.0f, 0.0f },        // front left of centre
    { 0x2, 0.0f, 1.0f },         // front right
    { 0x80, 0.0f, 1.0f },        // front right of centre
    { 0x4, minus3dB, minus3dB }, // front centre
    { 0x8, 0.0f, 0.0f },         // low frequency
    { 0x10, minus3dB, 0.0f },    // back left
    { 0x200, minus3dB, 0.0f },   // side left
    { 0x20, 0.0f, minus3dB },    // back right
    { 0x400, 0.0f, minus3dB },   // side right
};

/** Left and right weights of one speaker position (one bit of a channel
    mask); any other position is heard on both sides at half level. */
void speakerWeights (uint32_t bit, float& left, float& right)
{
    for (const auto& s : speakerTable)
        if (s.bit == bit)
        {
            left = s.left;
            right = s.right;
            return;
        }
    left = right = 0.5f;
}

inline float decode (const uint8_t* p, CaptureFormat::SampleType type) noexcept
{
    switch (type)
    {
        case CaptureFormat::SampleType::float32:
        {
            float f;
            std::memcpy (&f, p, 4);
            return f;
        }
        case CaptureFormat::SampleType::int16:
        {
            const auto v = (int16_t) (uint16_t) (p[0] | (p[1] << 8));
            return (float) v * (1.0f / 32768.0f);
        }
        case CaptureFormat::SampleType::int24:
        {
            const auto u = (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16);
            const auto v = (int32_t) (u << 8) >> 8;
            return (float) v * (1.0f / 8388608.0f);
        }
        case CaptureFormat::SampleType::int32:
        {
            const auto u = (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
            return (float) (int32_t) u * (1.0f / 2147483648.0f);
        }
    }
    return 0.0f;
}

} // namespace

bool CaptureConversion::setUp (const CaptureFormat& format)
{
    if (format.numChannels < 1 || ! (format.sampleRate > 0.0))
        return false;

    type = format.sampleType;
    bytesPerSample = format.bytesPerSample();
    inChannels = format.numChannels;
    outChannels = inChannels == 1 ? 1 : 2;
    weightsLeft.assign ((size_t) inChannels, 0.0f);
    weightsRight.assign ((size_t) inChannels, 0.0f);

    if (inChannels <= 2)
    {
        weightsLeft[0] = 1.0f;
        if (inChannels == 2)
            weightsRight[1] = 1.0f;
        return true;
    }

    // The k-th speaker bit present in the mask belongs to channel k; a mask of
    // 0 stands for the first N positions. Channels the mask leaves without a
    // position are heard on both sides, like an unknown position.
    const uint32_t mask =
        format.channelMask != 0 ? format.channelMask : (inChannels >= 32 ? 0xffffffffu : ((1u << inChannels) - 1u));
    int channel = 0;
    for (int b = 0; b < 32 && channel < inChannels; ++b)
        if ((mask & (1u << b)) != 0)
        {
            speakerWeights (1u << b, weightsLeft[(size_t) channel], weightsRight[(size_t) channel]);
            ++channel;
        }
    for (; channel < inChannels; ++channel)
        speakerWeights (0, weightsLeft[(size_t) channel], weightsRight[(size_t) channel]);
    return true;
}

float CaptureConversion::weight (int output, int channel) const noexcept
{
    if (channel < 0 || channel >= inChannels)
        return 0.0f;
    return output == 0 ? weightsLeft[(size_t) channel] : weightsRight[(size_t) channel];
}

/* RT context */
void CaptureConversion::convert (const void* data, int frames, float* left, float* right) const noexcept
{
    const auto* p = static_cast<const uint8_t*> (data);
    const size_t frameBytes = (size_t) bytesPerSample * (size_t) inChannels;

    if (inChannels == 1)
    {
        for (int i = 0; i < frames; ++i)
            left[i] = decode (p + (size_t) i * frameBytes, type);
        return;
    }

    if (inChannels == 2)
    {
        for (int i = 0; i < frames; ++i)
        {
            const uint8_t* f = p + (size_t) i * frameBytes;
            left[i] = decode (f, type);
            right[i] = decode (f + bytesPerSample, type);
        }
        return;
    }

    const float* wl = weightsLeft.data();
    const float* wr = weightsRight.data();
    for (int i = 0; i < frames; ++i)
    {
        const uint8_t* f = p + (size_t) i * frameBytes;
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < inChannels; ++c)
        {
            const float s = decode (f + (size_t) c * (size_t) bytesPerSample, type);
            l += wl[c] * s;
            r += wr[c] * s;
        }
        left[i] = l;
        if (outChannels == 2)
            right[i] = r;
    }
}

} // namespace lorikeet
