/*
 * Saves and opens Lorikeet tapes: a zip archive holding one uncompressed 32-bit WAV per distinct
 * take under audio/<digits>.wav and an XML document, tape.xml, describing the master and the
 * tracks. Saving writes every take through writeTakeWav into stored entries, then the document,
 * all into a sibling work file that rename puts in place. Opening reads the archive's directory
 * itself and checks the document's checksum, then scans its bytes for depth, element count and
 * declarations before parsing. It reads values with defaults and clamped ranges and plans every
 * take's memory before any audio is read, checking each entry's checksum as it goes. The caller's
 * state is replaced only when every take has been read.
 */
#include "formats/TapeFile.h"

#include "formats/CheckedFileStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/AudioWriter.h"
#include "formats/SoundFileReaders.h"
#include "formats/ZipWriter.h"

namespace lorikeet
{

const char* const TapeFile::openCancelledMessage = "Opening was cancelled.";

namespace
{
using Progress = std::function<bool (double)>;

// Frames moved per step when a take is written to or read from a WAV.
constexpr int wavBlockFrames = 65536;
constexpr double takeSeconds = 86400.0;
constexpr double maxTakeRate = 768000.0;
constexpr int64_t maxChunkBytes = 1 << 20;     // any WAV chunk but the audio
constexpr int64_t maxDocumentBytes = 16 << 20; // tape.xml
constexpr int64_t maxDirectoryBytes = 1 << 20; // the archive's directory: a tape has at most 17 entries
constexpr int maxDocumentDepth = 32;
// A real document of 16 tracks is a few KB, and thousands of edits on every
// track stay far below this; beyond it the parser and the tree would take
// seconds and hundreds of MB before a damaged document could be refused.
constexpr int maxDocumentElements = 100000;
constexpr int64_t maxPosition = int64_t (1) << 50; // frames: far beyond 24 h at any rate
// Ids above this are treated as damaged when a tape is read, and such tracks get fresh ids.
constexpr int maxTrackId = 1000000;
// Returned by writeTakeWav on a failed write; save compares against it to substitute its own
// disk-full text.
const char* const writeFailedMessage = "Writing failed - is the disk full?";

//==============================================================================
// Reading values from the document

/** Digits with an optional sign, saturating; else none. */
[[nodiscard]] bool parsePlainInteger (const juce::String& s, int64_t& result)
{
    // A lone sign or an empty string is refused; "+12" gives 12 and "-7" gives -7.
    auto p = s.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    if (p.isEmpty())
        return false;
    int64_t v = 0;
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        if (c < '0' || c > '9')
            return false;
        // saturate at 2^62: absurd values are clamped later, never overflow here
        constexpr int64_t ceiling = int64_t (1) << 62;
        // Testing before multiplying keeps v * 10 from overflowing: once v passes (2^62 - 9) / 10,
        // any further digit would reach the ceiling, so v jumps there and stays.
        v = v > (ceiling - 9) / 10 ? ceiling : std::min<int64_t> (v * 10 + (c - '0'), ceiling);
    }
    result = negative ? -v : v;
    return true;
}

bool hasDigit (const juce::String& s)
{
    // Separates text that parsePlainInteger refused but still holds a number, such as "1.5", from
    // text with no number at all.
    return s.containsAnyOf ("0123456789");
}

/** A number attribute: the default when missing, unparseable or not finite. */
double readNumber (const juce::ValueTree& node, const juce::Identifier& name, double fallback)
{
    if (! node.hasProperty (name))
        return fallback;
    const auto& v = node[name];
    double d = fallback;
    // Text is read as a whole integer first, for exactness, then as a decimal when it holds any
    // digit; text with no digit keeps the default.
    if (v.isString())
    {
        const auto s = v.toString().trim();
        int64_t i = 0;
        if (parsePlainInteger (s, i))
            d = (double) i;
        else if (hasDigit (s))
            d = s.getDoubleValue();
        else
            return fallback;
    }
    else if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
    {
        // Booleans read as 0 or 1; other value types keep the default.
        d = (double) v;
    }
    // NaN and infinities fall back here instead of reaching the clamps of the callers.
    return std::isfinite (d) ? d : fallback;
}

float readFloat (const juce::ValueTree& node, const juce::Identifier& name, float fallback, float lo, float hi)
{
    const double d = readNumber (node, name, fallback);
    // Clamped as a double before narrowing, so an out-of-range value lands on the nearest bound;
    // for example, 30 with bounds -12..12 becomes 12.
    return (float) std::clamp (d, (double) lo, (double) hi);
}

float readFloat (const juce::ValueTree& node, const juce::Identifier& name, float fallback, ValueRange range)
{
    return readFloat (node, name, fallback, range.low, range.high);
}

int64_t readInt64 (const juce::ValueTree& node, const juce::Identifier& name, int64_t fallback, int64_t lo, int64_t hi)
{
    if (! node.hasProperty (name))
        return fallback;
    const auto& v = node[name];
    // Integer text is parsed exactly, because a double would lose digits above 2^53; anything else
    // goes through readNumber.
    if (v.isString())
    {
        int64_t i = 0;
        if (parsePlainInteger (v.toString().trim(), i))
            return std::clamp (i, lo, hi);
    }
    const double d = readNumber (node, name, (double) fallback);
    // Clamping the double first keeps the cast in range; the outer clamp then settles any rounding
    // at the bounds.
    return std::clamp ((int64_t) std::clamp (d, (double) lo, (double) hi), lo, hi);
}

int readInt (const juce::ValueTree& node, const juce::Identifier& name, int fallback, int lo, int hi)
{
    // The int bounds widen to int64 and the result stays within them, so narrowing back cannot
    // overflow.
    return (int) readInt64 (node, name, fallback, lo, hi);
}

bool readBool (const juce::ValueTree& node, const juce::Identifier& name, bool fallback)
{
    if (! node.hasProperty (name))
        return fallback;
    const auto& v = node[name];
    // Non-string values convert directly; text accepts true or false in any case, or an integer
    // where non-zero means true.
    if (! v.isString())
        return (bool) v;
    const auto s = v.toString().trim();
    if (s.equalsIgnoreCase ("true"))
        return true;
    if (s.equalsIgnoreCase ("false"))
        return false;
    int64_t i = 0;
    if (parsePlainInteger (s, i))
        return i != 0;
    return fallback;
}

juce::String readText (const juce::ValueTree& node, const juce::Identifier& name)
{
    // A missing attribute reads as the empty string.
    return node[name].toString();
}

void readEq (const juce::ValueTree& node, EqSettings& eq)
{
    // An invalid node has no properties, so a missing Eq element gives every default.
    eq.low = readFloat (node, "low", 0.0f, -12.0f, 12.0f);
    eq.mid = readFloat (node, "mid", 0.0f, -12.0f, 12.0f);
    eq.midHz = readFloat (node, "midHz", 1000.0f, 200.0f, 8000.0f);
    eq.high = readFloat (node, "high", 0.0f, -12.0f, 12.0f);
    eq.lowCut = readBool (node, "lowCut", false);
}

void readComp (const juce::ValueTree& node, CompSettings& comp)
{
    comp.threshold = readFloat (node, "threshold", 0.0f, -40.0f, 0.0f);
    comp.ratio = readFloat (node, "ratio", 3.0f, 1.5f, 10.0f);
    comp.attack = readFloat (node, "attack", 10.0f, 0.5f, 100.0f);
    comp.release = readFloat (node, "release", 150.0f, 20.0f, 1500.0f);
    comp.makeup = readFloat (node, "makeup", 0.0f, TakeEdits::minDb, TakeEdits::maxDb);
}

void readReverb (const juce::ValueTree& node, ReverbSettings& r)
{
    using R = ReverbSettings;
    // A default-constructed ReverbSettings supplies every fallback, so the reader's defaults
    // follow the struct's own.
    const R d;
    r.mix = readFloat (node, "mix", d.mix, R::mixRange);
    r.size = readFloat (node, "size", d.size, R::sizeRange);
    r.decay = readFloat (node, "decay", d.decay, R::decayRange);
    r.preDelay = readFloat (node, "preDelay", d.preDelay, R::preDelayRange);
    r.damping = readFloat (node, "damping", d.damping, R::dampingRange);
    r.lowCut = readFloat (node, "lowCut", d.lowCut, R::lowCutRange);
    r.highCut = readFloat (node, "highCut", d.highCut, R::highCutRange);
    r.width = readFloat (node, "width", d.width, R::widthRange);
}

void readEdits (const juce::ValueTree& node, TakeEdits& e)
{
    // Reset first, so a missing Edit element leaves plain default edits.
    e = TakeEdits();
    if (! node.isValid())
        return;
    e.trimIn = readInt64 (node, "trimIn", 0, 0, maxPosition);
    e.trimOut = readInt64 (node, "trimOut", 0, 0, maxPosition);
    e.fadeIn = readInt64 (node, "fadeIn", 0, 0, maxPosition);
    e.fadeOut = readInt64 (node, "fadeOut", 0, 0, maxPosition);
    // Shapes are clamped between fadeLinear and fadeExponential, with the S curve as the default.
    e.fadeInShape = readInt (node, "fadeInShape", fadeSCurve, fadeLinear, fadeExponential);
    e.fadeOutShape = readInt (node, "fadeOutShape", fadeSCurve, fadeLinear, fadeExponential);
    e.gain = readFloat (node, "gain", 0.0f, TakeEdits::minDb, TakeEdits::maxDb);
    // Segments and gains keep document order within their kind, and other child types are ignored;
    // segments are fitted to the take only later, by fitEditsToTake.
    for (const auto& child : node)
    {
        if (child.hasType ("Segment"))
        {
            Segment s;
            s.start = readInt64 (child, "start", 0, 0, maxPosition);
            s.end = readInt64 (child, "end", 0, 0, maxPosition);
            s.reversed = readBool (child, "reversed", false);
            e.segments.push_back (s);
        }
        else if (child.hasType ("Gain"))
        {
            GainChange g;
            g.from = readInt64 (child, "from", 0, 0, maxPosition);
            g.to = readInt64 (child, "to", 0, 0, maxPosition);
            g.db = readFloat (child, "db", 0.0f, TakeEdits::minDb, TakeEdits::maxDb);
            e.gains.push_back (g);
        }
    }
}

/** The "Track" elements that are read, in document order. */
std::vector<juce::ValueTree> trackElements (const juce::ValueTree& doc)
{
    std::vector<juce::ValueTree> list;
    // Tracks past TapeFile::maxTracks are dropped here, and readTapeDocument and tapeAudioNameOf
    // both use this list, so a track's index means the same element in both.
    for (const auto& child : doc)
        if (child.hasType ("Track") && (int) list.size() < TapeFile::maxTracks)
            list.push_back (child);
    return list;
}

/** Keeps segments inside the take, then restores the edit list's invariants. */
void fitEditsToTake (TakeEdits& e, int64_t takeLength)
{
    for (auto& s : e.segments)
    {
        // A segment from 900 to 1500 on a 1000-frame take becomes 900 to 1000 before normalise
        // runs.
        s.start = std::clamp<int64_t> (s.start, 0, takeLength);
        s.end = std::clamp<int64_t> (s.end, 0, takeLength);
    }
    e.normalise();
}

//==============================================================================
// Document scan before parsing: the parser and the tree recurse per level, so
// a deeply nested document is refused here; declarations are never needed, and
// processing instructions after the root has begun hang the parser.

/** Strict UTF-8 without NUL: no overlong forms, no surrogates, nothing past
    U+10FFFF. The document is only ever written as UTF-8, and only then does
    the scan below see in the bytes what the parser will see in the text (in
    UTF-16 every "<!" hides behind zero bytes). */
bool isStrictUtf8 (const char* text, size_t n)
{
    const auto* p = reinterpret_cast<const uint8_t*> (text);
    for (size_t i = 0; i < n;)
    {
        const uint8_t c = p[i];
        // A zero byte is refused, so the byte scan and the parser see the same text.
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t code = 0, lowest = 0;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF would pass
        // U+10FFFF, so they fail at once.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, code = c & 0x1Fu, lowest = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, code = c & 0x0Fu, lowest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, code = c & 0x07u, lowest = 0x10000;
        else
            return false;
        // The whole sequence must fit in the remaining bytes: n - i must exceed extra.
        if (n - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const uint8_t d = p[i + (size_t) k];
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3Fu);
        }
        // lowest catches overlong forms; E0 80 80 decodes to 0, below 0x800, and is refused.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

bool documentLooksSafe (const char* p, size_t n)
{
    // A prefix match at i that is false whenever s would run past n.
    auto startsWith = [&] (size_t i, const char* s)
    {
        const auto len = std::strlen (s);
        return i + len <= n && std::memcmp (p + i, s, len) == 0;
    };
    // The index just past the next s, or n when there is none, which ends the scan.
    auto skipPast = [&] (size_t i, const char* s) -> size_t
    {
        const auto len = std::strlen (s);
        for (; i + len <= n; ++i)
            if (std::memcmp (p + i, s, len) == 0)
                return i + len;
        return n;
    };

    // A "<?" after the declaration is never written by us (text and values
    // escape "<"), wherever the quotes of a damaged document may lie.
    {
        // The byte order mark and leading whitespace are skipped so that a declaration at the very
        // start is found.
        size_t k = startsWith (0, "\xEF\xBB\xBF") ? 3 : 0;
        while (k < n && (p[k] == ' ' || p[k] == '\t' || p[k] == '\r' || p[k] == '\n'))
            ++k;
        // Everything after the declaration is searched for "<?", inside comments and quoted values
        // too; an unterminated declaration ends at n and leaves nothing to search.
        const size_t declarationEnd = startsWith (k, "<?") ? skipPast (k + 2, "?>") : k;
        for (size_t q = declarationEnd; q + 1 < n; ++q)
            if (p[q] == '<' && p[q + 1] == '?')
                return false;
    }

    int depth = 0, elements = 0, tracks = 0;
    bool seenElement = false;
    size_t i = 0;
    while (i < n)
    {
        if (p[i] != '<')
        {
            ++i;
            continue;
        }
        // Comments and CDATA are skipped whole, so tags inside them add neither depth nor
        // elements.
        if (startsWith (i, "<!--"))
            i = skipPast (i + 4, "-->");
        else if (startsWith (i, "<![CDATA["))
            i = skipPast (i + 9, "]]>");
        else if (startsWith (i, "<!"))
            return false; // DOCTYPE and entity declarations
        else if (startsWith (i, "<?"))
        {
            // Only the declaration before the root: the framework's parser
            // can loop forever on a processing instruction anywhere else, and
            // our own writer never puts one there.
            if (seenElement)
                return false;
            i = skipPast (i + 2, "?>");
        }
        else if (startsWith (i, "</"))
        {
            // A closing tag only lowers depth; matching names is left to the parser.
            --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            // an opening tag: find its end outside quoted values
            char quote = 0;
            // Quotes are tracked so that a ">" inside an attribute value does not end the tag
            // early.
            size_t j = i + 1;
            for (; j < n; ++j)
            {
                if (quote != 0)
                {
                    if (p[j] == quote)
                        quote = 0;
                }
                else if (p[j] == '"' || p[j] == '\'')
                    quote = p[j];
                else if (p[j] == '>')
                    break;
            }
            // "/>" marks an element without children: it counts as an element but adds no depth;
            // an unterminated tag (j == n) counts as opening.
            const bool selfClosing = j < n && j > i + 1 && p[j - 1] == '/';
            seenElement = true;
            // Depth counts open elements at each moment; 33 nested opening tags fail even if they
            // would close later.
            if (! selfClosing && ++depth > maxDocumentDepth)
                return false;
            if (++elements > maxDocumentElements)
                return false;
            const auto nameEndsAt = [&] (size_t k) {
                return k >= n || p[k] == ' ' || p[k] == '\t' || p[k] == '\r' || p[k] == '\n' || p[k] == '/'
                       || p[k] == '>';
            };
            // "Track" counts only as a whole name, because the next character must end the name;
            // "Tracks" is not counted.
            if (startsWith (i + 1, "Track") && nameEndsAt (i + 6) && ++tracks > TapeFile::maxTrackElements)
                return false;
            i = j + 1;
        }
    }
    return true;
}

//==============================================================================
// Streams

uint32_t readLE32 (const char* p)
{
    return (uint32_t) (uint8_t) p[0] | ((uint32_t) (uint8_t) p[1] << 8) | ((uint32_t) (uint8_t) p[2] << 16)
           | ((uint32_t) (uint8_t) p[3] << 24);
}

uint16_t readLE16 (const char* p)
{
    return (uint16_t) ((uint8_t) p[0] | ((uint8_t) p[1] << 8));
}

/** The CRC-32 of an entry's bytes from its start, as far as they have been
    read in order. */
struct CrcTally
{
    // The running checksum of the entry's bytes from 0 up to covered.
    uint32_t crc = 0;
    int64_t covered = 0;

    // Only a read that starts at or before covered and reaches past it is added, and only its new
    // bytes: with covered at 100, a read of 50 bytes at 80 adds bytes 100 to 129. A read starting
    // beyond covered leaves a gap and is ignored.
    void add (int64_t at, const void* data, int64_t n)
    {
        if (at <= covered && at + n > covered)
        {
            crc = crc32Update (crc, static_cast<const char*> (data) + (covered - at), (size_t) (at + n - covered));
            covered = at + n;
        }
    }
};

/** One entry's stored bytes inside the archive's file, with its own handle on
    the file; optionally tallies their checksum as they are read. */
class EntryInput : public juce::InputStream
{
public:
    // The stream owns its own file handle; the tally, when given, is only borrowed.
    EntryInput (std::unique_ptr<juce::FileInputStream> f, int64_t startInFile, int64_t size, CrcTally* crcTally)
        : in (std::move (f)),
          start (startInFile),
          length (size),
          tally (crcTally)
    {
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return pos >= length; }
    juce::int64 getPosition() override { return pos; }
    bool setPosition (juce::int64 p) override
    {
        // A position outside the entry is clamped, and the clamp is reported as failure.
        pos = std::clamp<juce::int64> (p, 0, length);
        return pos == p;
    }
    int read (void* dest, int n) override
    {
        // Reads never cross the entry's end; the file is repositioned each time because this
        // stream keeps its own offset.
        n = (int) std::min<int64_t> (std::max (n, 0), length - pos);
        if (n <= 0 || ! in->setPosition (start + pos))
            return 0;
        const int got = std::max (in->read (dest, n), 0);
        // The tally gets each read with its position in the entry, so data the reader steps over
        // stays uncovered.
        if (tally != nullptr)
            tally->add (pos, dest, got);
        pos += got;
        return got;
    }

private:
    std::unique_ptr<juce::FileInputStream> in;
    const int64_t start, length;
    int64_t pos = 0;
    CrcTally* tally;
};

/** The archive's directory, read here rather than by the framework's zip
    reader, which neither gives an entry's method, stored size and checksum
    nor checks them. No zip64 and no encryption: a tape never has them. */
class Archive
{
public:
    struct Entry
    {
        juce::String name;
        uint16_t flags = 0, method = 0;
        uint32_t crc = 0, attributes = 0;
        int64_t storedSize = 0, size = 0, headerOffset = 0;

        bool isLink() const { return ((attributes >> 28) & 0xF) == 0xA; }
        bool isEncrypted() const { return (flags & 1) != 0; }
    };

    // Finds the end record, then reads the whole directory; on any failure the archive stays
    // invalid and holds no entries.
    explicit Archive (const juce::File& f) : file (f)
    {
        juce::FileInputStream in (f);
        // A file that cannot be opened reads as length 0 and leaves the archive invalid.
        const int64_t length = in.openedOk() ? in.getTotalLength() : 0;
        if (length < 22)
            return;
        // The end record: 22 bytes and a comment of up to 64 KiB.
        const int64_t tailStart = std::max<int64_t> (0, length - (22 + 65535));
        // The tail holds the last 22 + 65535 bytes, the most an end record and its comment can
        // occupy; a smaller file is held whole.
        std::vector<char> tail ((size_t) (length - tailStart));
        if (! in.setPosition (tailStart) || in.read (tail.data(), (int) tail.size()) != (int) tail.size())
            return;
        // Searched backwards from the last place a record fits, so the record nearest the end is
        // tried first; a candidate failing its checks is skipped and the search goes on.
        for (int64_t i = (int64_t) tail.size() - 22; i >= 0; --i)
        {
            const char* r = tail.data() + i;
            if (readLE32 (r) != 0x06054b50)
                continue;
            const int64_t recordAt = tailStart + i;
            const int count = readLE16 (r + 10);
            const int64_t directorySize = readLE32 (r + 12), directoryAt = readLE32 (r + 16);
            // Only single-disk archives pass, with the directory ending before the record and the
            // record's comment ending within the file.
            if (readLE16 (r + 4) != 0 || readLE16 (r + 6) != 0 || readLE16 (r + 8) != count
                || directoryAt + directorySize > recordAt || recordAt + 22 + readLE16 (r + 20) > length)
                continue;
            // The first candidate that passes decides: if its directory then fails, the archive is
            // invalid and no other candidate is tried.
            valid = readDirectory (in, directoryAt, directorySize, count);
            // The directory's start limits every entry's stored bytes in openStored.
            directoryStart = directoryAt;
            return;
        }
    }

    bool isValid() const { return valid; }

    /** The first entry with exactly this name. */
    const Entry* find (const juce::String& name) const
    {
        // Duplicate names resolve to the earliest directory entry.
        for (const auto& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    /** The entry's bytes as they are stored; none when its local header is
        missing or disagrees with the directory, or the bytes run into the
        directory. */
    std::unique_ptr<EntryInput> openStored (const Entry& e, CrcTally* tally = nullptr) const
    {
        // Each call opens its own handle on the file, so entries can be read independently.
        auto in = std::make_unique<juce::FileInputStream> (file);
        char h[30];
        // The local header must carry its signature and the directory's method; its own sizes and
        // checksum are not used.
        if (! in->openedOk() || ! in->setPosition (e.headerOffset) || in->read (h, 30) != 30
            || readLE32 (h) != 0x04034b50 || readLE16 (h + 8) != e.method)
            return nullptr;
        // The data begins after the 30-byte local header and its name and extra field, whose
        // lengths come from the local header and may differ from the directory's.
        const int64_t start = e.headerOffset + 30 + readLE16 (h + 26) + readLE16 (h + 28);
        // Stored bytes may not reach into the directory, so a size that claims too much cannot
        // read directory bytes as data.
        if (start + e.storedSize > directoryStart)
            return nullptr;
        return std::make_unique<EntryInput> (std::move (in), start, e.storedSize, tally);
    }

private:
    bool readDirectory (juce::InputStream& in, int64_t at, int64_t size, int count)
    {
        // Checked before allocation: a directory larger than 1 MiB is refused.
        if (size > maxDirectoryBytes)
            return false;
        std::vector<char> bytes ((size_t) size);
        if (! in.setPosition (at) || in.read (bytes.data(), (int) size) != (int) size)
            return false;
        size_t pos = 0;
        for (int i = 0; i < count; ++i)
        {
            const char* d = bytes.data() + pos;
            // Each record is 46 fixed bytes plus a name, an extra field and a comment; a record
            // that does not fit or lacks its signature makes the whole archive invalid.
            if (pos + 46 > bytes.size() || readLE32 (d) != 0x02014b50)
                return false;
            const size_t nameBytes = readLE16 (d + 28);
            if (pos + 46 + nameBytes > bytes.size())
                return false;
            Entry e;
            e.flags = readLE16 (d + 8);
            e.method = readLE16 (d + 10);
            e.crc = readLE32 (d + 16);
            e.storedSize = readLE32 (d + 20);
            e.size = readLE32 (d + 24);
            e.attributes = readLE32 (d + 38);
            e.headerOffset = readLE32 (d + 42);
            e.name = juce::String::fromUTF8 (d + 46, (int) nameBytes);
            entries.push_back (std::move (e));
            // Steps past the name and the extra-field and comment lengths the record states; count
            // comes from the end record.
            pos += 46 + nameBytes + readLE16 (d + 30) + readLE16 (d + 32);
        }
        return true;
    }

    juce::File file;
    std::vector<Entry> entries;
    int64_t directoryStart = 0;
    bool valid = false;
};

/** Counts what the reader asked for and did not get, so that a stream that
    ends early (a lying header, a truncated archive) yields only what it holds;
    and once it has ended it says so, so header walks stop. */
class ShortReadInput : public juce::InputStream
{
public:
    // Takes ownership of the source and passes every call on to it, watching only reads.
    explicit ShortReadInput (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override
    {
        const auto total = source->getTotalLength();
        // Once a short read has shown where the data really ends, the reported length is no more
        // than that, so the WAV reader stops asking beyond it.
        return realEnd >= 0 ? std::min<juce::int64> (total, realEnd) : total;
    }
    bool isExhausted() override { return source->isExhausted() || (realEnd >= 0 && source->getPosition() >= realEnd); }
    int read (void* dest, int n) override
    {
        if (n <= 0)
            return 0;
        const auto at = source->getPosition();
        int got = source->read (dest, n);
        got = std::max (got, 0);
        // Each short read adds to missing and lowers realEnd to where the bytes stopped; asking
        // for 100 bytes at 4000 and getting 60 sets realEnd to 4060 and adds 40 to missing.
        if (got < n)
        {
            missing += n - got;
            const auto end = at + got;
            realEnd = realEnd >= 0 ? std::min<juce::int64> (realEnd, end) : end;
        }
        return got;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 p) override { return source->setPosition (p); }

    // readTakeWav sets this to zero before each block and reads it after, so it counts one block's
    // lost bytes.
    juce::int64 missing = 0;

private:
    std::unique_ptr<juce::InputStream> source;
    juce::int64 realEnd = -1;
};

/** Passes writes on to a stream it does not own (the WAV writer deletes the
    stream it is given). */
class BorrowedOutput : public juce::OutputStream
{
public:
    // The failed flag belongs to the caller and outlives this object, which the writer deletes.
    BorrowedOutput (juce::OutputStream& o, bool& failedFlag) : out (o), failed (failedFlag) {}
    void flush() override { out.flush(); }
    bool setPosition (juce::int64 p) override { return out.setPosition (p); }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool write (const void* data, size_t n) override
    {
        const bool ok = out.write (data, n);
        // The failure sticks, so one failed write marks the whole output failed even where the
        // writer does not check the result.
        failed = failed || ! ok;
        return ok;
    }

private:
    juce::OutputStream& out;
    bool& failed;
};

/** Walks the RIFF chunks before the framework's reader does: only "RIFF" WAVE
    files, and no chunk but "data" larger than 1 MiB (the reader allocates the
    size a chunk claims for several kinds) or running past the end of the
    stream (the data may: only the frames really there are read). Stops where
    the stream ends. */
bool wavChunksLookSane (juce::InputStream& in)
{
    char head[12];
    if (! in.setPosition (0) || in.read (head, 12) != 12)
        return false;
    // Only the RIFF form is accepted, so every chunk size below is a 32-bit little-endian number.
    if (std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;
    const juce::int64 end = in.getTotalLength();
    juce::int64 pos = 12;
    for (;;)
    {
        char chunk[8];
        // The walk ends at the first chunk header that cannot be read whole, the normal end of the
        // chunks.
        if (! in.setPosition (pos) || in.read (chunk, 8) != 8)
            break;
        const juce::int64 size = readLE32 (chunk + 4);
        // The limits apply to every chunk but data: a 2 MiB LIST chunk fails, and so does any
        // other chunk whose end passes the stream's end.
        if (std::memcmp (chunk, "data", 4) != 0 && (size > maxChunkBytes || (end >= 0 && pos + 8 + size > end)))
            return false;
        // Chunks are padded to an even size, so a 7-byte chunk occupies 8 bytes after its header.
        pos += 8 + size + (size & 1);
    }
    // The reader is handed the stream back at its start.
    return in.setPosition (0);
}

struct TrackAudio
{
    // Borrowed from the tape's tracks for the duration of save.
    const Take* take = nullptr;
    juce::String name;
};

void removeFile (const juce::File& f)
{
    if (f.existsAsFile())
        f.deleteFile();
}

} // namespace

//==============================================================================
bool isTapeAudioEntryName (const juce::String& name)
{
    if (! name.startsWith ("audio/") || ! name.endsWith (".wav"))
        return false;
    // The part between "audio/" and ".wav" must be 1 to 9 digits: "audio/12.wav" passes,
    // "audio/.wav" and "audio/1a.wav" do not.
    const auto digits = name.substring (6, name.length() - 4);
    return digits.length() >= 1 && digits.length() <= 9 && digits.containsOnly ("0123456789");
}

// Builds the whole document as a tree: a LorikeetTape root with the rate, Master with Eq and Comp,
// then one Track per track holding Mix (with Reverb, Eq and Comp) and Edit (with Segment and Gain
// children). readTapeDocument reads the same names back, and audioNameFor supplies each track's
// entry name.
juce::ValueTree writeTapeDocument (const TapeState& tape,
                                   const std::function<juce::String (const Track&)>& audioNameFor)
{
    auto number = [] (float f) { return juce::var ((double) f); };
    auto addEq = [&] (juce::ValueTree& parent, const EqSettings& eq)
    {
        juce::ValueTree n ("Eq");
        n.setProperty ("low", number (eq.low), nullptr);
        n.setProperty ("mid", number (eq.mid), nullptr);
        n.setProperty ("midHz", number (eq.midHz), nullptr);
        n.setProperty ("high", number (eq.high), nullptr);
        n.setProperty ("lowCut", eq.lowCut, nullptr);
        parent.appendChild (n, nullptr);
    };
    auto addComp = [&] (juce::ValueTree& parent, const CompSettings& c)
    {
        juce::ValueTree n ("Comp");
        n.setProperty ("threshold", number (c.threshold), nullptr);
        n.setProperty ("ratio", number (c.ratio), nullptr);
        n.setProperty ("attack", number (c.attack), nullptr);
        n.setProperty ("release", number (c.release), nullptr);
        n.setProperty ("makeup", number (c.makeup), nullptr);
        parent.appendChild (n, nullptr);
    };

    juce::ValueTree root ("LorikeetTape");
    root.setProperty ("version", 1, nullptr);
    root.setProperty ("rate", tape.rate, nullptr);
    root.setProperty ("nextTrackId", tape.nextTrackId, nullptr);

    juce::ValueTree master ("Master");
    master.setProperty ("volume", number (tape.master.volume), nullptr);
    master.setProperty ("tape", number (tape.master.tape), nullptr);
    addEq (master, tape.master.eq);
    addComp (master, tape.master.comp);
    root.appendChild (master, nullptr);

    for (const auto& track : tape.tracks)
    {
        juce::ValueTree t ("Track");
        t.setProperty ("id", track.id, nullptr);
        t.setProperty ("name", track.name, nullptr);
        t.setProperty ("takeName", track.takeName, nullptr);
        t.setProperty ("offset", (juce::int64) track.offset, nullptr);
        // A track without a take, or one whose take has no entry name, gets no audio attribute and
        // opens without audio.
        if (track.take != nullptr && audioNameFor != nullptr)
            if (auto audio = audioNameFor (track); audio.isNotEmpty())
                t.setProperty ("audio", audio, nullptr);

        const auto& m = track.mix;
        juce::ValueTree mix ("Mix");
        mix.setProperty ("volume", number (m.volume), nullptr);
        mix.setProperty ("pan", number (m.pan), nullptr);
        mix.setProperty ("mute", m.mute, nullptr);
        mix.setProperty ("solo", m.solo, nullptr);
        mix.setProperty ("speed", number (m.speed), nullptr);
        juce::ValueTree reverb ("Reverb");
        reverb.setProperty ("mix", number (m.reverb.mix), nullptr);
        reverb.setProperty ("size", number (m.reverb.size), nullptr);
        reverb.setProperty ("decay", number (m.reverb.decay), nullptr);
        reverb.setProperty ("preDelay", number (m.reverb.preDelay), nullptr);
        reverb.setProperty ("damping", number (m.reverb.damping), nullptr);
        reverb.setProperty ("lowCut", number (m.reverb.lowCut), nullptr);
        reverb.setProperty ("highCut", number (m.reverb.highCut), nullptr);
        reverb.setProperty ("width", number (m.reverb.width), nullptr);
        mix.appendChild (reverb, nullptr);
        addEq (mix, m.eq);
        addComp (mix, m.comp);
        t.appendChild (mix, nullptr);

        const auto& e = track.edits;
        juce::ValueTree edit ("Edit");
        // Frame positions are written as 64-bit numbers so values past 2^31 frames survive.
        edit.setProperty ("trimIn", (juce::int64) e.trimIn, nullptr);
        edit.setProperty ("trimOut", (juce::int64) e.trimOut, nullptr);
        edit.setProperty ("fadeIn", (juce::int64) e.fadeIn, nullptr);
        edit.setProperty ("fadeOut", (juce::int64) e.fadeOut, nullptr);
        edit.setProperty ("fadeInShape", e.fadeInShape, nullptr);
        edit.setProperty ("fadeOutShape", e.fadeOutShape, nullptr);
        edit.setProperty ("gain", number (e.gain), nullptr);
        for (const auto& s : e.segments)
        {
            juce::ValueTree seg ("Segment");
            seg.setProperty ("start", (juce::int64) s.start, nullptr);
            seg.setProperty ("end", (juce::int64) s.end, nullptr);
            seg.setProperty ("reversed", s.reversed, nullptr);
            edit.appendChild (seg, nullptr);
        }
        for (const auto& g : e.gains)
        {
            juce::ValueTree gain ("Gain");
            gain.setProperty ("from", (juce::int64) g.from, nullptr);
            gain.setProperty ("to", (juce::int64) g.to, nullptr);
            gain.setProperty ("db", number (g.db), nullptr);
            edit.appendChild (gain, nullptr);
        }
        t.appendChild (edit, nullptr);
        root.appendChild (t, nullptr);
    }
    return root;
}

// Refuses only a wrong root, a rate of zero or below, or a track speed of zero or below; every
// other missing or bad value takes its default or is clamped.
bool readTapeDocument (const juce::ValueTree& doc, TapeState& out)
{
    // Reset first, so nothing from an earlier tape remains in out.
    out = TapeState();
    if (! doc.hasType ("LorikeetTape"))
        return false;

    const double rate = readNumber (doc, "rate", 48000.0);
    // Any positive rate is clamped to 1000..768000 Hz; 2,000,000 becomes 768000.
    if (rate <= 0.0)
        return false;
    out.rate = std::clamp (rate, 1000.0, maxTakeRate);
    const int storedNext = readInt (doc, "nextTrackId", 1, 1, maxTrackId);

    const auto master = doc.getChildWithName ("Master");
    out.master.volume = readFloat (master, "volume", 0.0f, -60.0f, 12.0f);
    out.master.tape = readFloat (master, "tape", 0.0f, 0.0f, 1.0f);
    readEq (master.getChildWithName ("Eq"), out.master.eq);
    readComp (master.getChildWithName ("Comp"), out.master.comp);

    std::set<int> used;
    std::vector<bool> needsId;
    for (const auto& element : trackElements (doc))
    {
        Track track;
        // Reading up to maxTrackId + 1 keeps an id above the limit out of range instead of
        // clamping it onto a valid id.
        const int id = readInt (element, "id", 0, 0, maxTrackId + 1);
        // An id is kept only when in range and not already taken; a later duplicate gets a fresh
        // id.
        const bool valid = id >= 1 && id <= maxTrackId && used.insert (id).second;
        track.id = valid ? id : 0;
        needsId.push_back (! valid);
        track.name = readText (element, "name");
        track.takeName = readText (element, "takeName");
        track.offset = readInt64 (element, "offset", 0, -maxPosition, maxPosition);

        const auto mixNode = element.getChildWithName ("Mix");
        auto& m = track.mix;
        m.volume = readFloat (mixNode, "volume", 0.0f, -60.0f, 12.0f);
        m.pan = readFloat (mixNode, "pan", 0.0f, -1.0f, 1.0f);
        m.mute = readBool (mixNode, "mute", false);
        m.solo = readBool (mixNode, "solo", false);
        // A speed of 0 or less is no speed at all: a tape that says so is damaged.
        if (readNumber (mixNode, "speed", TrackMix().speed) <= 0.0)
            return false;
        m.speed = readFloat (mixNode, "speed", TrackMix().speed, TrackMix::speedRange);
        readReverb (mixNode.getChildWithName ("Reverb"), m.reverb);
        readEq (mixNode.getChildWithName ("Eq"), m.eq);
        readComp (mixNode.getChildWithName ("Comp"), m.comp);

        readEdits (element.getChildWithName ("Edit"), track.edits);
        out.tracks.push_back (std::move (track));
    }

    // fresh ids above everything used or handed out before
    int next = storedNext;
    // Fresh ids start above both the stored next id and every kept id: with nextTrackId 3 and ids
    // 1 and 7 kept, tracks needing ids get 8, 9 and so on.
    for (int id : used)
        next = std::max (next, id + 1);
    for (size_t i = 0; i < out.tracks.size(); ++i)
        if (needsId[i])
            out.tracks[i].id = next++;
    out.nextTrackId = storedNext;
    out.fixNextTrackId();
    return true;
}

juce::String tapeAudioNameOf (const juce::ValueTree& doc, int trackIndex)
{
    // Uses the same filtered list as readTapeDocument, so trackIndex is an index into
    // TapeState::tracks.
    const auto list = trackElements (doc);
    if (trackIndex < 0 || trackIndex >= (int) list.size())
        return {};
    return readText (list[(size_t) trackIndex], "audio");
}

//==============================================================================
juce::String writeTakeWav (const Take& take, juce::OutputStream& stream, const Progress& progress)
{
    bool failed = false;
    // The writer takes ownership of the stream it is given, so it gets a BorrowedOutput that
    // forwards to the caller's stream and records failures.
    auto* borrowed = new BorrowedOutput (stream, failed);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (borrowed, take.sampleRate, (unsigned int) take.numChannels, 32, {}, 0));
    if (writer == nullptr)
    {
        // No writer took the stream, so it is deleted here.
        delete borrowed;
        return "The audio could not be written.";
    }

    const int64_t length = take.length();
    std::vector<float> buffer ((size_t) take.numChannels * wavBlockFrames);
    // One buffer holds the two channels back to back; a mono take has a single channel, and both
    // pointers start at the buffer's front.
    float* channels[2] = { buffer.data(), buffer.data() + (take.numChannels > 1 ? wavBlockFrames : 0) };
    for (int64_t start = 0; start < length; start += wavBlockFrames)
    {
        const int n = (int) std::min<int64_t> (wavBlockFrames, length - start);
        take.read (start, n, channels);
        if (! writer->writeFromFloatArrays (channels, take.numChannels, n))
            return writeFailedMessage;
        // Progress is the fraction of frames written; a callback that returns false ends the write
        // with cancelMessage.
        if (progress != nullptr && ! progress ((double) (start + n) / (double) length))
            return cancelMessage;
    }
    writer.reset(); // rewrites the header with the final length
    // failed also catches errors during the header rewrite, which no call above reports.
    return failed ? juce::String (writeFailedMessage) : juce::String();
}

juce::String writeTakeWav (const Take& take, const juce::File& file, const Progress& progress)
{
    // The old file goes first, so the new WAV is not written over older bytes.
    removeFile (file);
    CheckedFileStream out (file, 16384);
    if (! out.openedOk())
        return "A temporary file could not be written: " + file.getFullPathName();
    auto error = writeTakeWav (take, out, progress);
    // A clean write is reported only when the file stream also says it wrote everything.
    if (error.isEmpty() && ! out.wroteEverything())
        error = writeFailedMessage;
    return error;
}

// Reads a WAV stream into a new take block by block, keeping only the frames the stream really
// holds; a refusal, a cancel, low memory or a take growing past maxBytes returns nothing and names
// the reason in failure.
std::shared_ptr<Take> readTakeWav (std::unique_ptr<juce::InputStream> stream, int64_t maxBytes,
                                   const Progress& progress, const std::function<bool()>& memoryIsLow,
                                   TakeReadFailure& failure)
{
    // Every early return below reports unreadable unless it sets another reason.
    failure = TakeReadFailure::unreadable;
    if (stream == nullptr)
        return {};
    // The stream is buffered in 1 MiB pieces and wrapped so short reads are counted; owner holds
    // it until the reader takes it.
    auto* guarded = new ShortReadInput (std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 20, true));
    std::unique_ptr<juce::InputStream> owner (guarded);
    if (! wavChunksLookSane (*guarded))
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (owner.release(), true));
    if (reader == nullptr)
        return {}; // the failed reader has deleted the stream
    // Samples under 8 bits would make bytesPerFrame below meaningless, so such files are refused.
    if (! readerLooksSane (*reader) || reader->sampleRate > maxTakeRate || reader->bitsPerSample < 8)
        return {};

    // Only the first two channels are read; the rest are stepped over.
    const int fileChannels = (int) reader->numChannels;
    const int channels = fileChannels == 1 ? 1 : 2;
    // Bytes per frame across all file channels; 3 channels of 24 bits make 9.
    const int64_t bytesPerFrame = (int64_t) fileChannels * reader->bitsPerSample / 8;
    auto take = std::make_shared<Take> (reader->sampleRate, channels, takeSeconds);
    take->allowSpill();
    // The header's length is only an upper bound; the loop stops at the first block the stream
    // cannot fill.
    const int64_t wanted = std::min<int64_t> (reader->lengthInSamples, take->capacity);

    juce::AudioBuffer<float> buffer (2, wavBlockFrames);
    for (int64_t start = 0; start < wanted;)
    {
        // Each block read becomes a new block of the take: a take that
        // cannot be had whole is not had at all.
        if (memoryIsLow != nullptr && memoryIsLow())
        {
            failure = TakeReadFailure::outOfMemory;
            return {};
        }
        const int n = (int) std::min<int64_t> (wavBlockFrames, wanted - start);
        // Reset so it counts only this block's lost bytes.
        guarded->missing = 0;
        if (! reader->read (buffer.getArrayOfWritePointers(), channels, start, n))
            return {};
        // frames the stream did not really hold are the zeros at the block's end
        const int64_t lost = (guarded->missing + bytesPerFrame - 1) / std::max<int64_t> (1, bytesPerFrame);
        const int kept = (int) std::max<int64_t> (0, n - lost);
        // maxBytes is the size planned from the header; a take growing past it is refused instead
        // of taking more memory than was checked.
        if ((take->length() + kept) * channels * 4 > maxBytes)
        {
            failure = TakeReadFailure::tooBig;
            return {};
        }
        const float* chans[2] = { buffer.getReadPointer (0), buffer.getReadPointer (channels > 1 ? 1 : 0) };
        if (take->append (chans, kept) != kept)
        {
            failure = TakeReadFailure::outOfMemory; // wanted never passes the capacity
            return {};
        }
        start += kept;
        // A block that lost frames is where the stream's real data ends; the take ends there
        // without error.
        if (kept < n)
            break;
        if (progress != nullptr && ! progress ((double) start / (double) wanted))
        {
            failure = TakeReadFailure::cancelled;
            return {};
        }
    }
    failure = TakeReadFailure::none;
    return take;
}

std::shared_ptr<Take> readTakeWav (const juce::File& file)
{
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (! in->openedOk())
        return {};
    TakeReadFailure failure;
    // No practical size limit, no progress and no memory check; the failure reason is dropped.
    return readTakeWav (std::move (in), std::numeric_limits<int64_t>::max() / 2, nullptr, nullptr, failure);
}

//==============================================================================
juce::String TapeFile::save (const TapeState& tape, const juce::File& target, const Progress& progress)
{
    // the distinct takes, each named after the first track that holds it
    std::vector<TrackAudio> audio;
    // Maps each take to its entry name, so tracks sharing a take share one entry and the document
    // can name it.
    std::map<const Take*, juce::String> nameOf;
    std::set<juce::String> namesUsed;
    int spareNumber = 1;
    // spareNumber starts above every track id, so a fallback name cannot collide with a name built
    // from an id.
    for (const auto& t : tape.tracks)
        spareNumber = std::max (spareNumber, t.id + 1);
    int64_t bytes = 0;
    for (const auto& t : tape.tracks)
    {
        // A take already named is skipped; its entry is named after the first track that holds it.
        if (t.take == nullptr || nameOf.count (t.take.get()) != 0)
            continue;
        auto name = "audio/" + juce::String (t.id) + ".wav";
        while (! isTapeAudioEntryName (name) || namesUsed.count (name) != 0)
            name = "audio/" + juce::String (spareNumber++) + ".wav"; // ids are unique; this is a guard
        nameOf[t.take.get()] = name;
        namesUsed.insert (name);
        audio.push_back ({ t.take.get(), name });
        // Estimated at 4 bytes per sample plus 1024 per take; a ten-minute stereo take at 48 kHz
        // comes to 230,401,024 bytes.
        bytes += (int64_t) t.take->numChannels * t.take->length() * 4 + 1024;
    }
    if (bytes > maxAudioBytes)
        return "The tape is too big for one file (its takes come to " + juce::File::descriptionOfSizeInBytes (bytes)
               + "; a tape file holds 4 GB). Save the tracks as stems instead.";

    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory())
        return "The folder could not be made: " + folder.getFullPathName();

    // The tape is written to a sibling ".lorikeet-part" file, so the final rename stays within one
    // folder.
    const auto work = target.getSiblingFile (target.getFileNameWithoutExtension() + ".lorikeet-part");
    removeFile (work);
    auto stream = std::make_unique<CheckedFileStream> (work, 16384);
    if (! stream->openedOk())
    {
        stream.reset();
        removeFile (work);
        return "The tape could not be saved there: " + folder.getFullPathName();
    }
    // Every failure after this point closes and deletes the part file, leaving any existing tape
    // untouched.
    auto fail = [&] (const juce::String& message)
    {
        stream.reset();
        removeFile (work);
        return message;
    };
    const juce::String diskFull = "Writing the tape failed - is the disk full?";

    const auto now = juce::Time::getCurrentTime();
    ZipWriter zip (*stream);
    // The audio phase reports (written + p) / tracks / 2; the second take half done on a
    // four-track tape gives (1 + 0.5) / 4 / 2 = 0.1875.
    const double tracks = (double) std::max<size_t> (1, tape.tracks.size());
    int written = 0;
    for (const auto& a : audio)
    {
        auto* entry = zip.beginStoredEntry (a.name, now);
        if (entry == nullptr)
            return fail (diskFull);
        const auto error = writeTakeWav (*a.take, *entry,
                                         [&] (double p) {
                                             return progress == nullptr
                                                    || progress ((double) written / tracks * 0.5 + p / tracks * 0.5);
                                         });
        if (error.isNotEmpty())
            return fail (error == writeFailedMessage ? diskFull : error);
        if (! zip.endEntry())
            return fail (diskFull);
        ++written;
    }

    // The document is built after the audio, from the same names the entries were written under.
    const auto document = writeTapeDocument (tape,
                                             [&] (const Track& t)
                                             {
                                                 auto it = nameOf.find (t.take.get());
                                                 return it != nameOf.end() ? it->second : juce::String();
                                             });
    const auto text = document.toXmlString();
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating zero, which is left out of the entry.
    if (! zip.addEntry ("tape.xml", utf8.getAddress(), utf8.sizeInBytes() - 1, 9, now) || ! zip.finish())
        return fail (diskFull);

    if (! stream->wroteEverything())
        return fail (diskFull);
    // The work file is closed before it is renamed.
    stream.reset();

    // Progress reaches 1 only once everything is written; the rename follows.
    if (progress != nullptr)
        progress (1.0);
    // rename() replaces the target in one step: the old tape stays whole until then
    if (std::rename (work.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        removeFile (work);
        return "The tape could not be put in place - is it open in another program? " + target.getFullPathName();
    }
    return {};
}

namespace
{
juce::String notEnoughMemoryToOpen (const juce::File& file)
{
    return "There was not enough memory to open " + file.getFileName() + ". Close other programs, then try again.";
}

/** Besides its samples, a take holds a partly filled last block, the blocks'
    overview and its table of blocks. */
constexpr int64_t takeOverheadBytes = int64_t (Take::blockFrames) * 2 * 4 + (1 << 20);

/** What the take read from this WAV will hold (channels x frames x 4 + 1024),
    from its header alone: only frames the entry really holds count. -1 when
    it cannot be read. */
int64_t takeBytesOf (std::unique_ptr<juce::InputStream> in)
{
    if (in == nullptr)
        return -1;
    // The entry's own length also bounds the frames, so a header claiming more than the entry's
    // bytes can hold is not believed.
    const int64_t entryBytes = in->getTotalLength();
    auto* guarded = new ShortReadInput (std::move (in));
    std::unique_ptr<juce::InputStream> owner (guarded);
    if (! wavChunksLookSane (*guarded))
        return -1;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (owner.release(), true));
    if (reader == nullptr || ! readerLooksSane (*reader) || reader->bitsPerSample < 8)
        return -1;
    const int64_t bytesPerFrame = (int64_t) reader->numChannels * reader->bitsPerSample / 8;
    // The smaller of the header's count and entryBytes / bytesPerFrame, capped at a day of audio
    // at the file's rate: a 400,000-byte stereo 16-bit entry whose header claims 10^9 frames
    // counts 100,000 frames, or 801,024 bytes.
    const int64_t frames = std::clamp<int64_t> (std::min<int64_t> (reader->lengthInSamples, entryBytes / bytesPerFrame),
                                                0, (int64_t) std::ceil (reader->sampleRate * takeSeconds));
    // Mono stays one channel and anything else becomes two, as in readTakeWav, so the plan matches
    // what the take will hold.
    return frames * (reader->numChannels == 1 ? 1 : 2) * 4 + 1024;
}

/** outOfMemory is made before anything else, so that saying so needs no memory. */
juce::String openTape (const juce::File& file, TapeState& out, const Progress& progress,
                       const std::function<int64_t()>& memoryProbe, const juce::String& outOfMemory)
{
    // Both messages are built before anything is read.
    const auto notATape = file.getFileName() + " is not a Lorikeet tape.";
    const auto unreadable = file.getFileName() + " could not be read.";

    const Archive zip (file);
    if (! zip.isValid())
        return notATape;
    const auto* documentEntry = zip.find ("tape.xml");
    if (documentEntry == nullptr)
        return notATape;

    // The document, read whole (it is small), its size known before a byte
    // of it is read: stored or deflated, and checked against its checksum.
    juce::MemoryBlock documentBytes;
    {
        const auto& e = *documentEntry;
        // The document must be unencrypted and either stored or deflated, with a stated size of at
        // most 16 MiB; a stored entry's stored and plain sizes must agree.
        if (e.isEncrypted() || (e.method != 0 && e.method != 8) || (e.method == 0 && e.storedSize != e.size)
            || e.size > maxDocumentBytes)
            return unreadable;
        std::unique_ptr<juce::InputStream> in (zip.openStored (e));
        if (in == nullptr)
            return unreadable;
        if (e.method == 8)
            in = std::make_unique<juce::GZIPDecompressorInputStream> (
                in.release(), true, juce::GZIPDecompressorInputStream::deflateFormat, e.size);
        // Room for one byte more than stated, so a stream holding more than it claims shows up as
        // got != e.size.
        documentBytes.setSize ((size_t) e.size + 1);
        int64_t got = 0;
        // Reads until e.size + 1 bytes have arrived or the stream ends; an entry claiming 1000
        // bytes fails if it yields 999 or 1001.
        while (got <= e.size)
        {
            const int n = in->read (static_cast<char*> (documentBytes.getData()) + got,
                                    (int) std::min<int64_t> (65536, e.size + 1 - got));
            if (n <= 0)
                break;
            got += n;
            if (progress != nullptr && ! progress (0.0))
                return TapeFile::openCancelledMessage;
        }
        if (got != e.size)
            return unreadable;
        documentBytes.setSize ((size_t) got);
        // The checksum covers the plain bytes of the document.
        if (crc32Update (0, documentBytes.getData(), documentBytes.getSize()) != e.crc)
            return "The tape file is damaged: its list of tracks does not match its checksum.";
    }
    // UTF-8 only, with or without its byte order mark; the scan and the parser
    // then look at the same characters.
    auto* text = static_cast<const char*> (documentBytes.getData());
    auto textBytes = documentBytes.getSize();
    // A UTF-8 byte order mark is dropped before the checks.
    if (textBytes >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
        text += 3, textBytes -= 3;
    // Both checks look at raw bytes, so a refused document never reaches the parser.
    if (! isStrictUtf8 (text, textBytes) || ! documentLooksSafe (text, textBytes))
        return unreadable;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) textBytes));
    if (xml == nullptr)
        return unreadable;
    const auto document = juce::ValueTree::fromXml (*xml);

