/*
 * Reads a song's descriptive tags (title, artists, album, album artist, year, genre, comment,
 * track and cover) from the tag layouts of common audio files: ID3v2 and ID3v1, Vorbis comments
 * and FLAC picture blocks, MP4 item lists, Ogg comment packets, ASF header objects and RIFF INFO
 * lists. readTagsFrom looks at the stream's first bytes and hands it to the matching reader; where
 * a file can carry two layouts, one is read first and fillGaps lets the other fill only fields
 * still empty. The parsers work on exact byte counts, compare stated lengths with what remains
 * before using them, and stop at a length that does not fit, so a damaged tag gives what came
 * before the damage. Text decoders share TextBuilder, and pictures go through CoverPick, which
 * keeps one per file.
 */
#include "formats/SongTagReaders.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "formats/SongTagWriters.h"
#include "formats/TagBytes.h"

namespace lorikeet
{

using namespace TagBytes;

namespace
{
using Bytes = std::vector<uint8_t>;

// ---- Text ----------------------------------------------------------------
// Every decoder is given an exact byte count and never looks past it; broken
// sequences become U+FFFD rather than being trusted.

struct TextBuilder
{
    // Code points in decoding order; they become a string only once, in text().
    std::vector<juce::juce_wchar> chars;

    // Replaces NUL, surrogate code units and anything past U+10FFFF with U+FFFD, so the UTF-32
    // handed to juce::String holds only valid code points. A bare low surrogate 0xDC00 left over
    // from broken UTF-16, for example, arrives here and becomes U+FFFD.
    void add (uint32_t c)
    {
        if (c == 0 || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            c = 0xfffd;
        chars.push_back ((juce::juce_wchar) c);
    }
    // The result is trimmed, so the space padding of fixed-width fields such as ID3v1's does not
    // reach the tags; nothing added gives an empty string.
    juce::String text() const
    {
        if (chars.empty())
            return {};
        return juce::String (juce::CharPointer_UTF32 (chars.data()), chars.size()).trim();
    }
};

// Latin-1 bytes map one to one onto U+0001 to U+00FF; the first zero byte ends the text, which
// drops the zero padding of fixed-size fields.
juce::String decodeLatin1 (const uint8_t* p, size_t n)
{
    TextBuilder t;
    for (size_t i = 0; i < n && p[i] != 0; ++i)
        t.add (p[i]);
    return t.text();
}

// Decodes by hand rather than trusting the bytes: the lead byte says how many continuation bytes
// follow, and a lead that is invalid, that claims more bytes than remain, or whose followers are
// not of the form 10xxxxxx gives one U+FFFD, after which decoding resumes at the very next byte.
juce::String decodeUtf8 (const uint8_t* p, size_t n)
{
    TextBuilder t;
    size_t i = 0;
    while (i < n && p[i] != 0)
    {
        const uint8_t b = p[i];
        // extra counts the continuation bytes: 0 for ASCII, 1 for 110xxxxx, 2 for 1110xxxx, 3 for
        // 11110xxx, and -1 for a stray continuation byte or a lead of 0xF8 and above.
        int extra = b < 0x80 ? 0 : (b & 0xe0) == 0xc0 ? 1 : (b & 0xf0) == 0xe0 ? 2 : (b & 0xf8) == 0xf0 ? 3 : -1;
        // n - i - 1 is how many bytes follow the lead inside the field, so a sequence cut by the
        // field's end is refused without any read past n.
        if (extra < 0 || extra > (int) (n - i - 1))
        {
            t.add (0xfffd);
            ++i;
            continue;
        }
        // 0x3f >> extra keeps the lead's payload bits: 0x1f for a two-byte lead, 0x0f for three,
        // 0x07 for four. For C3 A9, c starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        uint32_t c = extra == 0 ? b : (uint32_t) (b & (0x3f >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k)
        {
            if ((p[i + (size_t) k] & 0xc0) != 0x80)
            {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + (size_t) k] & 0x3f);
        }
        // Only one byte is skipped, so the byte that broke the sequence is read again as a lead of
        // its own and may still start a valid character.
        if (! ok)
        {
            t.add (0xfffd);
            ++i;
            continue;
        }
        t.add (c);
        i += (size_t) extra + 1;
    }
    return t.text();
}

// Takes 2-byte units in the given order, joining a high surrogate followed by a low one into one
// code point; a zero unit ends the text and an odd last byte is left out.
juce::String decodeUtf16 (const uint8_t* p, size_t n, bool bigEndian)
{
    TextBuilder t;
    auto unit = [p, bigEndian] (size_t i)
    { return bigEndian ? (uint32_t) ((p[i] << 8) | p[i + 1]) : (uint32_t) ((p[i + 1] << 8) | p[i]); };
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const uint32_t u = unit (i);
        if (u == 0)
            break;
        // A pair is joined only when a whole second unit lies inside n. For D83D DE00: 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < n)
        {
            const uint32_t low = unit (i + 2);
            if (low >= 0xdc00 && low <= 0xdfff)
            {
                t.add (0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
                i += 2;
                continue;
            }
        }
        // A high surrogate with no low half after it, or a low one on its own, goes to add as it
        // is and comes out as U+FFFD.
        t.add (u);
    }
    return t.text();
}

// FF FE marks little-endian UTF-16, FE FF big-endian; fewer than two bytes can hold no mark.
bool startsWithByteOrderMark (const uint8_t* p, size_t n)
{
    return n >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff));
}

/** The encoding a frame's text is really in: some writers mark UTF-16 text
    (or a bare byte-order mark) as ISO-8859-1. */
uint8_t id3Encoding (uint8_t stated, const uint8_t* p, size_t n)
{
    // ID3 encoding bytes are 0 Latin-1, 1 UTF-16 with a byte-order mark, 2 UTF-16BE and 3 UTF-8.
    // Any other stated value followed by a mark is taken as 1; without a mark it is kept and later
    // decodes as Latin-1.
    return stated != 1 && stated != 2 && stated != 3 && startsWithByteOrderMark (p, n) ? 1 : stated;
}

// Decodes one string in the frame's encoding. Encoding 1 follows its byte-order mark, which is
// stripped, and with no mark falls back to little-endian.
juce::String decodeId3Text (uint8_t encoding, const uint8_t* p, size_t n)
{
    switch (id3Encoding (encoding, p, n))
    {
        case 1:
            if (n >= 2 && p[0] == 0xff && p[1] == 0xfe)
                return decodeUtf16 (p + 2, n - 2, false);
            if (n >= 2 && p[0] == 0xfe && p[1] == 0xff)
                return decodeUtf16 (p + 2, n - 2, true);
            return decodeUtf16 (p, n, false);
        case 2: return decodeUtf16 (p, n, true);
        case 3: return decodeUtf8 (p, n);
        default: return decodeLatin1 (p, n);
    }
}

/** Every string of a text frame (ID3v2.4 separates several with a
    terminator; each UTF-16 one may carry its own byte-order mark). */
juce::StringArray decodeId3Texts (uint8_t stated, const uint8_t* p, size_t n)
{
    // The wide encodings end each string with 00 00 at an even offset from the string's start, the
    // others with a single 00.
    const uint8_t encoding = id3Encoding (stated, p, n);
    const bool wide = encoding == 1 || encoding == 2;
    bool bigEndian = encoding == 2;
    juce::StringArray texts;
    // Splits at each terminator. A terminator at the very end adds nothing, since start then
    // reaches n and the loop ends, but two terminators in a row add an empty string, which the
    // callers pass over.
    for (size_t start = 0; start < n;)
    {
        size_t end = start;
        if (wide)
            while (end + 1 < n && (p[end] != 0 || p[end + 1] != 0))
                end += 2;
        else
            while (end < n && p[end] != 0)
                ++end;
        end = std::min (end, n);
        const uint8_t* piece = p + start;
        size_t length = end - start;
        // Under encoding 1 each string may carry its own mark; the byte order it gives is kept for
        // later strings that carry none.
        if (encoding == 1 && startsWithByteOrderMark (piece, length))
        {
            bigEndian = piece[0] == 0xfe;
            piece += 2;
            length -= 2;
        }
        texts.add (wide ? decodeUtf16 (piece, length, bigEndian) : decodeId3Text (encoding, piece, length));
        // start moves past the terminator: 2 bytes for wide text, 1 otherwise.
        start = end + (wide ? 2 : 1);
    }
    return texts;
}

/** Adds a name to a field that may hold several, as "A; B" (the way most
    players show several artists); a name already there is not repeated. */
void addName (juce::String& field, const juce::String& name)
{
    if (name.isEmpty())
        return;
    if (field.isEmpty())
    {
        field = name;
        return;
    }
    // The existing field is split at ';' and each name trimmed, so "A; B" is found to hold a new
    // "B" exactly; the comparison is case-sensitive, so "b" would still be added.
    juce::StringArray names;
    names.addTokens (field, ";", {});
    names.trim();
    if (! names.contains (name))
        field << "; " << name;
}

/** The year of a date as tags write it: a four-digit year anywhere in it
    ("1995", "2019-04-01", "Oct 3, 1995", "19950403"), or the two-digit year
    of a date in numbers ("05/24/99 13:07:47", "24.05.99"), which is its last
    field unless the first cannot be a day or a month, read as POSIX reads
    %y (69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068). A text with
    no year in it is kept as it is. */
