#pragma once

#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet::TagBytes
{

/** The most any single tag part (a tag body, a block, a box's content) may
    hold when read into memory, and the most boxes or blocks in any list. */
constexpr juce::int64 maxPartBytes = 67108864;
constexpr int maxListEntries = 4096;

// Big- and little-endian numbers and ID3's 7-bit groups, read from bytes the
// caller has already checked are there.
inline uint32_t be32 (const uint8_t* p) noexcept
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}
inline uint64_t be64 (const uint8_t* p) noexcept
{
    return ((uint64_t) be32 (p) << 32) | be32 (p + 4);
}
inline uint32_t be24 (const uint8_t* p) noexcept
{
    return ((uint32_t) p[0] << 16) | ((uint32_t) p[1] << 8) | p[2];
}
inline uint32_t le32 (const uint8_t* p) noexcept
{
    return ((uint32_t) p[3] << 24) | ((uint32_t) p[2] << 16) | ((uint32_t) p[1] << 8) | (uint32_t) p[0];
}
inline uint32_t syncSafe (const uint8_t* p) noexcept
{
    return ((uint32_t) (p[0] & 0x7f) << 21) | ((uint32_t) (p[1] & 0x7f) << 14) | ((uint32_t) (p[2] & 0x7f) << 7)
           | (uint32_t) (p[3] & 0x7f);
}

inline void putBe32 (juce::MemoryOutputStream& out, uint32_t v)
{
    const uint8_t b[4] = { (uint8_t) (v >> 24), (uint8_t) (v >> 16), (uint8_t) (v >> 8), (uint8_t) v };
    out.write (b, 4);
}
inline void putBe24 (juce::MemoryOutputStream& out, uint32_t v)
{
    const uint8_t b[3] = { (uint8_t) (v >> 16), (uint8_t) (v >> 8), (uint8_t) v };
    out.write (b, 3);
}
inline void putLe32 (juce::MemoryOutputStream& out, uint32_t v)
{
    const uint8_t b[4] = { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) };
    out.write (b, 4);
}
inline void putBytes (juce::MemoryOutputStream& out, const char* text, size_t n)
{
    out.write (text, n);
}

/** A four-character code as the 32-bit big-endian number it is stored as. */
constexpr uint32_t fourCC (const char (&s)[5]) noexcept
{
    return ((uint32_t) (uint8_t) s[0] << 24) | ((uint32_t) (uint8_t) s[1] << 16) | ((uint32_t) (uint8_t) s[2] << 8)
           | (uint32_t) (uint8_t) s[3];
}

/** Reads exactly n bytes at the stream's position; false on a short read. */
[[nodiscard]] bool readExactly (juce::InputStream& in, void* dest, juce::int64 n);

/** Reads n bytes (at most maxPartBytes) at position into a block; false on a
    short read or an absurd size. */
[[nodiscard]] bool readBlock (juce::InputStream& in, juce::int64 position, juce::int64 n, juce::MemoryBlock& dest);

/** Copies the stream from `from` to its end (count < 0) or `count` bytes;
    true only when every byte was read and written. */
[[nodiscard]] bool copyRange (juce::InputStream& in, juce::OutputStream& out, juce::int64 from, juce::int64 count);

/** One ISO box: its start, header size (8 or 16) and whole size. */
struct Box
{
    uint32_t type = 0;
    juce::int64 start = 0;
    juce::int64 header = 8;
    juce::int64 size = 0;

    juce::int64 contentStart() const noexcept { return start + header; }
    juce::int64 contentSize() const noexcept { return size - header; }
    juce::int64 end() const noexcept { return start + size; }
};

/** Lists the boxes between begin and end. A size of 1 takes a 64-bit size; a
    size of 0 runs to `end` only at the top level; a size below its header or
    a box running past `end` ends the list, as do maxListEntries boxes. */
std::vector<Box> listBoxes (juce::InputStream& in, juce::int64 begin, juce::int64 end, bool topLevel);

/** Same over bytes in memory. */
std::vector<Box> listBoxes (const juce::MemoryBlock& data, juce::int64 begin, juce::int64 end, bool topLevel);

/** One FLAC metadata block: type, last flag, where its body starts and its length. */
struct FlacBlock
{
    int type = 0;
    bool last = false;
    juce::int64 bodyStart = 0;
    juce::int64 length = 0;
};

/** The metadata blocks of a FLAC stream; empty when it does not begin "fLaC",
    a header cannot be read, a block would end beyond the stream, or
    maxListEntries blocks pass without a last-block flag. */
std::vector<FlacBlock> listFlacBlocks (juce::InputStream& in);

} // namespace lorikeet::TagBytes