    TapeState tape;
    if (! readTapeDocument (document, tape))
        return unreadable;

    // First every distinct take's entry and what it will need, before any
    // audio is read: a tape opens whole or not at all.
    struct Planned
    {
        const Archive::Entry* entry;
        int64_t bytes; // what the take will hold: channels x frames x 4 + 1024
    };
    // Keyed by entry name, so tracks naming the same entry plan it and read it once.
    std::map<juce::String, Planned> planned;
    int64_t audioBytes = 0, memoryNeeded = 0;
    for (int i = 0; i < (int) tape.tracks.size(); ++i)
    {
        const auto& track = tape.tracks[(size_t) i];
        const auto name = tapeAudioNameOf (document, i);
        // A track without an audio name has no take; a name planned already adds nothing.
        if (name.isEmpty() || planned.count (name) != 0)
            continue;
        const auto missing = "The audio of " + track.name + " is missing from the tape.";
        if (! isTapeAudioEntryName (name))
            return missing;
        const auto* entry = zip.find (name);
        // A link is refused like a missing entry.
        if (entry == nullptr || entry->isLink())
            return missing;
        // Audio is stored, never compressed: its size in the archive is the
        // size of the WAV, known and checked before anything is read.
        if (entry->method != 0)
            return "The audio of " + track.name
                   + " is compressed in the tape file; Lorikeet reads only uncompressed tape audio.";
        const auto unreadableAudio = "The audio of " + track.name + " could not be read.";
        // The per-entry limits come first; takeBytesOf then reads only the WAV's header to size
        // the take.
        if (entry->isEncrypted() || entry->storedSize != entry->size || entry->size > TapeFile::maxAudioBytes)
            return unreadableAudio;
        // Each call opens a fresh stream on the entry, which takeBytesOf consumes.
        const auto bytes = takeBytesOf (zip.openStored (*entry));
        if (bytes < 0)
            return unreadableAudio;
        planned[name] = { entry, bytes };
        audioBytes += bytes;
        // memoryNeeded adds each take's fixed overhead to its samples, so two takes need their
        // bytes plus twice takeOverheadBytes.
        memoryNeeded += bytes + takeOverheadBytes;
    }
    if (audioBytes > TapeFile::maxAudioBytes)
        return file.getFileName() + " is too big to open: its takes come to "
               + juce::File::descriptionOfSizeInBytes (audioBytes) + ", and a tape holds 4 GB.";
    // An unset probe reads as unknown (-1), which never refuses.
    const auto freeMemory = [&] { return memoryProbe != nullptr ? memoryProbe() : int64_t (-1); };
    // Refused when the audio would eat into memoryReserveBytes; memoryIsLow below keeps watching
    // while the audio is read.
    if (const auto free = freeMemory(); free >= 0 && memoryNeeded > free - TapeFile::memoryReserveBytes)
        return "There is not enough memory to open " + file.getFileName() + ": its audio needs "
               + juce::File::descriptionOfSizeInBytes (memoryNeeded) + " and the computer can spare "
               + juce::File::descriptionOfSizeInBytes (std::max<int64_t> (0, free - TapeFile::memoryReserveBytes))
               + ". Close other programs, then try again.";
    // Checked before each block in readTakeWav; below the reserve, the open stops with
    // outOfMemory.
    const auto memoryIsLow = [&]
    {
        const auto free = freeMemory();
        return free >= 0 && free < TapeFile::memoryReserveBytes;
    };