juce::String yearOf (const juce::String& date)
{
    // Splits the trimmed text into runs of digits, then tries in turn a run of exactly four
    // digits, an eight-digit run starting 19 or 20, and three short number fields with one
    // separator.
    const auto text = date.trim();
    struct Run
    {
        int start, length;
    };
    std::vector<Run> runs;
    for (int i = 0; i < text.length();)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < text.length() && text[j] >= '0' && text[j] <= '9')
            ++j;
        runs.push_back ({ i, j - i });
        i = j;
    }
    // The first four-digit run wins, so "2019-04-01" gives 2019 and "Oct 3, 1995" gives 1995.
    for (const auto& run : runs)
        if (run.length == 4)
            return text.substring (run.start, run.start + 4);
    // A compact date such as 19950403 gives its first four digits; an eight-digit run that starts
    // otherwise is not taken for a year.
    for (const auto& run : runs)
        if (run.length == 8
            && (text.substring (run.start).startsWith ("19") || text.substring (run.start).startsWith ("20")))
            return text.substring (run.start, run.start + 4);
    if (runs.size() >= 3)
    {
        const auto& a = runs[0];
        const auto& b = runs[1];
        const auto& c = runs[2];
        // The first three runs must each be one or two digits, with exactly one character between
        // them, the same one both times, and that one of / . -; "05/24/99 13:07:47" passes on its
        // first three runs.
        const bool shortFields = a.length <= 2 && b.length <= 2 && c.length <= 2;
        const bool oneSeparator = b.start == a.start + a.length + 1 && c.start == b.start + b.length + 1
                                  && text[b.start - 1] == text[c.start - 1]
                                  && juce::String ("/.-").containsChar (text[b.start - 1]);
        if (shortFields && oneSeparator)
        {
            const int first = text.substring (a.start, a.start + a.length).getIntValue();
            // The year is the last field unless the first is over 31 and so can be neither a day
            // nor a month: "24.05.99" and "99.05.24" both give 99.
            const int yy = first > 31 ? first : text.substring (c.start, c.start + c.length).getIntValue();
            // A one-digit field counts as well: "1/2/5" gives 5, which becomes 2005.
            return juce::String (yy <= 68 ? 2000 + yy : 1900 + yy);
        }
    }
    // No year found: the trimmed text is returned as it stands, so a value such as "unknown" stays
    // in the year field.
    return text;
}

/** Leading decimal digits of the trimmed text, saturating; 0 when none. */
int leadingInt (const juce::String& text)
{
    // The value is clamped to INT_MAX at every digit, so a long run cannot overflow: "99999999999"
    // gives 2147483647. A leading sign stops the scan, so "-3" gives 0.
    long long value = 0;
    bool any = false;
    const auto trimmed = text.trim();
    for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        any = true;
        value = std::min<long long> (value * 10 + (c - '0'), INT_MAX);
    }
    return any ? (int) value : 0;
}

// ---- Pictures ------------------------------------------------------------

struct CoverPick
{
    int type = -1; // -1 = none taken yet

    // A picture is kept only when coverMimeType recognises its bytes, and replaces the held one
    // only when none is held yet or it is a front cover (type 3) and the held one is not. So the
    // first usable picture is taken, the first front cover then overrides it, and later pictures
    // are ignored.
    void offer (SongTags& tags, int pictureType, const uint8_t* p, size_t n)
    {
        juce::MemoryBlock picture (p, n);
        if (coverMimeType (picture).isEmpty())
            return;
        if (type < 0 || (pictureType == 3 && type != 3))
        {
            tags.cover = std::move (picture);
            type = pictureType;
        }
    }
};

/** Where the text after a description ended by 00 (00 00 for the UTF-16
    encodings, in 2-byte steps) starts; -1 when there is no end. */
juce::int64 afterDescription (uint8_t encoding, const Bytes& d, size_t from)
{
    // For UTF-16 the search moves in 2-byte steps from `from`, so a zero byte inside a character
    // is not taken for the end. The result points just past the terminator, where the caller's
    // text begins; for COMM, `from` is 4, past the encoding byte and the three-letter language.
    if (encoding == 1 || encoding == 2)
    {
        for (size_t i = from; i + 1 < d.size(); i += 2)
            if (d[i] == 0 && d[i + 1] == 0)
                return (juce::int64) i + 2;
        return -1;
    }
    for (size_t i = from; i < d.size(); ++i)
        if (d[i] == 0)
            return (juce::int64) i + 1;
    return -1;
}

// ---- ID3 -----------------------------------------------------------------

