/*
 * Identifies what a sound file holds from its first 64 bytes, not its name. sniff checks container
 * signatures in a fixed order, and oggCodec looks inside the first Ogg packet. sniffSoundContent
 * first steps over a leading ID3v2 tag, so FLAC behind one is still found. usualExtension and
 * contentFormatName turn the result into an extension and a display name.
 */
#include "formats/SoundContent.h"

#include <cstring>

namespace lorikeet
{

namespace
{
// Only this many bytes are read, so a signature that lies past them cannot match.
constexpr int headBytes = 64;

bool startsWith (const uint8_t* data, size_t size, size_t at, const char* text)
{
    const auto n = std::strlen (text);
    // Checking at + n <= size first keeps the compare inside the bytes read, so a short file
    // simply fails the match.
    return at + n <= size && std::memcmp (data + at, text, n) == 0;
}

bool mpegSync (const uint8_t* data, size_t size, size_t at)
{
    // Eleven set bits: all of the first byte and the top three of the second.
    return at + 2 <= size && data[at] == 0xFF && (data[at + 1] & 0xE0) == 0xE0;
}

/** The first packet of an Ogg stream starts right after the first page's
    segment table; its first bytes name the codec. */
SoundContent oggCodec (const uint8_t* data, size_t size)
{
    if (size < 27)
        return SoundContent::oggOther;
    // Byte 26 counts the one-byte segment entries, so with one segment the packet starts at 28. A
    // long table pushes it past the 64 bytes read, which gives oggOther.
    const size_t packet = 27 + (size_t) data[26];
    if (startsWith (data, size, packet, "\x01vorbis"))
        return SoundContent::oggVorbis;
    if (startsWith (data, size, packet, "OpusHead"))
        return SoundContent::oggOpus;
    if (startsWith (data, size, packet,
                    "\x7f"
                    "FLAC"))
        return SoundContent::oggFlac;
    return SoundContent::oggOther;
}

SoundContent sniff (const uint8_t* data, size_t size)
{
    static const uint8_t asfGuid[] = { 0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C };

    // Fixed signatures come before the ID3 and frame-sync checks, since a bare 0xFF sync is the
    // weakest evidence.
    if ((startsWith (data, size, 0, "RIFF") || startsWith (data, size, 0, "RF64") || startsWith (data, size, 0, "BW64"))
        && startsWith (data, size, 8, "WAVE"))
        return SoundContent::wav;
    if (startsWith (data, size, 0, "FORM")
        && (startsWith (data, size, 8, "AIFF") || startsWith (data, size, 8, "AIFC")))
        return SoundContent::aiff;
    if (startsWith (data, size, 0, "fLaC"))
        return SoundContent::flac;
    if (startsWith (data, size, 0, "OggS"))
        return oggCodec (data, size);
    if (startsWith (data, size, 4, "ftyp"))
        return SoundContent::mp4;
    if (size >= sizeof (asfGuid) && std::memcmp (data, asfGuid, sizeof (asfGuid)) == 0)
        return SoundContent::asf;
    if (startsWith (data, size, 0, "ID3"))
        return SoundContent::mpeg; // FLAC behind an ID3 tag is told apart by the caller, which reads on
    if (mpegSync (data, size, 0))
        return (data[1] & 0x06) == 0 ? SoundContent::adts : SoundContent::mpeg;
    return SoundContent::unknown;
}
} // namespace

SoundContent sniffSoundContent (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return SoundContent::unknown;

    uint8_t head[headBytes] = {};
    const auto got = in.read (head, headBytes);
    if (got <= 0)
        return SoundContent::unknown;

    // Ten bytes hold the whole ID3v2 header: flags in byte 5, size in bytes 6 to 9.
    if (got >= 10 && startsWith (head, (size_t) got, 0, "ID3"))
    {
        // An ID3v2 tag (its size is synch-safe, a footer adds ten bytes) may
        // stand before FLAC too; what follows it decides.
        const int64_t tagSize = ((int64_t) (head[6] & 0x7F) << 21) | ((int64_t) (head[7] & 0x7F) << 14)
                                | ((int64_t) (head[8] & 0x7F) << 7) | (int64_t) (head[9] & 0x7F);
        // Each size byte gives seven bits, so 00 00 02 01 is 2*128+1 = 257, and FLAC is looked for
        // at 267, or at 277 with the footer flag.
        const int64_t after = 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
        uint8_t next[headBytes] = {};
        // When the seek or read fails, the file is still reported as mpeg.
        if (in.setPosition (after))
        {
            const auto more = in.read (next, headBytes);
            if (more > 0 && startsWith (next, (size_t) more, 0, "fLaC"))
                return SoundContent::flac;
        }
        return SoundContent::mpeg;
    }
    return sniff (head, (size_t) got);
}

juce::String usualExtension (SoundContent content)
{
    switch (content)
    {
        case SoundContent::wav: return ".wav";
        case SoundContent::aiff: return ".aiff";
        case SoundContent::flac: return ".flac";
        case SoundContent::oggVorbis: return ".ogg";
        case SoundContent::oggOpus: return ".opus";
        case SoundContent::oggFlac: return ".oga";
        case SoundContent::oggOther: return ".ogg";
        case SoundContent::mpeg: return ".mp3";
        case SoundContent::adts: return ".aac";
        case SoundContent::mp4: return ".m4a";
        case SoundContent::asf: return ".wma";
        // With no case returning for unknown, it falls through to the empty string.
        case SoundContent::unknown: break;
    }
    return {};
}

juce::String contentFormatName (SoundContent content)
{
    switch (content)
    {
        case SoundContent::wav: return "WAV";
        case SoundContent::aiff: return "AIFF";
        case SoundContent::flac:
        case SoundContent::oggFlac: return "FLAC";
        case SoundContent::oggVorbis: return "OGG";
        case SoundContent::oggOpus: return "Opus";
        case SoundContent::mpeg: return "MP3";
        case SoundContent::adts: return "AAC";
        case SoundContent::asf: return "WMA";
        // These get an empty name.
        case SoundContent::oggOther:
        case SoundContent::mp4:
        case SoundContent::unknown: break;
    }
    return {};
}

} // namespace lorikeet