    std::map<juce::String, std::shared_ptr<Take>> loaded;
    const double count = (double) std::max<size_t> (1, tape.tracks.size());
    for (int i = 0; i < (int) tape.tracks.size(); ++i)
    {
        auto& track = tape.tracks[(size_t) i];
        const auto name = tapeAudioNameOf (document, i);
        if (name.isEmpty())
            continue;

        // A take already read for an earlier track is shared, not read again.
        if (auto found = loaded.find (name); found != loaded.end())
        {
            track.take = found->second;
        }
        else
        {
            // The planning loop planned every non-empty name the document gives, so at() finds
            // this one.
            const auto& entry = *planned.at (name).entry;
            const auto unreadableAudio = "The audio of " + track.name + " could not be read.";
            CrcTally tally;
            // The tally sees the bytes the WAV reader actually reads, in order.
            auto stream = zip.openStored (entry, &tally);
            if (stream == nullptr)
                return unreadableAudio;
            TakeReadFailure failure;
            // Progress runs per track: track i, p of the way through, reports (i + p) / count.
            auto take = readTakeWav (
                std::move (stream), planned.at (name).bytes,
                [&] (double p) { return progress == nullptr || progress (((double) i + p) / count); }, memoryIsLow,
                failure);
            if (failure == TakeReadFailure::cancelled)
                return TapeFile::openCancelledMessage;
            if (failure == TakeReadFailure::outOfMemory)
                return outOfMemory;
            if (take == nullptr)
                return unreadableAudio;
            // The checksum covers the whole entry: what the reader stepped
            // over is read here.
            if (tally.covered < entry.size)
            {
                // A second stream with the same tally resumes at covered, so the checksum
                // continues where the reader stopped.
                auto rest = zip.openStored (entry, &tally);
                if (rest == nullptr || ! rest->setPosition (tally.covered))
                    return unreadableAudio;
                char buffer[65536];
                // Read to the end only to feed the tally; the bytes are discarded.
                while (rest->read (buffer, (int) sizeof (buffer)) > 0)
                    if (progress != nullptr && ! progress (((double) i + 1.0) / count))
                        return TapeFile::openCancelledMessage;
            }
            // Both the byte count and the checksum must match.
            if (tally.covered != entry.size || tally.crc != entry.crc)
                return "The tape file is damaged: the audio of " + track.name + " does not match its checksum.";
            loaded[name] = take;
            track.take = take;
        }
        // Edits are fitted once a track has its take; a track without audio keeps its edits as
        // read.
        fitEditsToTake (track.edits, track.take->length());
        if (progress != nullptr && ! progress ((double) (i + 1) / count))
            return TapeFile::openCancelledMessage;
    }

    // Only a fully read tape replaces out.
    out = std::move (tape);
    return {};
}
} // namespace

// Wraps openTape so that running out of memory anywhere in opening ends in a message.
juce::String TapeFile::open (const juce::File& file, TapeState& out, const Progress& progress,
                             const std::function<int64_t()>& freeMemory)
{
    // A hostile document can ask the parser for more than the machine has,
    // and the takes can: that ends this opening with a message, never the
    // program.
    const auto outOfMemory = notEnoughMemoryToOpen (file);
    // A std::bad_alloc from parsing or from taking memory becomes the message prepared before the
    // try.
    try
    {
        return openTape (file, out, progress, freeMemory, outOfMemory);
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory;
    }
}

} // namespace lorikeet
