/*
 * Bounded byte-level helpers for walking tag structures in a stream: exact reads, position-checked
 * block reads, range copies, and listers for ISO boxes and FLAC metadata blocks. Every read goes
 * through readExactly, which loops until the requested count has arrived and treats a short read
 * as failure. readBlock and the listers add position and size checks, so a damaged length field
 * ends the walk instead of reading past the stream. Both listers cap their output at
 * maxListEntries. listBoxes stops quietly at the first bad header and keeps the boxes before it,
 * while listFlacBlocks returns nothing at all when any header fails.
 */
#include "formats/TagBytes.h"

#include <algorithm>
#include <cstring>

namespace lorikeet::TagBytes
{

bool readExactly (juce::InputStream& in, void* dest, juce::int64 n)
{
    auto* p = static_cast<char*> (dest);
    while (n > 0)
    {
        // Asks for at most 1 MiB per call so the count fits the int that InputStream::read takes;
        // a 3 MiB request becomes three calls.
        const int chunk = (int) std::min<juce::int64> (n, 1 << 20);
        const int got = in.read (p, chunk);
        // A zero or negative count means the stream ended or failed; bytes already copied stay in
        // dest, but the call still reports failure.
        if (got <= 0)
            return false;
        p += got;
        n -= got;
    }
    return true;
}

bool readBlock (juce::InputStream& in, juce::int64 position, juce::int64 n, juce::MemoryBlock& dest)
{
    // The size cap is checked before anything is allocated, so a length field claiming gigabytes
    // never reaches setSize.
    if (n < 0 || n > maxPartBytes || position < 0)
        return false;
    const auto total = in.getTotalLength();
    // A stream of unknown length (negative total) skips this check and relies on the short read
    // below; comparing n with total - position avoids overflowing position + n.
    if (total >= 0 && (position > total || n > total - position))
        return false;
    if (! in.setPosition (position))
        return false;
    dest.setSize ((size_t) n, false);
    return readExactly (in, dest.getData(), n);
}

bool copyRange (juce::InputStream& in, juce::OutputStream& out, juce::int64 from, juce::int64 count)
{
    if (from < 0 || ! in.setPosition (from))
        return false;
    const auto total = in.getTotalLength();
    // A negative count means copy to the end, which needs a known length; from 100 in a 1000-byte
    // stream this copies 900 bytes.
    if (count < 0)
    {
        if (total < 0 || from > total)
            return false;
        count = total - from;
    }
    std::vector<char> buffer (16384);
    while (count > 0)
    {
        const int want = (int) std::min<juce::int64> (count, (juce::int64) buffer.size());
        const int got = in.read (buffer.data(), want);
        if (got <= 0 || ! out.write (buffer.data(), (size_t) got))
            return false;
        count -= got;
    }
    return true;
}

std::vector<Box> listBoxes (juce::InputStream& in, juce::int64 begin, juce::int64 end, bool topLevel)
{
    std::vector<Box> boxes;
    juce::int64 pos = begin;
    // Fewer than 8 bytes left cannot hold a box header, so trailing bytes are ignored.
    while (end - pos >= 8 && (int) boxes.size() < maxListEntries)
    {
        uint8_t h[16];
        if (! in.setPosition (pos) || ! readExactly (in, h, 8))
            break;
        Box box;
        box.start = pos;
        box.type = be32 (h + 4);
        uint64_t size = be32 (h);
        // A size field of 1 means the real size is the 64-bit number after the type, which makes
        // the header 16 bytes.
        if (size == 1)
        {
            if (end - pos < 16 || ! readExactly (in, h + 8, 8))
                break;
            box.header = 16;
            size = be64 (h + 8);
        }
        else if (size == 0)
        {
            // Size 0 means the box runs to the end, accepted only at the top level; inside a box
            // it ends the list.
            if (! topLevel)
                break;
            size = (uint64_t) (end - pos);
        }
        // A size below its own header would not move pos forward, and one past end would overrun
        // the parent; either ends the list and keeps the boxes before it.
        if (size < (uint64_t) box.header || size > (uint64_t) (end - pos))
            break;
        box.size = (juce::int64) size;
        boxes.push_back (box);
        pos += box.size;
    }
    return boxes;
}

std::vector<Box> listBoxes (const juce::MemoryBlock& data, juce::int64 begin, juce::int64 end, bool topLevel)
{
    juce::MemoryInputStream in (data, false);
    // Clamps end to the block, so a caller's end beyond the data stops at the last byte held
    // instead of failing midway.
    end = std::min<juce::int64> (end, (juce::int64) data.getSize());
    return listBoxes (in, begin, end, topLevel);
}

std::vector<FlacBlock> listFlacBlocks (juce::InputStream& in)
{
    std::vector<FlacBlock> blocks;
    const auto total = in.getTotalLength();
    uint8_t h[4];
    if (total < 4 || ! in.setPosition (0) || ! readExactly (in, h, 4) || std::memcmp (h, "fLaC", 4) != 0)
        return {};
    juce::int64 pos = 4;
    for (;;)
    {
        // A chain with no last-block flag within maxListEntries blocks is treated as damaged and
        // yields nothing, not a partial list.
        if ((int) blocks.size() >= maxListEntries)
            return {};
        if (! in.setPosition (pos) || ! readExactly (in, h, 4))
            return {};
        FlacBlock block;
        // The header byte packs the last-block flag in its top bit and the type in its low seven
        // bits; a 24-bit length follows.
        block.last = (h[0] & 0x80) != 0;
        block.type = h[0] & 0x7f;
        block.bodyStart = pos + 4;
        block.length = (juce::int64) be24 (h + 1);
        // Comparing with total - bodyStart avoids overflow; a block ending past the stream empties
        // the whole list.
        if (block.length > total - block.bodyStart)
            return {};
        blocks.push_back (block);
        pos = block.bodyStart + block.length;
        if (block.last)
            return blocks;
    }
}

} // namespace lorikeet::TagBytes
