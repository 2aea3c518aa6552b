#include "formats/PcmFileReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace lorikeet
{

struct PcmFileReader::Layout
{
    Encoding encoding = Encoding::signedLE;
    int bytesPerSample = 0;
    int channels = 0;
    double rate = 0.0;
    int64_t dataStart = 0;
    int64_t length = 0;               // frames the header gives, bounded by its own data chunk
    int64_t present = 0;              // whole frames the file really holds, at most length
    int channelMask = 0;              // WAVE_FORMAT_EXTENSIBLE speaker bits, 0 when not given
    int validBits = 0;                // integer samples: the bits that count, 0 for all of the container
    int validShift = 0;               // integer samples: where the lowest of them sits in the container
    bool mayHoldScaledFloats = false; // 24-bit samples in 4-byte slots: the header some "24.0 float" files have
    float floatScale = 1.0f;
    juce::String refusal; // why a file of these formats is not read, when it can be said
};

namespace
{
constexpr uint32_t unknownSize = 0xFFFFFFFFu;
constexpr int scratchBytes = 1 << 16;

// The G.711 expansions, as every decoder does them (13- and 14-bit values
// scaled to 16 bits).
int aLawToLinear (uint8_t a)
{
    a ^= 0x55;
    int t = a & 0x0F;
    const int seg = (a & 0x70) >> 4;
    if (seg != 0)
        t = (t + t + 1 + 32) << (seg + 2);
    else
        t = (t + t + 1) << 3;
    return (a & 0x80) != 0 ? t : -t;
}

int muLawToLinear (uint8_t u)
{
    constexpr int bias = 0x84;
    u = (uint8_t) ~u;
    int t = ((u & 0x0F) << 3) + bias;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) != 0 ? bias - t : t - bias;
}

using LawTable = std::array<int, 256>;

const LawTable& lawTable (bool aLaw)
{
    static const auto tables = []
    {
        std::array<LawTable, 2> t {};
        for (int i = 0; i < 256; ++i)
        {
            t[0][(size_t) i] = muLawToLinear ((uint8_t) i) * 65536;
            t[1][(size_t) i] = aLawToLinear ((uint8_t) i) * 65536;
        }
        return t;
    }();
    return tables[aLaw ? 1 : 0];
}

bool sameId (const char* a, const char* b)
{
    return std::memcmp (a, b, 4) == 0;
}

/** Whether a chunk header that fits in the file starts at `at`: four
    printable characters and a size that does not run past the end. */
bool chunkStartsAt (juce::InputStream& in, int64_t at, int64_t fileSize)
{
    if (at + 8 > fileSize || ! in.setPosition (at))
        return false;
    char id[4];
    if (in.read (id, 4) != 4)
        return false;
    for (char c : id)
        if (c < 0x20 || c > 0x7E)
            return false;
    const auto size = (int64_t) (uint32_t) in.readInt();
    return at + 8 + size <= fileSize;
}

/** The 80-bit extended float of an AIFF's sample rate; 0 when it is not a
    positive finite number. */
double extendedToDouble (const uint8_t* b)
{
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | b[i];
    if ((b[0] & 0x80) != 0 || exponent == 0x7FFF || mantissa == 0)
        return 0.0;
    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return std::isfinite (value) ? value : 0.0;
}

bool finishLayout (PcmFileReader::Layout& layout, int64_t fileSize, int64_t declaredFrames, bool sizeKnown)
{
    if (layout.channels <= 0 || layout.bytesPerSample <= 0 || layout.rate <= 0.0)
        return false;
    const int64_t frameBytes = (int64_t) layout.channels * layout.bytesPerSample;
    const int64_t available = std::max<int64_t> (0, fileSize - layout.dataStart) / frameBytes;
    layout.length = sizeKnown ? declaredFrames : available;
    layout.present = std::min (layout.length, available);
    return true;
}

/** Whether a slot (its bytes as a number) holds a sample whose valid bits
    start at `shift`: the bits below are clear and the ones above are clear
    or repeat the sample's sign. */
bool slotFits (uint32_t slot, int containerBits, int shift, int valid)
{
    if (shift > 0 && (slot & ((1u << shift) - 1u)) != 0)
        return false;
    const int above = containerBits - shift - valid;
    if (above <= 0)
        return true;
    const uint32_t high = (slot >> (shift + valid)) & ((1u << above) - 1u);
    const bool negative = ((slot >> (shift + valid - 1)) & 1u) != 0;
    return high == 0 || (negative && high == (1u << above) - 1u);
}

/** Where the valid bits of a slot wider than they are really sit. Writers
    disagree: the standard puts them at the top of the slot, while others
    write the sample in the slot's low bytes with zeros (or its sign) above.
    A header can say either, so the sound decides when it clearly does: slots
    only one placement can hold, and none that only the header's can hold.
    Silence and quiet passages fit both and leave the header's reading.

    The header of 24-bit samples in 4-byte slots is also written over floats
    scaled to +-2^23 ("24.0 float"): slots that read as such floats nearly
    throughout, and never as a sample in the low bytes, are taken for them. */
void placeValidBits (juce::InputStream& in, PcmFileReader::Layout& layout)
{
    const int containerBits = 8 * layout.bytesPerSample;
    const int valid = layout.validBits;
    const int top = containerBits - valid;
    const int bottom = 8 * ((valid + 7) / 8) - valid;
    if (top == bottom || layout.present <= 0)
        return;
    const int stated = layout.validShift;
    const int other = stated == top ? bottom : top;

    // Four windows of about 16 KB across the sound (at least a frame each,
    // however many channels the header claims).
    const int64_t frameBytes = (int64_t) layout.channels * layout.bytesPerSample;
    const int64_t windowFrames = std::max<int64_t> (1, 16384 / frameBytes);
    std::vector<uint8_t> window ((size_t) (windowFrames * frameBytes));
    int64_t onlyStated = 0, onlyOther = 0, nonzero = 0, inLowBytes = 0, scaledFloats = 0;
    for (int part = 0; part < 4; ++part)
    {
        const int64_t first = layout.present * part / 4;
        const int64_t frames = std::min (windowFrames, layout.present - first);
        const auto bytes = (size_t) (frames * frameBytes);
        if (frames <= 0 || ! in.setPosition (layout.dataStart + first * frameBytes)
            || in.read (window.data(), bytes) != (int) bytes)
            break;
        for (size_t at = 0; at + (size_t) layout.bytesPerSample <= bytes; at += (size_t) layout.bytesPerSample)
        {
            uint32_t slot = 0;
            for (int b = 0; b < layout.bytesPerSample; ++b)
                slot |= (uint32_t) window[at + (size_t) b] << (8 * b);
            if (slot == 0)
                continue;
            const bool statedFits = slotFits (slot, containerBits, stated, valid);
            const bool otherFits = slotFits (slot, containerBits, other, valid);
            onlyStated += statedFits && ! otherFits ? 1 : 0;
            onlyOther += otherFits && ! statedFits ? 1 : 0;
            ++nonzero;
            inLowBytes += slotFits (slot, containerBits, bottom, valid) ? 1 : 0;
            float asFloat;
            std::memcpy (&asFloat, &slot, 4);
            const float size = std::abs (asFloat);
            scaledFloats += std::isfinite (size) && size >= 1.0f / 256.0f && size <= 8388608.0f * 1.001f ? 1 : 0;
        }
    }
    if (layout.mayHoldScaledFloats && nonzero >= 64 && inLowBytes == 0 && scaledFloats * 20 >= nonzero * 19)
    {
        layout.encoding = PcmFileReader::Encoding::floatLE;
        layout.floatScale = 1.0f / 8388608.0f;
        return;
    }
    if (onlyOther > 0 && onlyStated == 0)
        layout.validShift = other;
}

bool parseWav (juce::InputStream& in, int64_t fileSize, PcmFileReader::Layout& layout)
{
    char id[4];
    if (! in.setPosition (0) || in.read (id, 4) != 4)
        return false;
    const bool rf64 = sameId (id, "RF64") || sameId (id, "BW64");
    if (! rf64 && ! sameId (id, "RIFF"))
        return false;
    const auto riffSize = (uint32_t) in.readInt();
    if (in.read (id, 4) != 4 || ! sameId (id, "WAVE"))
        return false;

    int64_t ds64DataSize = -1;
    bool haveFormat = false, haveData = false, dataSizeKnown = true;
    int tag = 0, blockAlign = 0, bits = 0, validBits = 0;
    int64_t dataSize = 0;

    for (int64_t pos = 12; pos + 8 <= fileSize;)
    {
        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            break;
        const auto size = (uint32_t) in.readInt();
        const int64_t body = pos + 8;
        int64_t chunkSize = size;

        if (sameId (id, "ds64") && rf64 && size >= 28)
        {
            (void) in.readInt64(); // the RIFF size: the chunks are walked to the end of the file anyway
            ds64DataSize = in.readInt64();
        }
        else if (sameId (id, "fmt ") && size >= 16)
        {
            tag = (uint16_t) in.readShort();
            layout.channels = (uint16_t) in.readShort();
            layout.rate = (double) (uint32_t) in.readInt();
            (void) in.readInt(); // bytes per second: derived, not needed
            blockAlign = (uint16_t) in.readShort();
            bits = (uint16_t) in.readShort();
            if (tag == 0xFFFE)
            {
                tag = 0;
                if (size >= 40)
                {
                    (void) in.readShort();                 // the extension's size
                    validBits = (uint16_t) in.readShort(); // 0 from some writers: all of them
                    layout.channelMask = in.readInt();
                    const auto subFormat = (uint32_t) in.readInt();
                    uint8_t rest[12];
                    static const uint8_t usual[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
                    if (in.read (rest, 12) == 12 && std::memcmp (rest, usual, 12) == 0 && subFormat < 0x10000)
                        tag = (int) subFormat;
                }
            }
            haveFormat = true;
        }
        else if (sameId (id, "data"))
        {
            haveData = true;
            layout.dataStart = body;
            if (rf64 && size == unknownSize && ds64DataSize >= 0)
                chunkSize = dataSize = ds64DataSize;
            else if (size == unknownSize)
                dataSizeKnown = false; // written to a stream: the data runs to the end
            else if (size == 0 && body < fileSize && (riffSize == 0 || ! chunkStartsAt (in, body, fileSize)))
                dataSizeKnown = false; // never finished: sound follows a header that still says 0
            else
                dataSize = size;
            if (haveFormat || ! dataSizeKnown)
                break;
        }
        pos = body + chunkSize + (chunkSize & 1);
    }

    if (! haveFormat || ! haveData || layout.channels <= 0)
        return false;

    const int minimumBytes = (bits + 7) / 8;
    const int container =
        blockAlign > 0 && blockAlign % layout.channels == 0 ? blockAlign / layout.channels : minimumBytes;
    switch (tag)
    {
        case 1:
        {
            if (bits < 1)
                return false;
            const int valid = validBits > 0 ? validBits : bits;
            const juce::String sampleText (juce::String (bits) + "-bit sample");
            if (container < minimumBytes)
                layout.refusal = "The WAV file's header gives each " + sampleText + " only " + juce::String (container)
                                 + (container == 1 ? " byte" : " bytes") + " - it may be damaged.";
            else if (valid > bits)
                layout.refusal = "The WAV file's header says " + juce::String (valid) + " bits of each " + sampleText
                                 + " count - it may be damaged.";
            else if (container > 4)
                layout.refusal = "Lorikeet reads WAV samples of up to 32 bits; this file keeps each " + sampleText
                                 + " in " + juce::String (container) + " bytes.";
            else if (container > 1 && bits <= 8)
                layout.refusal = "Lorikeet can't read this WAV file: it keeps each 8-bit sample in "
                                 + juce::String (container) + " bytes.";
            if (layout.refusal.isNotEmpty())
                return false;
            layout.encoding = container == 1 ? PcmFileReader::Encoding::unsigned8 : PcmFileReader::Encoding::signedLE;
            layout.bytesPerSample = container;
            layout.validBits = valid;
            // A header may name a sample smaller than its slot (24-bit samples
            // in 4 bytes): the sample's bytes then come first, as the low-order
            // part of the slot, and the rest is padding. A slot of the sample's
            // own size holds it at the top (20 valid bits of 24, 24 of 32).
            layout.validShift = container == minimumBytes ? 8 * container - valid : 8 * minimumBytes - valid;
            layout.mayHoldScaledFloats = bits == 24 && valid == 24 && container == 4;
            break;
        }
        case 3:
            if ((bits != 32 && bits != 64) || container != bits / 8)
                return false;
            layout.encoding = PcmFileReader::Encoding::floatLE;
            layout.bytesPerSample = container;
            break;
        case 6:
        case 7:
            if (bits != 8)
                return false;
            layout.encoding = tag == 6 ? PcmFileReader::Encoding::aLaw : PcmFileReader::Encoding::muLaw;
            layout.bytesPerSample = 1;
            break;
        default: return false; // compressed: the system decoder's
    }
    const int64_t frameBytes = (int64_t) layout.channels * layout.bytesPerSample;
    if (! finishLayout (layout, fileSize, dataSize / frameBytes, dataSizeKnown))
        return false;
    if (layout.encoding == PcmFileReader::Encoding::signedLE)
        placeValidBits (in, layout);
    return true;
}

bool parseAiff (juce::InputStream& in, int64_t fileSize, PcmFileReader::Layout& layout)
{
    char id[4], kind[4];
    if (! in.setPosition (0) || in.read (id, 4) != 4 || ! sameId (id, "FORM"))
        return false;
    (void) in.readIntBigEndian(); // the FORM size: the chunks are walked to the end of the file anyway
    if (in.read (kind, 4) != 4 || (! sameId (kind, "AIFF") && ! sameId (kind, "AIFC")))
        return false;
    const bool aifc = sameId (kind, "AIFC");

    bool haveCommon = false, haveSound = false, soundSizeKnown = true;
    int64_t commonFrames = 0, soundBytes = 0;
    int sampleSize = 0;
    char compression[4] = { 'N', 'O', 'N', 'E' };

    for (int64_t pos = 12; pos + 8 <= fileSize;)
    {
        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            break;
        const auto size = (uint32_t) in.readIntBigEndian();
        const int64_t body = pos + 8;

        if (sameId (id, "COMM") && size >= 18)
        {
            layout.channels = (uint16_t) in.readShortBigEndian();
            commonFrames = (uint32_t) in.readIntBigEndian();
            sampleSize = (uint16_t) in.readShortBigEndian();
            uint8_t rate[10];
            if (in.read (rate, 10) != 10)
                return false;
            layout.rate = extendedToDouble (rate);
            if (aifc && size >= 22 && in.read (compression, 4) != 4)
                return false;
            haveCommon = true;
        }
        else if (sameId (id, "SSND") && size >= 8)
        {
            haveSound = true;
            const auto offset = (int64_t) (uint32_t) in.readIntBigEndian();
            (void) in.readIntBigEndian(); // block size: alignment only
            layout.dataStart = body + 8 + offset;
            if (size == unknownSize)
                soundSizeKnown = false; // written to a stream
            else
                soundBytes = std::max<int64_t> (0, (int64_t) size - 8 - offset);
            if (haveCommon)
                break;
        }
        else if (sameId (id, "SSND") && size == 0)
        {
            // Written to a stream or never finished: the sound runs to the end.
            haveSound = true;
            soundSizeKnown = false;
            const auto offset = (int64_t) (uint32_t) in.readIntBigEndian();
            layout.dataStart = body + 8 + offset;
            break;
        }
        pos = body + size + (size & 1);
    }

    if (! haveCommon || ! haveSound || layout.channels <= 0)
        return false;

    using E = PcmFileReader::Encoding;
    const int bytes = (sampleSize + 7) / 8;
    auto is = [&] (const char* a, const char* b = nullptr)
    { return sameId (compression, a) || (b != nullptr && sameId (compression, b)); };
    if (! aifc || is ("NONE", "twos"))
        layout.encoding = E::signedBE, layout.bytesPerSample = bytes;
    else if (is ("sowt"))
        layout.encoding = E::signedLE, layout.bytesPerSample = bytes;
    else if (is ("in24"))
        layout.encoding = E::signedBE, layout.bytesPerSample = 3;
    else if (is ("in32"))
        layout.encoding = E::signedBE, layout.bytesPerSample = 4;
    else if (is ("23ni"))
        layout.encoding = E::signedLE, layout.bytesPerSample = 3;
    else if (is ("42ni"))
        layout.encoding = E::signedLE, layout.bytesPerSample = 4;
    else if (is ("fl32", "FL32"))
        layout.encoding = E::floatBE, layout.bytesPerSample = 4;
    else if (is ("fl64", "FL64"))
        layout.encoding = E::floatBE, layout.bytesPerSample = 8;
    else if (is ("alaw", "ALAW"))
        layout.encoding = E::aLaw, layout.bytesPerSample = 1;
    else if (is ("ulaw", "ULAW"))
        layout.encoding = E::muLaw, layout.bytesPerSample = 1;
    else if (is ("raw "))
        layout.encoding = E::unsigned8, layout.bytesPerSample = 1;
    else
        return false; // compressed: the system decoder's
    if ((layout.encoding == E::signedBE || layout.encoding == E::signedLE)
        && (layout.bytesPerSample < 1 || layout.bytesPerSample > 4))
        return false;
    if (layout.encoding == E::unsigned8 && sampleSize != 8)
        return false;
    // Samples narrower than their bytes (20 bits in 3) are left-justified.
    const int slotBits = 8 * layout.bytesPerSample;
    layout.validBits = sampleSize >= 1 && sampleSize <= slotBits ? sampleSize : slotBits;
    layout.validShift = slotBits - layout.validBits;

    // The length is what COMM gives, but never more than SSND holds; a
    // stream's COMM may still say 0.
    const int64_t frameBytes = (int64_t) layout.channels * layout.bytesPerSample;
    if (! soundSizeKnown && commonFrames == 0)
        return finishLayout (layout, fileSize, 0, false);
    const int64_t declared = soundSizeKnown ? std::min (commonFrames, soundBytes / frameBytes) : commonFrames;
    return finishLayout (layout, fileSize, declared, true);
}
} // namespace

//==============================================================================
std::unique_ptr<PcmFileReader> PcmFileReader::open (juce::InputStream* stream, Container container,
                                                    juce::String* refusal)
{
    if (stream == nullptr)
        return nullptr;
    const auto start = stream->getPosition();
    const auto fileSize = stream->getTotalLength();
    Layout layout;
    const bool ok =
        fileSize > 0
        && (container == Container::wav ? parseWav (*stream, fileSize, layout) : parseAiff (*stream, fileSize, layout));
    if (! ok)
    {
        if (refusal != nullptr)
            *refusal = layout.refusal;
        (void) stream->setPosition (start); // the caller may try another reader on it
        return nullptr;
    }
    return std::make_unique<PcmFileReader> (stream, container == Container::wav ? "WAV file" : "AIFF file", layout);
}

juce::String PcmFileReader::refusal (const juce::File& file, Container container)
{
    juce::FileInputStream in (file);
    Layout layout;
    if (! in.openedOk() || in.getTotalLength() <= 0)
        return {};
    if (container == Container::wav)
        (void) parseWav (in, in.getTotalLength(), layout);
    else
        (void) parseAiff (in, in.getTotalLength(), layout);
    return layout.refusal;
}

PcmFileReader::PcmFileReader (juce::InputStream* stream, const juce::String& nameOfFormat, const Layout& layout)
    : juce::AudioFormatReader (stream, nameOfFormat),
      encoding (layout.encoding),
      bytesPerSample (layout.bytesPerSample),
      bytesPerFrame (layout.channels * layout.bytesPerSample),
      validBits (layout.validBits > 0 ? layout.validBits : layout.bytesPerSample * 8),
      validShift (layout.validBits > 0 ? layout.validShift : 0),
      floatScale (layout.floatScale),
      dataStart (layout.dataStart),
      presentFrames (layout.present)
{
    sampleRate = layout.rate;
    numChannels = (unsigned int) layout.channels;
    lengthInSamples = layout.length;
    usesFloatingPointData = encoding == Encoding::floatLE || encoding == Encoding::floatBE;
    const bool integer =
        encoding == Encoding::signedLE || encoding == Encoding::signedBE || encoding == Encoding::unsigned8;
    bitsPerSample = (unsigned int) (integer ? validBits : bytesPerSample * 8);
    if (layout.channelMask != 0)
        metadataValues.set ("ChannelMask", juce::String (layout.channelMask));
    scratch.malloc (scratchBytes);
}

void PcmFileReader::convert (const uint8_t* bytes, int* const* dest, int numDest, int offset, int frames) const noexcept
{
    const int channels = (int) numChannels;
    for (int c = 0; c < numDest; ++c)
    {
        int* out = dest[c];
        if (out == nullptr)
            continue;
        out += offset;
        if (c >= channels)
        {
            std::fill (out, out + frames, 0);
            continue;
        }
        const uint8_t* p = bytes + (size_t) c * (size_t) bytesPerSample;
        const auto step = (size_t) bytesPerFrame;
        // The valid bits, moved to the top of the int; padding and whatever
        // lies around them are dropped.
        const int up = 32 - validShift - validBits;
        const uint32_t keep = ~0u << (32 - validBits);
        switch (encoding)
        {
            case Encoding::signedLE:
                for (int f = 0; f < frames; ++f, p += step)
                {
                    uint32_t v = 0;
                    for (int b = 0; b < bytesPerSample; ++b)
                        v |= (uint32_t) p[b] << (8 * b);
                    out[f] = (int) ((v << up) & keep);
                }
                break;
            case Encoding::signedBE:
                for (int f = 0; f < frames; ++f, p += step)
                {
                    uint32_t v = 0;
                    for (int b = 0; b < bytesPerSample; ++b)
                        v = (v << 8) | p[b];
                    out[f] = (int) ((v << up) & keep);
                }
                break;
            case Encoding::unsigned8:
                for (int f = 0; f < frames; ++f, p += step)
                    out[f] = (int) (((uint32_t) (p[0] ^ 0x80) << 24) & keep);
                break;
            case Encoding::aLaw:
            case Encoding::muLaw:
            {
                const auto& table = lawTable (encoding == Encoding::aLaw);
                for (int f = 0; f < frames; ++f, p += step)
                    out[f] = table[p[0]];
                break;
            }
            case Encoding::floatLE:
            case Encoding::floatBE:
            {
                auto* floats = reinterpret_cast<float*> (out);
                const bool swap = (encoding == Encoding::floatBE) != juce::ByteOrder::isBigEndian();
                for (int f = 0; f < frames; ++f, p += step)
                {
                    uint8_t b[8];
                    for (int i = 0; i < bytesPerSample; ++i)
                        b[i] = p[swap ? bytesPerSample - 1 - i : i];
                    if (bytesPerSample == 4)
                    {
                        std::memcpy (floats + f, b, 4);
                        floats[f] *= floatScale;
                    }
                    else
                    {
                        double d;
                        std::memcpy (&d, b, 8);
                        floats[f] = (float) d;
                    }
                }
                break;
            }
        }
    }
}

bool PcmFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    if (numSamples <= 0)
        return true;

    // Frames the header promises but the file does not hold read as zeros,
    // and the read says it could not be served.
    const int present = (int) std::clamp<juce::int64> (presentFrames - startSampleInFile, 0, numSamples);
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr && present < numSamples)
            std::fill (destChannels[c] + startOffsetInDestBuffer + present,
                       destChannels[c] + startOffsetInDestBuffer + numSamples, 0);

    const int framesPerPass = std::max (1, scratchBytes / bytesPerFrame);
    bool ok = present == numSamples;
    if (present > 0 && ! input->setPosition (dataStart + startSampleInFile * bytesPerFrame))
        ok = false;
    for (int done = 0; done < present;)
    {
        const int n = std::min (framesPerPass, present - done);
        const auto want = (size_t) n * (size_t) bytesPerFrame;
        uint8_t* bytes = scratch.get();
        juce::HeapBlock<uint8_t> large;
        if (want > (size_t) scratchBytes)
        {
            large.malloc (want); // one frame wider than the scratch (hundreds of 64-bit channels)
            bytes = large.get();
        }
        const auto got = input->read (bytes, want);
        if (got < (juce::int64) want)
        {
            std::memset (bytes + std::max<juce::int64> (0, got), 0, want - (size_t) std::max<juce::int64> (0, got));
            ok = false; // the file shrank under the reader
        }
        convert (bytes, destChannels, numDestChannels, startOffsetInDestBuffer + done, n);
        done += n;
    }
    return ok;
}

} // namespace lorikeet
