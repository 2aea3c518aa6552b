/*
 * Writes a zip archive onto a seekable output stream and computes the CRC-32 it needs, with
 * carry-less multiplication on x86-64 CPUs that support it and zlib otherwise. An entry is added
 * in one of two ways. addEntry takes a whole buffer, stored or deflated, and writes its local
 * header with final sizes at once. beginStoredEntry hands out an EntryStream that the caller
 * fills; endEntry then closes it and rewrites the local header in place with the CRC and size.
 * Only one entry may be open at a time, finish writes the central directory and end record from
 * entries, and once failed is set every later call refuses.
 */
#include "formats/ZipWriter.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lorikeet
{

namespace
{
// Bytes at the start of each stored entry that EntryStream keeps in memory; rewrites inside this
// span cost nothing, while rewrites beyond it make the entry fail.
constexpr int64_t prefixBytes = 65536;
} // namespace

namespace
{
// zlib's crc32 takes a uInt length, so the buffer goes in chunks of at most 1 GiB. The value
// passed and returned is the finished (inverted) CRC, as zlib uses it.
uint32_t zlibCrc (uint32_t crc, const unsigned char* p, size_t numBytes) noexcept
{
    uLong c = crc;
    while (numBytes > 0)
    {
        const auto n = (uInt) std::min<size_t> (numBytes, 1u << 30);
        c = ::crc32 (c, p, n);
        p += n;
        numBytes -= n;
    }
    return (uint32_t) c;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LK_FOLDING __attribute__ ((target ("pclmul,sse4.1")))

LK_FOLDING inline __m128i load (const unsigned char* at)
{
    return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (at));
}

/** x times the two fold constants, plus the next 16 bytes. */
LK_FOLDING inline __m128i fold (__m128i x, __m128i k, __m128i next)
{
    // Carry-less products of the low halves (selector 0x00) and the high halves (0x11) of x and k;
    // their XOR with the next block folds x forward.
    const __m128i lo = _mm_clmulepi64_si128 (x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128 (x, k, 0x11);
    return _mm_xor_si128 (_mm_xor_si128 (hi, lo), next);
}

/** CRC-32 (the zip polynomial, reflected) by folding 64 bytes at a time with
    carry-less multiplication, after Intel's "Fast CRC Computation for Generic
    Polynomials Using PCLMULQDQ". numBytes >= 64 and a multiple of 16; crc is
    the running register, already inverted. About four times zlib's speed,
    which a tape of eight long takes feels. */
LK_FOLDING uint32_t foldedCrc (uint32_t crc, const unsigned char* p, size_t numBytes) noexcept
{
    alignas (16) static const uint64_t k1k2[] = { 0x0154442bd4ULL, 0x01c6e41596ULL };
    alignas (16) static const uint64_t k3k4[] = { 0x01751997d0ULL, 0x00ccaa009eULL };
    alignas (16) static const uint64_t k5k0[] = { 0x0163cd6124ULL, 0 };
    alignas (16) static const uint64_t poly[] = { 0x01db710641ULL, 0x01f7011641ULL };

    // Four independent 16-byte lanes are folded in parallel, 64 bytes per step. The running
    // register is XORed into the low 32 bits of the first block only.
    __m128i x1 = load (p), x2 = load (p + 16), x3 = load (p + 32), x4 = load (p + 48);
    x1 = _mm_xor_si128 (x1, _mm_cvtsi32_si128 ((int) crc));
    __m128i k = _mm_load_si128 (reinterpret_cast<const __m128i*> (k1k2));
    p += 64;
    numBytes -= 64;

    while (numBytes >= 64)
    {
        x1 = fold (x1, k, load (p));
        x2 = fold (x2, k, load (p + 16));
        x3 = fold (x3, k, load (p + 32));
        x4 = fold (x4, k, load (p + 48));
        p += 64;
        numBytes -= 64;
    }

    // Collapses the four lanes into x1 with the second constant pair, then folds whatever 16-byte
    // blocks remain (fewer than four).
    k = _mm_load_si128 (reinterpret_cast<const __m128i*> (k3k4));
    x1 = fold (x1, k, x2);
    x1 = fold (x1, k, x3);
    x1 = fold (x1, k, x4);
    while (numBytes >= 16)
    {
        x1 = fold (x1, k, load (p));
        p += 16;
        numBytes -= 16;
    }

    // 128 bits to 64
    const __m128i mask32 = _mm_setr_epi32 (~0, 0, ~0, 0);
    __m128i x = _mm_clmulepi64_si128 (x1, k, 0x10);
    x1 = _mm_xor_si128 (_mm_srli_si128 (x1, 8), x);
    k = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (k5k0));
    x = _mm_srli_si128 (x1, 4);
    x1 = _mm_xor_si128 (_mm_clmulepi64_si128 (_mm_and_si128 (x1, mask32), k, 0x00), x);

    // Barrett reduction to 32 bits
    k = _mm_load_si128 (reinterpret_cast<const __m128i*> (poly));
    x = _mm_clmulepi64_si128 (_mm_and_si128 (x1, mask32), k, 0x10);
    x = _mm_clmulepi64_si128 (_mm_and_si128 (x, mask32), k, 0x00);
    return (uint32_t) _mm_extract_epi32 (_mm_xor_si128 (x1, x), 1);
}

// The CPU check runs once; the static local's initialisation is thread-safe under C++11.
bool canFold() noexcept
{
    static const bool can = __builtin_cpu_supports ("pclmul") && __builtin_cpu_supports ("sse4.1");
    return can;
}
#endif
} // namespace

// Same contract as zlib's crc32, so the result chains into later calls. Example: 100 bytes on a
// capable CPU gives 96 folded bytes and 4 left over for zlib. foldedCrc works on the raw register,
// hence the inversion going in and coming out.
uint32_t crc32Update (uint32_t crc, const void* data, size_t numBytes) noexcept
{
    auto* p = static_cast<const unsigned char*> (data);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (numBytes >= 64 && canFold())
    {
        const size_t folded = numBytes & ~(size_t) 15;
        crc = ~foldedCrc (~crc, p, folded);
        p += folded;
        numBytes -= folded;
    }
#endif
    return zlibCrc (crc, p, numBytes);
}

// Gives the CRC of A followed by B from the two CRCs alone. A zero or negative length leaves crcA,
// which is what crc() relies on when nothing went past the prefix.
uint32_t crc32Combine (uint32_t crcA, uint32_t crcB, int64_t lengthB) noexcept
{
    if (lengthB <= 0)
        return crcA;
    return (uint32_t)::crc32_combine64 (crcA, crcB, (z_off64_t) lengthB);
}

//==============================================================================
/** The bytes of one stored entry: passes them to the archive's stream and
    keeps the CRC. The first 64 KiB are also kept in memory so that a header
    rewritten there still gives the right CRC; the rest is summed as it goes. */
class ZipWriter::EntryStream : public juce::OutputStream
{
public:
    // start is the archive offset of the entry's first data byte; every position this stream
    // reports is relative to it.
    EntryStream (juce::OutputStream& o, int64_t start) : out (o), dataStart (start) {}

    juce::int64 getPosition() override { return pos; }

    bool setPosition (juce::int64 p) override
    {
        // Only positions within what has already been written can be sought, so the entry never
        // has gaps.
        if (p < 0 || p > size || ! out.setPosition (dataStart + p))
            return false;
        pos = p;
        return true;
    }

    void flush() override { out.flush(); }

    bool write (const void* data, size_t n) override
    {
        if (n == 0)
            return true;
        auto* bytes = static_cast<const uint8_t*> (data);
        const int64_t end = pos + (int64_t) n;

        // Example: 70000 bytes written at 0 put 65536 into prefix; the remaining 4464 go into
        // tailCrc and crcEnd becomes 70000.
        if (pos < prefixBytes)
        {
            const int64_t k = std::min (end, prefixBytes) - pos;
            if ((int64_t) prefix.size() < pos + k)
                prefix.resize ((size_t) (pos + k));
            std::memcpy (prefix.data() + pos, bytes, (size_t) k);
        }
        const int64_t tailStart = std::max (pos, prefixBytes);
        if (end > tailStart)
        {
            // Tail bytes can only be summed in order. Any write that does not continue exactly at
            // crcEnd would change bytes already summed or skip some, so the entry is marked
            // unusable and endEntry fails.
            if (tailStart == crcEnd)
            {
                tailCrc = crc32Update (tailCrc, bytes + (tailStart - pos), (size_t) (end - tailStart));
                crcEnd = end;
            }
            else
            {
                rewroteTail = true;
            }
        }
        if (! out.write (data, n))
        {
            failed = true;
            return false;
        }
        pos = end;
        size = std::max (size, pos);
        return true;
    }

    bool ok() const noexcept { return ! failed && ! rewroteTail; }
    int64_t length() const noexcept { return size; }
    int64_t start() const noexcept { return dataStart; }

    uint32_t crc() const noexcept
    {
        // The prefix is summed only now, so rewrites inside it are counted.
        const uint32_t head = crc32Update (0, prefix.data(), prefix.size());
        return crc32Combine (head, tailCrc, crcEnd - prefixBytes);
    }

private:
    juce::OutputStream& out;
    const int64_t dataStart;
    int64_t pos = 0, size = 0;
    // Holds up to prefixBytes bytes, grown as far as the highest byte written there.
    std::vector<uint8_t> prefix;
    uint32_t tailCrc = 0;
    // End of the tail bytes summed so far; tail summing always starts right after the prefix.
    int64_t crcEnd = prefixBytes;
    bool failed = false, rewroteTail = false;
};

//==============================================================================
ZipWriter::ZipWriter (juce::OutputStream& output) : out (output) {}

ZipWriter::~ZipWriter() = default;

void ZipWriter::setTime (Entry& e, juce::Time t)
{
    // DOS dates store the year as 7 bits counted from 1980. Example, 14:30:45: 22 + (30 << 5) +
    // (14 << 11) = 29654. Seconds are kept only to two. getMonth is 0-based, hence + 1.
    const int year = std::clamp (t.getYear(), 1980, 2107);
    e.dosTime = (uint16_t) ((t.getSeconds() / 2) + (t.getMinutes() << 5) + (t.getHours() << 11));
    e.dosDate = (uint16_t) (t.getDayOfMonth() + ((t.getMonth() + 1) << 5) + ((year - 1980) << 9));
}

// Its length depends only on the name, so rewriting it at headerOffset later overwrites exactly
// the same bytes and leaves the data where it is.
bool ZipWriter::writeLocalHeader (const Entry& e)
{
    const auto utf8 = e.name.toUTF8();
    const auto nameBytes = utf8.sizeInBytes() - 1;
    bool ok = out.writeInt (0x04034b50) && out.writeShort (e.method == 8 ? 20 : 10) // version needed
              && out.writeShort ((short) (1 << 11))                                 // the name is UTF-8
              && out.writeShort ((short) e.method) && out.writeShort ((short) e.dosTime)
              && out.writeShort ((short) e.dosDate) && out.writeInt ((int) e.crc)
              && out.writeInt ((int) (uint32_t) e.compressedSize) && out.writeInt ((int) (uint32_t) e.uncompressedSize)
              && out.writeShort ((short) nameBytes) && out.writeShort (0) && out.write (utf8.getAddress(), nameBytes);
    return ok;
}

// The header is written with CRC and sizes still 0, and endEntry patches them. The returned stream
// is owned by this writer and valid until endEntry. The output must support setPosition.
juce::OutputStream* ZipWriter::beginStoredEntry (const juce::String& name, juce::Time time)
{
    if (failed || open != nullptr || entries.size() >= 65535)
        return nullptr;
    Entry e;
    e.name = name;
    e.method = 0;
    setTime (e, time);
    e.headerOffset = out.getPosition();
    if (e.headerOffset > maxOffset || ! writeLocalHeader (e))
    {
        failed = true;
        return nullptr;
    }
    entries.push_back (e);
    open = std::make_unique<EntryStream> (out, out.getPosition());
    return open.get();
}

bool ZipWriter::endEntry()
{
    if (open == nullptr)
        return false;
    // Taking the stream out of open both destroys it when endEntry returns, even on failure, and
    // lets the next entry begin.
    auto stream = std::move (open);
    auto& e = entries.back();
    const int64_t end = stream->start() + stream->length();
    // Sizes and offsets are stored as 32 bits, so both the data length and where it ends must fit
    // under maxOffset.
    if (failed || ! stream->ok() || stream->length() > maxOffset || end > maxOffset)
    {
        failed = true;
        return false;
    }
    e.crc = stream->crc();
    e.compressedSize = e.uncompressedSize = stream->length();
    // Returns to the end of the data so the next header or the directory follows it.
    if (! out.setPosition (e.headerOffset) || ! writeLocalHeader (e) || ! out.setPosition (end))
    {
        failed = true;
        return false;
    }
    return true;
}

bool ZipWriter::addEntry (const juce::String& name, const void* data, size_t numBytes, int level, juce::Time time)
{
    if (failed || open != nullptr || entries.size() >= 65535)
        return false;
    Entry e;
    e.name = name;
    setTime (e, time);
    e.crc = crc32Update (0, data, numBytes);
    e.uncompressedSize = (int64_t) numBytes;

    juce::MemoryBlock packed;
    const void* body = data;
    size_t bodySize = numBytes;
    // A level of 0 or less stores the bytes; any higher level is capped at 9 and deflated raw,
    // without gzip framing, as zip method 8 expects.
    if (level > 0)
    {
        {
            // The inner scope destroys the compressor first, so all of its output is in packed
            // before packed is read.
            juce::MemoryOutputStream mo (packed, false);
            juce::GZIPCompressorOutputStream deflater (mo, std::min (level, 9),
                                                       juce::GZIPCompressorOutputStream::windowBitsRaw);
            deflater.write (data, numBytes);
            deflater.flush();
        }
        e.method = 8;
        body = packed.getData();
        bodySize = packed.getSize();
    }
    e.compressedSize = (int64_t) bodySize;
    e.headerOffset = out.getPosition();
    // 30 is the fixed size of a local header; the entry's whole extent must also fit the 32-bit
    // offset fields.
    if (e.headerOffset > maxOffset || e.uncompressedSize > maxOffset
        || e.headerOffset + 30 + e.name.getNumBytesAsUTF8() + e.compressedSize > maxOffset || ! writeLocalHeader (e)
        || ! out.write (body, bodySize))
    {
        failed = true;
        return false;
    }
    entries.push_back (e);
    return true;
}

bool ZipWriter::finish()
{
    if (failed || open != nullptr)
        return false;
    const int64_t directoryStart = out.getPosition();
    bool ok = directoryStart <= maxOffset;
    for (auto& e : entries)
    {
        const auto utf8 = e.name.toUTF8();
        const auto nameBytes = utf8.sizeInBytes() - 1;
        // The central record repeats the local header's fields, then adds Unix file attributes and
        // the local header's offset.
        ok = ok && out.writeInt (0x02014b50) && out.writeShort (0x0314) // made by: unix, 2.0
             && out.writeShort (e.method == 8 ? 20 : 10) && out.writeShort ((short) (1 << 11))
             && out.writeShort ((short) e.method) && out.writeShort ((short) e.dosTime)
             && out.writeShort ((short) e.dosDate) && out.writeInt ((int) e.crc)
             && out.writeInt ((int) (uint32_t) e.compressedSize) && out.writeInt ((int) (uint32_t) e.uncompressedSize)
             && out.writeShort ((short) nameBytes) && out.writeShort (0) // extra
             && out.writeShort (0)                                       // comment
             && out.writeShort (0)                                       // disk
             && out.writeShort (0)                                       // internal attributes
             && out.writeInt ((int) (0100644u << 16))                    // a plain file, rw-r--r--
             && out.writeInt ((int) (uint32_t) e.headerOffset) && out.write (utf8.getAddress(), nameBytes);
    }
    const int64_t directorySize = out.getPosition() - directoryStart;
    // The end record holds disk numbers 0, the entry count twice (16 bits, hence the 65535 cap on
    // entries), the directory's size and offset, and an empty comment.
    ok = ok && out.getPosition() <= maxOffset && out.writeInt (0x06054b50) && out.writeShort (0) && out.writeShort (0)
         && out.writeShort ((short) entries.size()) && out.writeShort ((short) entries.size())
         && out.writeInt ((int) (uint32_t) directorySize) && out.writeInt ((int) (uint32_t) directoryStart)
         && out.writeShort (0);
    if (! ok)
        failed = true;
    return ok;
}

} // namespace lorikeet