Bytes removeUnsync (const uint8_t* p, size_t n)
{
    // Undoes ID3 unsynchronisation by dropping the 00 that follows each FF: FF 00 E0 becomes FF
    // E0, and FF 00 00 becomes FF 00, since only the first 00 after an FF is dropped.
    Bytes out;
    out.reserve (n);
    for (size_t i = 0; i < n; ++i)
    {
        out.push_back (p[i]);
        if (p[i] == 0xff && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
}

// ID3v1 genre numbers index this table: 0 is Blues, 17 is Rock.
const char* const id3Genres[] = { "Blues",
                                  "Classic Rock",
                                  "Country",
                                  "Dance",
                                  "Disco",
                                  "Funk",
                                  "Grunge",
                                  "Hip-Hop",
                                  "Jazz",
                                  "Metal",
                                  "New Age",
                                  "Oldies",
                                  "Other",
                                  "Pop",
                                  "R&B",
                                  "Rap",
                                  "Reggae",
                                  "Rock",
                                  "Techno",
                                  "Industrial",
                                  "Alternative",
                                  "Ska",
                                  "Death Metal",
                                  "Pranks",
                                  "Soundtrack",
                                  "Euro-Techno",
                                  "Ambient",
                                  "Trip-Hop",
                                  "Vocal",
                                  "Jazz+Funk",
                                  "Fusion",
                                  "Trance",
                                  "Classical",
                                  "Instrumental",
                                  "Acid",
                                  "House",
                                  "Game",
                                  "Sound Clip",
                                  "Gospel",
                                  "Noise",
                                  "Alt. Rock",
                                  "Bass",
                                  "Soul",
                                  "Punk",
                                  "Space",
                                  "Meditative",
                                  "Instrumental Pop",
                                  "Instrumental Rock",
                                  "Ethnic",
                                  "Gothic",
                                  "Darkwave",
                                  "Techno-Industrial",
                                  "Electronic",
                                  "Pop-Folk",
                                  "Eurodance",
                                  "Dream",
                                  "Southern Rock",
                                  "Comedy",
                                  "Cult",
                                  "Gangsta Rap",
                                  "Top 40",
                                  "Christian Rap",
                                  "Pop/Funk",
                                  "Jungle",
                                  "Native American",
                                  "Cabaret",
                                  "New Wave",
                                  "Psychedelic",
                                  "Rave",
                                  "Showtunes",
                                  "Trailer",
                                  "Lo-Fi",
                                  "Tribal",
                                  "Acid Punk",
                                  "Acid Jazz",
                                  "Polka",
                                  "Retro",
                                  "Musical",
                                  "Rock & Roll",
                                  "Hard Rock",
                                  "Folk",
                                  "Folk-Rock",
                                  "National Folk",
                                  "Swing",
                                  "Fast-Fusion",
                                  "Bebop",
                                  "Latin",
                                  "Revival",
                                  "Celtic",
                                  "Bluegrass",
                                  "Avantgarde",
                                  "Gothic Rock",
                                  "Progressive Rock",
                                  "Psychedelic Rock",
                                  "Symphonic Rock",
                                  "Slow Rock",
                                  "Big Band",
                                  "Chorus",
                                  "Easy Listening",
                                  "Acoustic",
                                  "Humour",
                                  "Speech",
                                  "Chanson",
                                  "Opera",
                                  "Chamber Music",
                                  "Sonata",
                                  "Symphony",
                                  "Booty Bass",
                                  "Primus",
                                  "Porn Groove",
                                  "Satire",
                                  "Slow Jam",
                                  "Club",
                                  "Tango",
                                  "Samba",
                                  "Folklore",
                                  "Ballad",
                                  "Power Ballad",
                                  "Rhythmic Soul",
                                  "Freestyle",
                                  "Duet",
                                  "Punk Rock",
                                  "Drum Solo",
                                  "A Cappella",
                                  "Euro-House",
                                  "Dance Hall",
                                  "Goa",
                                  "Drum & Bass",
                                  "Club-House",
                                  "Hardcore",
                                  "Terror",
                                  "Indie",
                                  "BritPop",
                                  "Afro-Punk",
                                  "Polsk Punk",
                                  "Beat",
                                  "Christian Gangsta Rap",
                                  "Heavy Metal",
                                  "Black Metal",
                                  "Crossover",
                                  "Contemporary Christian",
                                  "Christian Rock",
                                  "Merengue",
                                  "Salsa",
                                  "Thrash Metal",
                                  "Anime",
                                  "JPop",
                                  "Synthpop",
                                  "Abstract",
                                  "Art Rock",
                                  "Baroque",
                                  "Bhangra",
                                  "Big Beat",
                                  "Breakbeat",
                                  "Chillout",
                                  "Downtempo",
                                  "Dub",
                                  "EBM",
                                  "Eclectic",
                                  "Electro",
                                  "Electroclash",
                                  "Emo",
                                  "Experimental",
                                  "Garage",
                                  "Global",
                                  "IDM",
                                  "Illbient",
                                  "Industro-Goth",
                                  "Jam Band",
                                  "Krautrock",
                                  "Leftfield",
                                  "Lounge",
                                  "Math Rock",
                                  "New Romantic",
                                  "Nu-Breakz",
                                  "Post-Punk",
                                  "Post-Rock",
                                  "Psytrance",
                                  "Shoegaze",
                                  "Space Rock",
                                  "Trop Rock",
                                  "World Music",
                                  "Neoclassical",
                                  "Audiobook",
                                  "Audio Theatre",
                                  "Neue Deutsche Welle",
                                  "Podcast",
                                  "Indie Rock",
                                  "G-Funk",
                                  "Dubstep",
                                  "Garage Rock",
                                  "Psybient" };

/** An ID3v1 genre number's name; empty when it has none. */
juce::String id3GenreName (int index)
{
    // Bounded both ways, so a genre byte past the table's end, such as 255, gives an empty name.
    return index >= 0 && index < (int) std::size (id3Genres) ? juce::String (id3Genres[index]) : juce::String();
}

/** The first genre of an ID3 genre text: a name, an ID3v1 number ("17"),
    numbers in brackets ("(17)", "(17)Rock"), or the RX and CR shorthands. */
juce::String id3Genre (const juce::String& text)
{
    // Maps one code found bare or between brackets: RX and CR to their words, and up to three
    // digits to the ID3v1 name of that number; anything else gives empty.
    auto named = [] (const juce::String& code) -> juce::String
    {
        if (code == "RX")
            return "Remix";
        if (code == "CR")
            return "Cover";
        if (code.isNotEmpty() && code.length() < 4 && code.containsOnly ("0123456789"))
            return id3GenreName (code.getIntValue());
        return {};
    };
    if (text.isEmpty())
        return text;
    // A bare number with no name is kept as written: "17" gives Rock, while "250" stays "250".
    if (text.containsOnly ("0123456789") || text == "RX" || text == "CR")
    {
        const auto name = named (text);
        return name.isNotEmpty() ? name : text;
    }
    // A text beginning "((" is an escaped bracket, handled below. "(17)Rock" gives the name of 17,
    // whatever text follows the bracket, and "(999)" has no name and so is kept as written.
    if (text.startsWithChar ('(') && ! text.startsWith ("(("))
    {
        const int close = text.indexOfChar (')');
        if (close > 1)
        {
            const auto name = named (text.substring (1, close));
            if (name.isNotEmpty())
                return name;
        }
    }
    // Drops one of the doubled brackets: "((Rock)" becomes "(Rock)".
    return text.startsWith ("((") ? text.substring (1) : text;
}

// Applies one frame, named by a four-letter ID3v2.3/2.4 id, to the tags; d is the frame's body
// with its extra flag bytes and unsynchronisation already removed. Single-valued fields take the
// frame's first string, the artist fields every string joined by addName.
void takeId3Frame (SongTags& tags, CoverPick& cover, const uint8_t* id, const Bytes& d)
{
    // Every T frame except TXXX is text: a first byte giving the encoding, then one or more
    // strings. An empty body is ignored.
    if (id[0] == 'T' && std::memcmp (id, "TXXX", 4) != 0)
    {
        if (d.empty())
            return;
        const auto texts = decodeId3Texts (d[0], d.data() + 1, d.size() - 1);
        juce::String text, names;
        for (const auto& t : texts)
        {
            if (text.isEmpty())
                text = t;
            addName (names, t);
        }
        if (std::memcmp (id, "TIT2", 4) == 0)
            tags.title = text;
        else if (std::memcmp (id, "TPE1", 4) == 0)
            tags.artist = names;
        else if (std::memcmp (id, "TALB", 4) == 0)
            tags.album = text;
        else if (std::memcmp (id, "TPE2", 4) == 0)
            tags.albumArtist = names;
        else if (std::memcmp (id, "TCON", 4) == 0)
            tags.genre = id3Genre (text);
        else if (std::memcmp (id, "TRCK", 4) == 0)
            parseTrackText (tags, text);
        else if ((std::memcmp (id, "TYER", 4) == 0 || std::memcmp (id, "TDRC", 4) == 0) && tags.year.isEmpty())
            tags.year = yearOf (text);
        return;
    }
    // COMM is the encoding byte, a three-letter language, a description ended by a terminator,
    // then the text. A comment already taken is not replaced, and a frame with no description
    // terminator gives nothing.
    if (std::memcmp (id, "COMM", 4) == 0)
    {
        if (! tags.comment.isEmpty() || d.size() <= 4)
            return;
        const auto start = afterDescription (d[0], d, 4);
        if (start < 0)
            return;
        tags.comment = decodeId3Text (d[0], d.data() + start, d.size() - (size_t) start);
        return;
    }
    // APIC names its MIME type, ended by 00; ID3v2.2's PIC a three-letter format.
    const bool apic = std::memcmp (id, "APIC", 4) == 0;
    if ((apic || std::memcmp (id, "PIC", 4) == 0) && d.size() > 2)
    {
        // For PIC the type byte sits at offset 4, after the encoding byte and the three-letter
        // format; for APIC it follows the 00 that ends the MIME type.
        size_t typeAt = 4;
        if (apic)
        {
            size_t mimeEnd = 1;
            while (mimeEnd < d.size() && d[mimeEnd] != 0)
                ++mimeEnd;
            typeAt = mimeEnd + 1;
        }
        if (typeAt >= d.size()) // no MIME end, or no picture-type byte after it
            return;
        const int pictureType = d[typeAt];
        // The description is in the frame's own encoding, so for UTF-16 its end is sought as a 00
        // 00 pair in 2-byte steps from just after the type byte.
        const auto start = afterDescription (d[0], d, typeAt + 1);
        if (start < 0)
            return; // the description takes the rest: no picture
        cover.offer (tags, pictureType, d.data() + start, d.size() - (size_t) start);
    }
}

/** The ID3v2.3 frame an ID3v2.2 frame id stands for (PIC keeps its own
    layout); null for the ones not read. */
const char* id3v3FrameFor (const uint8_t* id)
{
    // The ids listed here are the only ID3v2.2 frames read; a null result makes the caller skip
    // the frame.
    static const char* const pairs[][2] = { { "TT2", "TIT2" }, { "TP1", "TPE1" }, { "TAL", "TALB" }, { "TP2", "TPE2" },
                                            { "TCO", "TCON" }, { "TRK", "TRCK" }, { "TYE", "TYER" }, { "TDR", "TDRC" },
                                            { "COM", "COMM" }, { "PIC", "PIC" } };
    for (const auto& pair : pairs)
        if (std::memcmp (id, pair[0], 3) == 0)
            return pair[1];
    return nullptr;
}

// A frame id is four characters from A-Z and 0-9; the size probe counts how many of its steps land
// on such an id.
bool isFrameId (const uint8_t* id)
{
    for (int k = 0; k < 4; ++k)
        if (! ((id[k] >= 'A' && id[k] <= 'Z') || (id[k] >= '0' && id[k] <= '9')))
            return false;
    return true;
}

/** Old iTunes wrote ID3v2.4 frame sizes as plain numbers rather than 7-bit
    groups. Walks the frames both ways and takes the reading that finds more
    frames, or, finding as many, the one that lands on the tag's end. */
bool id3v4SizesArePlain (const Bytes& body, size_t start)
{
    // Walks frame headers from start, stepping by each header's size read the given way, and
    // counts how many land on a valid id. It returns how far past the body's end the walk stopped:
    // zero or less when it stopped inside the body or at zero padding, positive when a size jumped
    // past the end.
    auto walk = [&body, start] (bool plain, int& frames) -> juce::int64
    {
        uint64_t o = start;
        frames = 0;
        while (o + 10 < body.size())
        {
            const uint8_t* h = body.data() + o;
            if (std::all_of (h, h + 10, [] (uint8_t b) { return b == 0; }))
                return -(juce::int64) ((body.size() - o) % 10); // padding: a clean end
            // The step is taken before the id is checked, so a walk through garbage still advances
            // and can overshoot, which is what tells the two readings apart.
            o += 10 + (plain ? be32 (h + 4) : syncSafe (h + 4));
            if (isFrameId (h))
                ++frames;
        }
        return (juce::int64) o - (juce::int64) body.size();
    };
    int asSyncSafe = 0, asPlain = 0;
    const auto syncSafeOver = walk (false, asSyncSafe);
    const auto plainOver = walk (true, asPlain);
    // Plain sizes win on more frames found; on a tie, only when the sync-safe walk overran by at
    // least a byte and the plain walk ended within one byte of the end. Size bytes 00 00 01 00
    // read sync-safe give 128 but plain give 256, so the wrong reading lands inside a frame's data
    // and finds fewer ids.
    return asPlain > asSyncSafe || (asPlain == asSyncSafe && syncSafeOver >= 1 && plainOver <= 1);
}

/** Reads the ID3v2 tag at `at` into tags. Gives where the tag ends (footer
    included), or -1 when there is no ID3v2 tag there. */
juce::int64 readId3v2 (juce::InputStream& in, juce::int64 at, SongTags& tags)
{
    uint8_t h[10];
    // The header is "ID3", a major version of 2 to 4, a revision byte that may not be FF, a flags
    // byte and a four-byte sync-safe size.
    if (! in.setPosition (at) || ! readExactly (in, h, 10) || std::memcmp (h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4
        || h[4] == 0xff)
        return -1;
    const int major = h[3];
    const int flags = h[5];
    const juce::int64 tagSize = syncSafe (h + 6);
    // The stated size leaves out the 10-byte header, and in ID3v2.4 flag 0x10 adds a 10-byte
    // footer: a size of 1000 with a footer ends at at + 1020.
    const juce::int64 end = at + 10 + tagSize + ((major == 4 && (flags & 0x10) != 0) ? 10 : 0);
    if (major == 2 && (flags & 0x40) != 0)
        return end; // ID3v2.2 compression was never defined: nothing readable

    // A tag cut short by the file's end gives the frames before the cut.
    const auto total = in.getTotalLength();
    // With an unknown stream length the stated size is requested as is; otherwise the request is
    // cut to the bytes the file holds after the header.
    const juce::int64 available = total < 0 ? tagSize : std::min (tagSize, std::max<juce::int64> (0, total - at - 10));
    juce::MemoryBlock raw;
    if (available < 1 || ! readBlock (in, at + 10, available, raw))
        return end;
    const auto* rawBytes = static_cast<const uint8_t*> (raw.getData());
    const bool wholeTagUnsync = (flags & 0x80) != 0;
    // In ID3v2.2 and ID3v2.3 unsynchronisation covers the whole tag and is undone here, before any
    // frame is parsed; ID3v2.4 undoes it frame by frame, after each frame header has been read as
    // stored.
    Bytes body = (major < 4 && wholeTagUnsync) ? removeUnsync (rawBytes, raw.getSize())
                                               : Bytes (rawBytes, rawBytes + raw.getSize());
    CoverPick cover;

    if (major == 2)
    {
        // ID3v2.2 frames have a 6-byte header: a three-letter id and a 24-bit big-endian size,
        // with no flags. A zero byte starts the padding, and a size past the body ends the walk.
        for (size_t pos = 0; body.size() - pos >= 6;)
        {
            const uint8_t* frame = body.data() + pos;
            if (frame[0] == 0)
                break;
            const uint64_t length = be24 (frame + 3);
            // The size is compared with what remains, rather than added to pos, so a huge size
            // cannot wrap the position.
            if (length > body.size() - pos - 6)
                break;
            pos += 6 + (size_t) length;
            if (const char* id = id3v3FrameFor (frame))
                takeId3Frame (tags, cover, reinterpret_cast<const uint8_t*> (id),
                              Bytes (frame + 6, frame + 6 + (size_t) length));
        }
        return end;
    }

    uint64_t pos = 0;
    // The extended header is skipped: ID3v2.3 states its size without its own 4-byte size field,
    // hence the + 4, while ID3v2.4 states it sync-safe and including that field.
    if ((flags & 0x40) != 0 && body.size() > 3)
        pos = major == 3 ? (uint64_t) be32 (body.data()) + 4 : syncSafe (body.data());
    // Only ID3v2.4 gets the size probe, and only when the extended header left some body to walk.
    const bool plainSizes = major == 4 && pos < body.size() && id3v4SizesArePlain (body, (size_t) pos);

    // pos <= body.size() guards the subtraction after an extended-header size larger than the
    // body.
    while (pos <= body.size() && body.size() - pos >= 10)
    {
        const uint8_t* frame = body.data() + pos;
        if (frame[0] == 0)
            break;
        // ID3v2.3 frame sizes are plain 32-bit big-endian; ID3v2.4 ones are sync-safe unless the
        // probe chose plain.
        const uint64_t size = major == 4 && ! plainSizes ? syncSafe (frame + 4) : be32 (frame + 4);
        if (size > body.size() - pos - 10)
            break;
        pos += 10 + size;
        // pos has already moved past the header, so a zero-size frame is simply stepped over.
        if (size == 0)
            continue; // an empty frame holds nothing, but the next one is right after it
        const uint8_t format = frame[9];
        const uint8_t* data = frame + 10;
        size_t length = (size_t) size;

        bool unsync = false;
        if (major == 3)
        {
            // ID3v2.3 format flags: 0x80 (compression) and 0x40 (encryption) are not decoded, so
            // such a frame is skipped; 0x20 (grouping) puts one byte before the body.
            if ((format & 0xc0) != 0)
                continue;
            if ((format & 0x20) != 0)
            {
                if (length < 1)
                    continue;
                ++data;
                --length;
            }
        }
        else
        {
            // ID3v2.4 format flags: 0x08 and 0x04 (compression, encryption) are skipped; 0x40
            // (grouping) puts one byte before the body and 0x01 a four-byte data length indicator,
            // both stepped over.
            if ((format & 0x0c) != 0)
                continue;
            if ((format & 0x40) != 0)
            {
                if (length < 1)
                    continue;
                ++data;
                --length;
            }
            if ((format & 0x01) != 0 && length > 3)
            {
                data += 4;
                length -= 4;
            }
            // A frame is unsynchronised when its own 0x02 flag or the tag's 0x80 flag says so.
            unsync = (format & 0x02) != 0 || wholeTagUnsync;
        }
        const Bytes d = unsync ? removeUnsync (data, length) : Bytes (data, data + length);
        // Some writers put ID3v2.2 ids, ended by a zero, in ID3v2.3 frames.
        const char* old = frame[3] == 0 ? id3v3FrameFor (frame) : nullptr;
        takeId3Frame (tags, cover, old != nullptr ? reinterpret_cast<const uint8_t*> (old) : frame, d);
    }
    return end;
}

/** The ID3v1 tag in a stream's last 128 bytes: Latin-1 fields of fixed size,
    with a track number in the comment's last byte after a zero (ID3v1.1). */
SongTags readId3v1 (juce::InputStream& in)
{
    // 131 bytes are read, not 128, so the three bytes before "TAG" can be checked: when they are
    // "APE", the "TAG" is part of an APE tag's "APETAGEX" footer.
    SongTags tags;
    const auto total = in.getTotalLength();
    uint8_t t[131];
    if (total < 131 || ! in.setPosition (total - 131) || ! readExactly (in, t, 131))
        return tags;
    if (std::memcmp (t + 3, "TAG", 3) != 0 || std::memcmp (t, "APE", 3) == 0) // not the end of "APETAGEX"
        return tags;
    // v is the tag proper: "TAG", then title at 3, artist at 33 and album at 63, each 30 bytes,
    // year at 93 of 4, comment at 97 of 30, and the genre byte at 127.
    const uint8_t* v = t + 3;
    tags.title = decodeLatin1 (v + 3, 30);
    tags.artist = decodeLatin1 (v + 33, 30);
    tags.album = decodeLatin1 (v + 63, 30);
    tags.year = decodeLatin1 (v + 93, 4);
    // A year holding anything but digits after trimming is dropped rather than guessed from.
    if (! tags.year.containsOnly ("0123456789"))
        tags.year = {};
    // ID3v1.1: a zero in the comment's 29th byte followed by a non-zero last byte makes that last
    // byte the track, and the comment shrinks to 28 bytes.
    const bool hasTrack = v[125] == 0 && v[126] != 0;
    tags.comment = decodeLatin1 (v + 97, hasTrack ? 28 : 30);
    tags.trackNumber = hasTrack ? v[126] : 0;
    tags.genre = id3GenreName (v[127]);
    return tags;
}

/** Fills the fields `into` lacks from `from`. */
void fillGaps (SongTags& into, const SongTags& from)
{
    // Fields are filled one by one, so `into` keeps each value it has and takes from `from` only
    // where it has none.
    for (auto [to, value] : { std::pair { &into.title, &from.title }, std::pair { &into.artist, &from.artist },
                              std::pair { &into.album, &from.album },
                              std::pair { &into.albumArtist, &from.albumArtist }, std::pair { &into.year, &from.year },
                              std::pair { &into.genre, &from.genre }, std::pair { &into.comment, &from.comment } })
        if (to->isEmpty())
            *to = *value;
    // Track number and count move as a pair, and only when `into` has neither, so a "3 of 12" from
    // one tag is not mixed with another tag's count.
    if (into.trackNumber == 0 && into.trackCount == 0)
    {
        into.trackNumber = from.trackNumber;
        into.trackCount = from.trackCount;
    }
    if (into.cover.isEmpty())
        into.cover = from.cover;
}

// ---- FLAC ----------------------------------------------------------------

void takeVorbisComment (SongTags& tags, const juce::String& comment)
{
    // A Vorbis comment is KEY=value; the key is trimmed and upper-cased, so "Artist" and "ARTIST"
    // match alike, and a value empty after trimming is ignored.
    const int eq = comment.indexOfChar ('=');
    if (eq < 0)
        return;
    const auto key = comment.substring (0, eq).trim().toUpperCase();
    const auto value = comment.substring (eq + 1).trim();
    if (value.isEmpty())
        return;
    // Single-valued fields keep the first value met; ARTIST and ALBUMARTIST may repeat and are
    // joined by addName.
    auto first = [&value] (juce::String& field)
    {
        if (field.isEmpty())
            field = value;
    };
    if (key == "TITLE")
        first (tags.title);
    else if (key == "ARTIST")
        addName (tags.artist, value);
    else if (key == "ALBUM")
        first (tags.album);
    else if (key == "ALBUMARTIST" || key == "ALBUM ARTIST")
        addName (tags.albumArtist, value);
    else if (key == "GENRE")
        first (tags.genre);
    else if ((key == "DATE" || key == "YEAR") && tags.year.isEmpty())
        tags.year = yearOf (value);
    else if (key == "COMMENT" || key == "DESCRIPTION")
        first (tags.comment);
    else if (key == "TRACKNUMBER" && tags.trackNumber == 0)
        parseTrackText (tags, value);
    else if ((key == "TRACKTOTAL" || key == "TOTALTRACKS") && tags.trackCount == 0)
        tags.trackCount = leadingInt (value);
}

// Declared ahead because METADATA_BLOCK_PICTURE comments carry a whole FLAC picture block.
void readFlacPicture (SongTags& tags, CoverPick& cover, const uint8_t* p, size_t n);

/** Base64 (either alphabet) to bytes; white space is skipped and anything
    else ends it, so damage gives what came before. */
Bytes decodeBase64 (const uint8_t* p, size_t n)
{
    Bytes out;
    // Four characters give three bytes; the extra 2 cover a final partial group.
    out.reserve (n / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t c = p[i];
        uint32_t v = 0;
        // The standard (+ /) and URL-safe (- _) alphabets both map to 62 and 63. An '=' pad is
        // neither a digit nor white space, so it ends decoding, after the whole bytes before it
        // have been written out.
        if (c >= 'A' && c <= 'Z')
            v = (uint32_t) (c - 'A');
        else if (c >= 'a' && c <= 'z')
            v = (uint32_t) (c - 'a') + 26;
        else if (c >= '0' && c <= '9')
            v = (uint32_t) (c - '0') + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
            continue;
        else
            break;
        // Bits gather six at a time; once 8 or more are held, the top 8 go out and only the
        // leftover low bits are kept. After two characters 12 bits are held: one byte goes out and
        // 4 bits stay.
        bits = (bits << 6) | v;
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out.push_back ((uint8_t) (bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return out;
}

/** Whether a comment's raw bytes begin with KEY= (keys are ASCII, any case);
    gives where the value starts. */
bool commentKey (const uint8_t* p, size_t n, const char* key, size_t& valueStart)
{
    // Letters in the comment are upper-cased before comparing, so "metadata_block_picture="
    // matches too; n must exceed the key's length for the '=' to be there.
    const size_t k = std::strlen (key);
    if (n <= k || p[k] != '=')
        return false;
    for (size_t i = 0; i < k; ++i)
        if ((p[i] >= 'a' && p[i] <= 'z' ? p[i] - 'a' + 'A' : p[i]) != key[i])
            return false;
    valueStart = k + 1;
    return true;
}

/** A Vorbis comment block (vendor, count, then KEY=value in UTF-8), as FLAC,
    Ogg Vorbis, Opus and Speex keep it. Pictures come as base64 FLAC picture
    blocks under METADATA_BLOCK_PICTURE, or as a bare image under the older
    COVERART. */
void readVorbisComments (SongTags& tags, CoverPick& cover, const uint8_t* p, size_t n)
{
    // Layout: a 32-bit little-endian vendor length, the vendor string, a 32-bit comment count,
    // then each comment as a 32-bit length and its bytes. A length past what remains stops the
    // whole block.
    if (n < 4)
        return;
    const uint64_t vendor = le32 (p);
    // Leaves room for the 4-byte count after the vendor string; written as subtractions from n, so
    // a vendor length near 2^32 cannot wrap.
    if (vendor > n - 4 || n - 4 - vendor < 4)
        return;
    size_t pos = 4 + (size_t) vendor;
    const uint32_t count = le32 (p + pos);
    pos += 4;
    // The count is not trusted: the loop also stops once the bytes run out, so a huge stated count
    // costs no more than the block's real contents.
    for (uint32_t i = 0; i < count; ++i)
    {
        if (n - pos < 4)
            return;
        const uint64_t length = le32 (p + pos);
        pos += 4;
        if (length > n - pos)
            return;
        const uint8_t* comment = p + pos;
        pos += (size_t) length;
        size_t value = 0;
        if (commentKey (comment, (size_t) length, "METADATA_BLOCK_PICTURE", value))
        {
            const auto block = decodeBase64 (comment + value, (size_t) length - value);
            readFlacPicture (tags, cover, block.data(), block.size());
        }
        else if (commentKey (comment, (size_t) length, "COVERART", value))
        {
            const auto image = decodeBase64 (comment + value, (size_t) length - value);
            cover.offer (tags, 0, image.data(), image.size()); // no type: any front cover beats it
        }
        else
        {
            // Other comments are UTF-8 text; decodeUtf8 stops at a zero byte, so a value is cut at
            // an embedded NUL.
            takeVorbisComment (tags, decodeUtf8 (comment, (size_t) length));
        }
    }
}

// A FLAC picture block: a big-endian 32-bit type, the MIME length and string, the description
// length and string, 16 bytes of width, height, depth and colour count, then the data length and
// the image. 32 bytes is its size with both strings and the image empty.
void readFlacPicture (SongTags& tags, CoverPick& cover, const uint8_t* p, size_t n)
{
    if (n < 32)
        return;
    // The type is clamped, so a stated value above INT_MAX cannot turn negative and pass for
    // CoverPick's "none taken yet".
    const int type = (int) std::min<uint32_t> (be32 (p), INT_MAX);
    size_t pos = 4;
    for (int field = 0; field < 2; ++field) // MIME, then description
    {
        if (n - pos < 4)
            return;
        const uint64_t length = be32 (p + pos);
        pos += 4;
        if (length > n - pos)
            return;
        pos += (size_t) length;
    }
    // 20 bytes: the 16 of dimensions and colours, which are skipped, and the 4 of the data length.
    if (n - pos < 20)
        return;
    pos += 16;
    const uint64_t length = be32 (p + pos);
    pos += 4;
    if (length > n - pos)
        return;
    cover.offer (tags, type, p + pos, (size_t) length);
}

// ---- MP4 -----------------------------------------------------------------

const Box* firstBox (const std::vector<Box>& boxes, uint32_t type)
{
    // Gives the first box of that type; later ones of the same type are ignored.
    for (const auto& box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

// ---- Ogg -----------------------------------------------------------------

bool startsWith (const Bytes& b, const char* magic, size_t n)
{
    // A packet shorter than the magic never matches.
    return b.size() >= n && std::memcmp (b.data(), magic, n) == 0;
}

/** The codecs whose comment packet is read; recognised by their first packet. */
bool knownOggCodec (const uint8_t* p, size_t n)
{
    // Tells the identification packets of Vorbis, Opus, Ogg FLAC and Speex by their leading bytes.
    auto is = [p, n] (const char* magic, size_t k) { return n >= k && std::memcmp (p, magic, k) == 0; };
    return is ("\x01vorbis", 7) || is ("OpusHead", 8)
           || is ("\x7f"
                  "FLAC",
                  5)
           || is ("Speex   ", 8);
}

/** The packets of the first logical stream of a known codec in an Ogg file,
    joined across pages. It stops at the first page that is not where the last
    one said, so a packet cut short by damage or the file's end comes back as
    far as it goes. */
class OggPackets
{
public:
    // The stream's total length is taken once; an unknown (negative) length makes the first
    // readPage end the walk.
    explicit OggPackets (juce::InputStream& s) : in (s), total (s.getTotalLength()) {}

    // Gives the next whole packet, reading pages until one is ready. When pages run out, a packet
    // still being gathered is given once as far as it got, and later calls return false.
    bool next (Bytes& packet)
    {
        while (ready.empty())
        {
            if (! readPage())
            {
                if (partial.empty())
                    return false;
                packet = std::move (partial);
                partial.clear();
                return true;
            }
        }
        packet = std::move (ready.front());
        ready.pop_front();
        return true;
    }

private:
    juce::InputStream& in;
    juce::int64 total;
    // Where the next page header is expected: the end of the last page, as its segment table
    // stated, even when the file was cut inside that page.
    juce::int64 pos = 0;
    // Pages read so far; maxListEntries bounds it.
    int pages = 0;
    // chosen: a stream has been picked and serial holds its number. finished: no further page is
    // read. skipping: the current packet's start was lost, so its bytes are dropped up to its end.
    bool chosen = false, finished = false, skipping = false;
    uint32_t serial = 0;
    // Bytes of a packet that spans pages, gathered so far.
    Bytes partial;
    std::deque<Bytes> ready;

    // Marks the end and returns false, so each failure can read as return finish().
    bool finish()
    {
        finished = true;
        return false;
    }

    bool readPage()
    {
        while (! finished)
        {
            uint8_t h[27 + 255];
            // A page header is "OggS", version 0, header-type flags at byte 5, the serial at 14
            // and the segment count at 26, followed by that many lacing values. Anything else
            // where a page should be ends the walk.
            if (pages++ >= maxListEntries || total < 0 || total - pos < 27 || ! in.setPosition (pos)
                || ! readExactly (in, h, 27) || std::memcmp (h, "OggS", 4) != 0 || h[4] != 0)
                return finish();
            const int segments = h[26];
            if (! readExactly (in, h + 27, segments))
                return finish();
            juce::int64 bodySize = 0;
            // The body size is the sum of the lacing values, at most 255 × 255 = 65025 bytes.
            for (int i = 0; i < segments; ++i)
                bodySize += h[27 + i];
            const juce::int64 bodyStart = pos + 27 + segments;
            // The body may be cut by the file's end; only the bytes present are read, while pos
            // still moves past the stated size.
            const juce::int64 available = std::min (bodySize, std::max<juce::int64> (0, total - bodyStart));
            pos = bodyStart + bodySize;
            const uint8_t flags = h[5];
            const uint32_t pageSerial = le32 (h + 14);

            Bytes body ((size_t) available);
            if (available > 0 && ! readExactly (in, body.data(), available))
                return finish();
            // Header-type flag 0x02 marks a stream's first page, 0x01 a page that continues a
            // packet, 0x04 a stream's last page.
            if (! chosen)
            {
                // Every stream starts on a page of its own before any other
                // page: past them with none known, there is nothing to read.
                if ((flags & 0x02) == 0)
                    return finish();
                // A first page whose codec is not one of the known ones is passed over, and the
                // next page tried.
                if (! knownOggCodec (body.data(), body.size()))
                    continue;
                chosen = true;
                serial = pageSerial;
            }
            else if (pageSerial != serial)
            {
                // Pages of the other streams sharing the file are stepped over.
                continue;
            }

            // A page that does not continue a packet starts a new one: a packet still open from
            // before never got its end, so it is queued as it stands.
            if ((flags & 0x01) == 0)
            {
                if (! partial.empty())
                    ready.push_back (std::move (partial)); // it never ended: pass it on as far as it went
                partial.clear();
                skipping = false;
            }
            else if (partial.empty())
            {
                // A continuation page with nothing gathered: the packet began on a page that was
                // not taken, so its bytes are dropped until its last segment.
                skipping = true; // the rest of a packet whose start was lost
            }
            size_t at = 0;
            // Lacing: a segment of 255 continues the packet and one under 255, 0 included, ends
            // it, so a 510-byte packet is laced 255, 255, 0.
            for (int i = 0; i < segments; ++i)
            {
                const size_t length = h[27 + i];
                const size_t take = std::min (length, body.size() - at);
                if (! skipping)
                    partial.insert (partial.end(), body.begin() + (std::ptrdiff_t) at,
                                    body.begin() + (std::ptrdiff_t) (at + take));
                at += take;
                // A cut body: what was gathered stays partial and is given by next once no more
                // pages come.
                if (take < length)
                    return finish(); // the page runs past the file's end
                if (length < 255)
                {
                    if (! skipping)
                        ready.push_back (std::move (partial));
                    partial.clear();
                    skipping = false;
                }
            }
            // The walk stops once one packet grows past maxPartBytes, which bounds the memory a
            // stream of endless continuations can take.
            if ((juce::int64) partial.size() > maxPartBytes)
                return finish();
            // After a stream's last page no further page is read, but the packets this page
            // completed are still returned.
            if ((flags & 0x04) != 0)
                finished = true;
            return true;
        }
        return false;
    }
};

// ---- ASF (WMA) -----------------------------------------------------------
// The header object's children: the content description (title, author,
// copyright, description, rating), the extended content description (named
// attributes such as WM/AlbumTitle, WM/Year, WM/Picture) and, in the header
// extension, the metadata and metadata library objects, where attributes too
// big for the extended description (large pictures) go.

using Guid = uint8_t[16];
// Each ASF object starts with a 16-byte GUID, compared here byte for byte as it is stored in the
// file.
const Guid asfHeaderGuid = { 0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C };
const Guid asfContentDescriptionGuid = { 0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C };
const Guid asfExtendedDescriptionGuid = { 0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                          0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50 };
const Guid asfHeaderExtensionGuid = { 0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65 };
const Guid asfMetadataGuid = { 0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                               0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA };
const Guid asfMetadataLibraryGuid = { 0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                      0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54 };

// Little-endian 16-bit value, the width of ASF's string lengths, counts and value types.
uint16_t le16 (const uint8_t* p) noexcept
{
    return (uint16_t) (p[0] | (p[1] << 8));
}

// Gathers tags from an ASF header: find lists the described objects, read parses them in order of
// kind, and take puts each named value in its field.
struct AsfTagReader
{
    SongTags tags;
    CoverPick cover;
    int zeroBasedTrack = -1; // WM/Track, used when there is no WM/TrackNumber

    /** One named attribute: its value type (0 text, 1 bytes, 2 bool, 3 DWORD,
        4 QWORD, 5 WORD, 6 GUID) and its bytes. */
    void take (const juce::String& name, int type, const uint8_t* p, size_t n)
    {
        // Text values are UTF-16LE. Numbers come from DWORD, WORD or QWORD values, and -1 stands
        // for any other type or a value too short; a QWORD keeps only the low 31 bits, so it stays
        // a positive int64.
        const auto text = type == 0 ? decodeUtf16 (p, n, false) : juce::String();
        const auto number = type == 3 && n >= 4   ? (juce::int64) le32 (p)
                            : type == 5 && n >= 2 ? (juce::int64) le16 (p)
                            : type == 4 && n >= 8 ? (juce::int64) (le32 (p) & 0x7fffffff)
                                                  : (juce::int64) -1;
        auto first = [&text] (juce::String& field)
        {
            if (field.isEmpty())
                field = text;
        };
        // Single-valued fields keep the first value seen, which is why read orders the objects;
        // Author and WM/AlbumArtist gather names instead.
        if (name == "Title")
            first (tags.title);
        else if (name == "Author")
            addName (tags.artist, text);
        else if (name == "Description")
            first (tags.comment);
        else if (name == "WM/AlbumTitle")
            first (tags.album);
        else if (name == "WM/AlbumArtist")
            addName (tags.albumArtist, text);
        else if (name == "WM/Genre")
            first (tags.genre);
        else if ((name == "WM/Year" || name.equalsIgnoreCase ("date")) && tags.year.isEmpty())
            tags.year = yearOf (text);
        else if (name == "WM/TrackNumber" && tags.trackNumber == 0)
        {
            // WM/TrackNumber may be text such as "3/12" or a number; a number of 0 is not taken,
            // leaving the field to WM/Track.
            if (type == 0)
                parseTrackText (tags, text);
            else if (number > 0)
                tags.trackNumber = (int) std::min<juce::int64> (number, INT_MAX);
        }
        else if (name == "WM/Track" && number >= 0 && number < INT_MAX)
            zeroBasedTrack = (int) number;
        else if (name == "WM/Picture" && type == 1)
            takePicture (p, n);
    }

    /** WM/Picture: picture type, DWORD data length, MIME type and description
        (UTF-16, each ended by 00 00), then the picture. */
    void takePicture (const uint8_t* p, size_t n)
    {
        // At least the type byte and the 4-byte data length must be there.
        if (n < 5)
            return;
        const int pictureType = p[0];
        const size_t length = le32 (p + 1);
        size_t at = 5;
        for (int text = 0; text < 2; ++text)
        {
            // Each string is scanned in 2-byte steps to its 00 00 and at moved past it; a string
            // with no terminator leaves at past n, and no picture is taken.
            while (at + 1 < n && (p[at] != 0 || p[at + 1] != 0))
                at += 2;
            at += 2;
            if (at > n)
                return;
        }
        // The stated length is checked against what follows the two strings, so a picture longer
        // than the value is dropped rather than cut.
        if (length <= n - at)
            cover.offer (tags, pictureType, p + at, length);
    }

    void contentDescription (const uint8_t* p, size_t n)
    {
        if (n < 10)
            return;
        static const char* const names[] = { "Title", "Author", "Copyright", "Description", "Rating" };
        size_t at = 10;
        for (int i = 0; i < 5; ++i)
        {
            const size_t length = le16 (p + 2 * i);
            if (length > n - at)
                return;
            take (names[i], 0, p + at, length);
            at += length;
        }
    }

    void extendedDescription (const uint8_t* p, size_t n)
    {
        if (n < 2)
            return;
        // Each entry is a name length, the UTF-16 name, a 16-bit value type, a 16-bit value length
        // and the value; the stated count is bounded by the bytes too.
        const int count = le16 (p);
        size_t at = 2;
        for (int i = 0; i < count && n - at >= 2; ++i)
        {
            const size_t nameLength = le16 (p + at);
            // Room is needed for the name and the 4 bytes of type and length; the loop's n - at >=
            // 2 keeps the subtraction from wrapping.
            if (n - at - 2 < nameLength + 4)
                return;
            const auto name = decodeUtf16 (p + at + 2, nameLength, false);
            at += 2 + nameLength;
            const int type = le16 (p + at);
            const size_t valueLength = le16 (p + at + 2);
            at += 4;
            if (valueLength > n - at)
                return;
            take (name, type, p + at, valueLength);
            at += valueLength;
        }
    }

    /** The metadata and metadata library objects share one record layout. */
    void metadataRecords (const uint8_t* p, size_t n)
    {
        if (n < 2)
            return;
        const int count = le16 (p);
        size_t at = 2;
        for (int i = 0; i < count && n - at >= 12; ++i)
        {
            // A 12-byte record header whose first four bytes are not read: the name length at 4,
            // the value type at 6 and a 32-bit value length at 8; the name and value follow.
            const size_t nameLength = le16 (p + at + 4);
            const int type = le16 (p + at + 6);
            const size_t valueLength = le32 (p + at + 8);
            at += 12;
            // Checked in two steps, so a value length near 2^32 cannot wrap a sum.
            if (nameLength > n - at || valueLength > n - at - nameLength)
                return;
            const auto name = decodeUtf16 (p + at, nameLength, false);
            take (name, type, p + at + nameLength, valueLength);
            at += nameLength + valueLength;
        }
    }

    /** A described object's body: its kind (the order values are taken in:
        content description, extended description, metadata, metadata
        library) and where it lies. */
    struct Part
    {
        int kind;
        juce::int64 start, size;
    };
    // Filled by find in file order, then sorted by read.
    std::vector<Part> parts;

    /** Finds the described objects between `begin` and `end`, going into the header extension. */
    void find (juce::InputStream& in, juce::int64 begin, juce::int64 end, int depth)
    {
        juce::int64 at = begin;
        // Each object is a 16-byte GUID and a 64-bit little-endian size that includes its 24-byte
        // header; a size under 24 or past `end` stops the walk.
        for (int i = 0; i < maxListEntries && end - at >= 24; ++i)
        {
            uint8_t h[24];
            if (! in.setPosition (at) || ! readExactly (in, h, 24))
                return;
            // The two halves are joined into 64 bits and clamped to the largest int64, so a huge
            // size stays positive and fails the end check.
            const auto size =
                (juce::int64) std::min<uint64_t> ((uint64_t) le32 (h + 16) | ((uint64_t) le32 (h + 20) << 32),
                                                  (uint64_t) std::numeric_limits<juce::int64>::max());
            if (size < 24 || size > end - at)
                return;
            const Guid* kinds[] = { &asfContentDescriptionGuid, &asfExtendedDescriptionGuid, &asfMetadataGuid,
                                    &asfMetadataLibraryGuid };
            // The header extension's own objects start 22 bytes into its body; depth limits the
            // descent to one level.
            if (std::memcmp (h, asfHeaderExtensionGuid, 16) == 0 && depth == 0 && size >= 24 + 22)
                find (in, at + 24 + 22, at + size, depth + 1);
            for (int kind = 0; kind < 4; ++kind)
                if (std::memcmp (h, *kinds[kind], 16) == 0 && size - 24 <= maxPartBytes)
                    parts.push_back ({ kind, at + 24, size - 24 });
            at += size;
        }
    }

    /** Takes the values of every described object: the content description's
        first, so that a value several objects share comes in the writer's order. */
    void read (juce::InputStream& in, juce::int64 begin, juce::int64 end)
    {
        find (in, begin, end, 0);
        // A stable sort by kind keeps the file's order among objects of the same kind.
        std::stable_sort (parts.begin(), parts.end(), [] (const Part& a, const Part& b) { return a.kind < b.kind; });
        for (const auto& part : parts)
        {
            juce::MemoryBlock body;
            if (! readBlock (in, part.start, part.size, body))
                continue;
            const auto* b = static_cast<const uint8_t*> (body.getData());
            const auto n = body.getSize();
            if (part.kind == 0)
                contentDescription (b, n);
            else if (part.kind == 1)
                extendedDescription (b, n);
            else
                metadataRecords (b, n);
        }
    }
};

// Compares the first 16 bytes with the header object's GUID; p must hold at least 16 bytes.
bool startsAsf (const uint8_t* p)
{
    return std::memcmp (p, asfHeaderGuid, 16) == 0;
}

// ---- Metadata maps -------------------------------------------------------

juce::String metadataValue (const juce::StringPairArray& map, const char* key, const char* other = nullptr)
{
    // Values are trimmed, and an empty first key falls back to the second, since some items have
    // two ids in use.
    auto value = map.getValue (key, {}).trim();
    if (value.isEmpty() && other != nullptr)
        value = map.getValue (other, {}).trim();
    return value;
}

SongTags tagsFromMetadata (const juce::StringPairArray& map)
{
    SongTags tags;
    // Any of these four-letter RIFF INFO ids in the map means it is read as INFO items; otherwise
    // the id3-prefixed keys are read.
    static const char* const riffIds[] = { "INAM", "IART", "IPRD", "GENR", "IGNR",
                                           "ICRD", "CMNT", "ICMT", "TRCK", "ITRK" };
    bool riff = false;
    for (auto* id : riffIds)
        riff = riff || map.containsKey (id);
    if (riff)
    {
        tags.title = metadataValue (map, "INAM");
        tags.artist = metadataValue (map, "IART");
        tags.album = metadataValue (map, "IPRD");
        tags.genre = metadataValue (map, "GENR", "IGNR");
        // ICRD may hold a whole date; yearOf keeps the year.
        tags.year = yearOf (metadataValue (map, "ICRD"));
        tags.comment = metadataValue (map, "CMNT", "ICMT");
        const auto track = metadataValue (map, "TRCK", "ITRK");
        if (track.isNotEmpty())
            parseTrackText (tags, track);
        return tags;
    }
    tags.title = metadataValue (map, "id3title");
    tags.artist = metadataValue (map, "id3artist");
    tags.album = metadataValue (map, "id3album");
    tags.albumArtist = metadataValue (map, "id3albumArtist");
    tags.genre = metadataValue (map, "id3genre");
    tags.year = yearOf (metadataValue (map, "id3date"));
    tags.comment = metadataValue (map, "id3comment");
    const auto track = metadataValue (map, "id3trackNumber");
    if (track.isNotEmpty())
        parseTrackText (tags, track);
    return tags;
}

/** AIFF keeps its tags as an ID3v2 tag in an "ID3 " chunk. */
SongTags readAiffId3Tags (juce::InputStream& in)
{
    // An AIFF is "FORM", a 32-bit big-endian size, then "AIFF" or "AIFC" at byte 8; chunks follow
    // from byte 12, each a four-letter id and a big-endian 32-bit size.
    uint8_t form[4];
    if (! in.setPosition (8) || ! readExactly (in, form, 4)
        || (std::memcmp (form, "AIFF", 4) != 0 && std::memcmp (form, "AIFC", 4) != 0))
        return {};
    const int64_t total = in.getTotalLength();
    int64_t pos = 12;
    // At most 10000 chunks are visited; a chunk of odd size is followed by a pad byte, counted by
    // size & 1.
    for (int chunks = 0; chunks < 10000 && pos + 8 <= total; ++chunks)
    {
        uint8_t header[8];
        if (! in.setPosition (pos) || ! readExactly (in, header, 8))
            break;
        const int64_t size = (int64_t) be32 (header + 4);
        if (std::memcmp (header, "ID3 ", 4) == 0 || std::memcmp (header, "id3 ", 4) == 0)
        {
            // The sub-stream is cut to what the file holds and starts at the chunk's body, so
            // readId3v2 finds the tag at its own offset 0.
            juce::SubregionStream tag (&in, pos + 8, std::min (size, total - pos - 8), false);
            SongTags tags;
            (void) readId3v2 (tag, 0, tags); // where it ends does not matter inside its chunk
            return tags;
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

/** A file that starts with an ID3v2 tag: an MP3 (with ID3v1 filling the
    gaps) or a FLAC some program put a tag in front of, whose own comments
    then come first. */
SongTags readId3LedTags (juce::InputStream& in)
{
    // The leading ID3v2 tag is read first: its end tells where a FLAC stream behind it would
    // start.
    SongTags id3;
    const auto end = readId3v2 (in, 0, id3);
    // The tag's end with its footer, and without it as some readers take it.
    for (const auto flacAt : { end, end - 10 })
    {
        uint8_t magic[4];
        // flacAt > 0 passes over the -1 of a missing tag and the -11 derived from it.
        if (flacAt > 0 && in.setPosition (flacAt) && readExactly (in, magic, 4) && std::memcmp (magic, "fLaC", 4) == 0)
        {
            // The FLAC reader gets a view from "fLaC" to the end of the file, so its offsets count
            // from there.
            juce::SubregionStream flac (&in, flacAt, in.getTotalLength() - flacAt, false);
            auto tags = readFlacTags (flac);
            // The FLAC's own comments take precedence, and an ID3v1 tag is not looked for in such
            // a file.
            fillGaps (tags, id3);
            return tags;
        }
    }
    fillGaps (id3, readId3v1 (in));
    return id3;
}

/** A RIFF WAVE chunk: its id, where its body starts and how long it is. */
struct RiffChunk
{
    uint8_t id[4] {};
    juce::int64 start = 0;
    juce::int64 size = 0;
};

/** The top-level chunks of a RIFF WAVE stream (empty for anything else). A
    chunk running past the end is cut to the end and is the last. */
std::vector<RiffChunk> listWaveChunks (juce::InputStream& in)
{
    // Chunks are listed from byte 12; each header is a four-letter id and a 32-bit little-endian
    // size, and an odd size is followed by a pad byte. maxListEntries caps the count.
    std::vector<RiffChunk> chunks;
    uint8_t h[12];
    if (! in.setPosition (0) || ! readExactly (in, h, 12) || std::memcmp (h, "RIFF", 4) != 0
        || std::memcmp (h + 8, "WAVE", 4) != 0)
        return chunks;
    const auto total = in.getTotalLength();
    juce::int64 pos = 12;
    while ((int) chunks.size() < maxListEntries && total - pos >= 8)
    {
        uint8_t c[8];
        if (! in.setPosition (pos) || ! readExactly (in, c, 8))
            break;
        RiffChunk chunk;
        std::memcpy (chunk.id, c, 4);
        chunk.start = pos + 8;
        // A chunk claiming more than remains is cut to the rest of the file, so the next position
        // lands at or past the end and the list stops.
        chunk.size = std::min<juce::int64> (le32 (c + 4), total - chunk.start);
        chunks.push_back (chunk);
        pos = chunk.start + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

// n < 8 asks for room for a whole item header, id and length, behind the id.
bool looksLikeInfoId (const uint8_t* p, size_t n)
{
    if (n < 8)
        return false;
    for (size_t k = 0; k < 4; ++k)
        if (! ((p[k] >= 'A' && p[k] <= 'Z') || (p[k] >= '0' && p[k] <= '9')))
            return false;
    return true;
}

/** RIFF INFO text has no stated encoding: UTF-8 when the bytes are valid
    UTF-8, else the Latin-1 that older programs wrote. */
juce::String decodeUtf8OrLatin1 (const uint8_t* p, size_t n)
{
    // Only bytes before the first zero are decoded, dropping terminators and padding. Valid UTF-8
    // decodes as such; any invalid sequence sends the whole value to Latin-1, where é stored as
    // the single byte E9 survives.
    size_t end = 0;
    while (end < n && p[end] != 0)
        ++end;
    if (juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (p),
                                               (int) std::min<size_t> (end, INT_MAX)))
        return decodeUtf8 (p, end);
    return decodeLatin1 (p, end);
}

/** A WAV's tags: an ID3v2 tag in an "id3 " chunk, as other programs add,
    with the INFO list filling its gaps. */
SongTags readWavTags (juce::InputStream& in)
{
    // Only the first id3 chunk is read.
    SongTags tags;
    for (const auto& chunk : listWaveChunks (in))
    {
        if (std::memcmp (chunk.id, "id3 ", 4) == 0 || std::memcmp (chunk.id, "ID3 ", 4) == 0)
        {
            juce::SubregionStream tag (&in, chunk.start, chunk.size, false);
            (void) readId3v2 (tag, 0, tags); // where it ends does not matter inside its chunk
            break;
        }
    }
    // INFO values go through the same mapping as decoder metadata and fill only fields the ID3
    // chunk left empty.
    fillGaps (tags, tagsFromMetadata (readWavInfo (in)));
    return tags;
}

// Picks a reader by the stream's first bytes: "ID3", "fLaC", "ftyp" at byte 4 for MP4, "FORM" for
// AIFF, "OggS", "RIFF" with "WAVE", then the ASF header GUID. readerMetadata fills gaps only for
// ASF and for files none of these claims.
SongTags readTagsFrom (juce::InputStream* in, const juce::StringPairArray& readerMetadata)
{
    uint8_t magic[8];
    if (in != nullptr && in->setPosition (0) && readExactly (*in, magic, 4))
    {
        if (std::memcmp (magic, "ID3", 3) == 0)
            return readId3LedTags (*in);
        if (std::memcmp (magic, "fLaC", 4) == 0)
            return readFlacTags (*in);
        // The next four bytes are read only here; for RIFF the read below then takes bytes 8 to
        // 11, where "WAVE" would be.
        if (readExactly (*in, magic + 4, 4) && std::memcmp (magic + 4, "ftyp", 4) == 0)
            return readMp4Tags (*in);
        if (std::memcmp (magic, "FORM", 4) == 0)
            return readAiffId3Tags (*in);
        if (std::memcmp (magic, "OggS", 4) == 0)
            return readOggTags (*in);
        // Only the file's own INFO list: the framework's reader misplaces
        // items after an odd-sized one.
        if (std::memcmp (magic, "RIFF", 4) == 0 && readExactly (*in, magic, 4) && std::memcmp (magic, "WAVE", 4) == 0)
            return readWavTags (*in);
        uint8_t guid[16];
        // Rewinds, since the tests above moved the stream; an ASF file starts with its 16-byte
        // header GUID.
        if (in->setPosition (0) && readExactly (*in, guid, 16) && startsAsf (guid))
        {
            auto tags = readAsfTags (*in);
            fillGaps (tags, tagsFromMetadata (readerMetadata));
            return tags;
        }
    }
    // A file that could not be opened gets the decoder's metadata alone.
    if (in == nullptr)
        return tagsFromMetadata (readerMetadata);
    // An MP3 without ID3v2 may still end in an ID3v1 tag. Its Latin-1 comes
    // first: the decoder's keys may hold the same bytes taken for UTF-8.
    auto tags = readId3v1 (*in);
    // ID3v1 values come first and the decoder's metadata fills only fields still empty.
    fillGaps (tags, tagsFromMetadata (readerMetadata));
    return tags;
}

// Opens the file and runs one reader on it; a file that does not open gives empty tags.
template <typename Reader>
SongTags readFile (const juce::File& file, Reader reader)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    return reader (in);
}

} // namespace

// Reads "N" or "N/M": the leading digits before the slash and, when there is one, after it, so "03
// /12" gives 3 and 12 and "3/" gives 3 and 0. With no slash the count is left as it was.
void parseTrackText (SongTags& tags, const juce::String& text)
{
    const int slash = text.indexOfChar ('/');
    tags.trackNumber = leadingInt (slash < 0 ? text : text.substring (0, slash));
    if (slash >= 0)
        tags.trackCount = leadingInt (text.substring (slash + 1));
}

// The ID3v2 tag at the start, then an ID3v1 tag at the end for missing fields; unlike
// readId3LedTags it does not look for a FLAC stream behind the tag.
SongTags readId3Tags (juce::InputStream& in)
{
    SongTags tags;
    (void) readId3v2 (in, 0, tags); // where it ends matters only to a FLAC behind it
    fillGaps (tags, readId3v1 (in));
    return tags;
}

// Walks the metadata blocks listFlacBlocks gives; only type 4 (Vorbis comment) and type 6
// (picture) are read, the rest passed over.
SongTags readFlacTags (juce::InputStream& in)
{
    SongTags tags;
    CoverPick cover;
    for (const auto& block : listFlacBlocks (in))
    {
        if (block.type != 4 && block.type != 6)
            continue;
        juce::MemoryBlock body;
        if (! readBlock (in, block.bodyStart, block.length, body))
            continue;
        const auto* p = static_cast<const uint8_t*> (body.getData());
        if (block.type == 4)
            readVorbisComments (tags, cover, p, body.getSize());
        else
            readFlacPicture (tags, cover, p, body.getSize());
    }
    return tags;
}

// Follows moov, udta, meta and ilst, taking the first box of each; meta's children start 4 bytes
// into its content, past its version and flags.
SongTags readMp4Tags (juce::InputStream& in)
{
    SongTags tags;
    const auto total = in.getTotalLength();
    if (total < 0)
        return tags;
    const auto top = listBoxes (in, 0, total, true);
    const auto* moov = firstBox (top, fourCC ("moov"));
    if (moov == nullptr)
        return tags;
    const auto inMoov = listBoxes (in, moov->contentStart(), moov->end(), false);
    const auto* udta = firstBox (inMoov, fourCC ("udta"));
    if (udta == nullptr)
        return tags;
    const auto inUdta = listBoxes (in, udta->contentStart(), udta->end(), false);
    const auto* meta = firstBox (inUdta, fourCC ("meta"));
    if (meta == nullptr || meta->contentSize() < 4)
        return tags;
    const auto inMeta = listBoxes (in, meta->contentStart() + 4, meta->end(), false);
    const auto* ilst = firstBox (inMeta, fourCC ("ilst"));
    if (ilst == nullptr)
        return tags;

    bool coverTaken = false;
    for (const auto& item : listBoxes (in, ilst->contentStart(), ilst->end(), false))
    {
        const auto children = listBoxes (in, item.contentStart(), item.end(), false);
        const auto* data = firstBox (children, fourCC ("data"));
        // A data box's content starts with a version byte, a 24-bit type and 4 more bytes before
        // the value, so under 8 bytes holds no value.
        if (data == nullptr || data->contentSize() < 8 || data->contentSize() > maxPartBytes)
            continue;
        juce::MemoryBlock content;
        if (! readBlock (in, data->contentStart(), data->contentSize(), content))
            continue;
        const auto* p = static_cast<const uint8_t*> (content.getData());
        // Type 1 marks UTF-8 text, the only kind decoded into text.
        const uint32_t type = be24 (p + 1);
        const uint8_t* payload = p + 8;
        const size_t n = content.getSize() - 8;
        const juce::String text = type == 1 ? decodeUtf8 (payload, n) : juce::String();

        // Several artists are several data boxes in one item.
        auto allNames = [&]
        {
            // Reads each data box of the item, not only the first, and joins their text with
            // addName.
            juce::String names;
            for (const auto& box : children)
            {
                juce::MemoryBlock more;
                if (box.type != fourCC ("data") || box.contentSize() < 8 || box.contentSize() > maxPartBytes
                    || ! readBlock (in, box.contentStart(), box.contentSize(), more))
                    continue;
                const auto* m = static_cast<const uint8_t*> (more.getData());
                if (be24 (m + 1) == 1)
                    addName (names, decodeUtf8 (m + 8, more.getSize() - 8));
            }
            return names;
        };

        switch (item.type)
        {
            case fourCC ("\xa9nam"): tags.title = text; break;
            case fourCC ("\xa9"
                         "ART"):
                tags.artist = allNames();
                break;
            case fourCC ("\xa9"
                         "alb"):
                tags.album = text;
                break;
            case fourCC ("aART"): tags.albumArtist = allNames(); break;
            case fourCC ("\xa9gen"): tags.genre = text; break;
            case fourCC ("\xa9"
                         "cmt"):
                tags.comment = text;
                break;
            case fourCC ("\xa9"
                         "day"):
                tags.year = yearOf (text);
                break;
            case fourCC ("trkn"):
                if (n > 5)
                {
                    // trkn's value holds two bytes, a 16-bit big-endian track number at 2 and the
                    // count at 4, so track 3 of 12 is 00 00 00 03 00 0C.
                    tags.trackNumber = (payload[2] << 8) | payload[3];
                    tags.trackCount = (payload[4] << 8) | payload[5];
                }
                break;
            case fourCC ("covr"):
                // The first recognisable image of those types is kept; MP4 gives no picture type,
                // so CoverPick is not used.
                if ((type == 13 || type == 14) && ! coverTaken)
                {
                    juce::MemoryBlock picture (payload, n);
                    if (coverMimeType (picture).isNotEmpty())
                    {
                        tags.cover = std::move (picture);
                        coverTaken = true;
                    }
                }
                break;
            default: break;
        }
    }
    return tags;
}

// Reads the first packet to learn the codec, then the comment packet after it. Vorbis and Opus
// comment packets carry a prefix of 7 and 8 bytes before the Vorbis comment layout; Speex's
// carries none.
SongTags readOggTags (juce::InputStream& in)
{
    SongTags tags;
    CoverPick cover;
    OggPackets packets (in);
    Bytes first, packet;
    if (! packets.next (first))
        return tags;
    if (startsWith (first, "\x01vorbis", 7))
    {
        if (packets.next (packet) && startsWith (packet, "\x03vorbis", 7))
            readVorbisComments (tags, cover, packet.data() + 7, packet.size() - 7);
    }
    else if (startsWith (first, "OpusHead", 8))
    {
        if (packets.next (packet) && startsWith (packet, "OpusTags", 8))
            readVorbisComments (tags, cover, packet.data() + 8, packet.size() - 8);
    }
    else if (startsWith (first, "Speex   ", 8))
    {
        if (packets.next (packet))
            readVorbisComments (tags, cover, packet.data(), packet.size());
    }
    else
    {
        // Ogg FLAC: each metadata block after STREAMINFO is a packet of its own.
        for (int i = 0; i < maxListEntries && packets.next (packet) && packet.size() >= 4; ++i)
        {
            // Each Ogg FLAC metadata packet starts with a FLAC block header: a last-block flag in
            // the top bit, the type in the low 7 bits and a 24-bit length, cut here to what the
            // packet holds.
            const int type = packet[0] & 0x7f;
            const size_t length = std::min<size_t> (be24 (packet.data() + 1), packet.size() - 4);
            if (type == 4)
                readVorbisComments (tags, cover, packet.data() + 4, length);
            else if (type == 6)
                readFlacPicture (tags, cover, packet.data() + 4, length);
            // The last-block flag ends the walk; maxListEntries stops it when no block carries the
            // flag.
            if ((packet[0] & 0x80) != 0)
                break;
        }
    }
    return tags;
}

// Collects the items of each LIST chunk of type INFO as id to value; a later item with the same id
// replaces an earlier one.
juce::StringPairArray readWavInfo (juce::InputStream& in)
{
    juce::StringPairArray values;
    for (const auto& chunk : listWaveChunks (in))
    {
        if (std::memcmp (chunk.id, "LIST", 4) != 0 || chunk.size < 4)
            continue;
        juce::MemoryBlock list;
        if (! readBlock (in, chunk.start, chunk.size, list) || std::memcmp (list.getData(), "INFO", 4) != 0)
            continue;
        const auto* p = static_cast<const uint8_t*> (list.getData());
        const size_t n = list.getSize();
        size_t at = 4;
        // Each item is a four-byte id, a 32-bit little-endian length and the value; a length past
        // the list ends it.
        while (n - at >= 8)
        {
            const uint64_t length = le32 (p + at + 4);
            if (length > n - at - 8)
                break;
            // An item whose id holds non-printable bytes is stepped over but not stored.
            bool printable = true;
            for (size_t k = 0; k < 4; ++k)
                printable = printable && p[at + k] >= 0x20 && p[at + k] < 0x7f;
            if (printable)
            {
                const juce::String id (reinterpret_cast<const char*> (p + at), 4);
                const auto value = decodeUtf8OrLatin1 (p + at + 8, (size_t) length);
                if (value.isNotEmpty())
                    values.set (id, value);
            }
            // An item of length 5 moves at on by 13, then one more for its pad byte, to 14.
            at += 8 + (size_t) length;
            // An odd-sized item is followed by a pad byte. A few writers leave
            // it out: a byte that is not zero where the next id plainly starts
            // is that id, not padding.
            if ((length & 1) != 0 && at < n && ! (p[at] != 0 && looksLikeInfoId (p + at, n - at)))
                ++at;
        }
    }
    return values;
}

// Reads the header object's first 30 bytes; its children are then sought between byte 30 and the
// header's stated end, which is clamped to the file's length.
SongTags readAsfTags (juce::InputStream& in)
{
    uint8_t h[30];
    if (! in.setPosition (0) || ! readExactly (in, h, 30) || ! startsAsf (h))
        return {};
    const auto total = in.getTotalLength();
    const auto size = (juce::int64) std::min<uint64_t> ((uint64_t) le32 (h + 16) | ((uint64_t) le32 (h + 20) << 32),
                                                        (uint64_t) std::max<juce::int64> (total, 0));
    AsfTagReader reader;
    reader.read (in, 30, size);
    // WM/Track counts from zero, so 0 becomes track 1; it is used only when no WM/TrackNumber gave
    // a number.
    if (reader.tags.trackNumber == 0 && reader.zeroBasedTrack >= 0)
        reader.tags.trackNumber = reader.zeroBasedTrack + 1;
    return reader.tags;
}

SongTags readTags (juce::InputStream& in, const juce::StringPairArray& readerMetadata)
{
    return readTagsFrom (&in, readerMetadata);
}

SongTags readTags (const juce::File& file, const juce::StringPairArray& readerMetadata)
{
    // A file that does not open still gets tags from the reader's metadata.
    juce::FileInputStream in (file);
    return readTagsFrom (in.openedOk() ? &in : nullptr, readerMetadata);
}

// Each of these opens the file itself and gives empty tags when it cannot be opened.
SongTags readId3Tags (const juce::File& file)
{
    return readFile (file, [] (juce::InputStream& in) { return readId3Tags (in); });
}

SongTags readFlacTags (const juce::File& file)
{
    return readFile (file, [] (juce::InputStream& in) { return readFlacTags (in); });
}

SongTags readMp4Tags (const juce::File& file)
{
    return readFile (file, [] (juce::InputStream& in) { return readMp4Tags (in); });
}

SongTags readOggTags (const juce::File& file)
{
    return readFile (file, [] (juce::InputStream& in) { return readOggTags (in); });
}

SongTags readAsfTags (const juce::File& file)
{
    return readFile (file, [] (juce::InputStream& in) { return readAsfTags (in); });
}

} // namespace lorikeet
