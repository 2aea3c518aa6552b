// The tag readers on files other programs made: Ogg comments in UTF-8 with
// their pictures, WAV INFO lists and ID3 chunks, ID3v2.2, iTunes' odd ID3v2.4
// sizes, ID3v1 filling ID3v2's gaps, and FLAC behind an ID3v2 tag. Each is
// judged against mutagen where it reads the same thing.
#include <cstring>
#include <tuple>

#include <gtest/gtest.h>

#include "TagTestTools.h"
#include "support/Tools.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/SongTagReaders.h"
#include "formats/SongTagWriters.h"
#include "formats/TagBytes.h"

namespace lorikeet
{
namespace
{

using tagtest::bytesOf;
using tagtest::ffmpegMake;
using tagtest::prop;

using ::test::fileBytes;
using ::test::run;
using ::test::sha256;
using TempDir = ::test::TempFolder;

// Reports whether every outside program the tag tests drive is present and whether python can
// import mutagen. Tests that use NEED_TOOLS skip instead of failing when it is false.
bool haveTools()
{
    // The import check runs only when all four paths exist, since && stops at the first false
    // operand.
    return ::test::toolsInstalled ({ "/usr/bin/python3", "/usr/bin/ffmpeg", "/usr/bin/lame", "/usr/bin/flac" })
           && run ({ "/usr/bin/python3", "-c", "import mutagen" }).exitCode == 0;
}

// Expands to a bare if-statement, so it must stand as a statement of its own at the top of a test
// body. GTEST_SKIP returns from the test, so nothing after it runs when the tools are absent.
#define NEED_TOOLS()                                                                                                   \
    if (! haveTools())                                                                                                 \
    GTEST_SKIP() << "the tag tools are not installed (scripts/setup)"

// Decodes the literal's bytes as UTF-8, so escaped multi-byte sequences in the test literals
// compare equal to what the readers decode, one character per sequence rather than one per byte.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// ffmpeg input arguments for one second of a 440 Hz tone at 44.1 kHz from the lavfi source. Most
// generated files start from this, with codec and metadata arguments added by cat.
const juce::StringArray sine { "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100" };

// Takes the first array by value, so nested calls such as cat (cat (sine, codec), meta) build a
// new array each time and leave the shared sine untouched.
juce::StringArray cat (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

/** Runs a mutagen script (argv[1] is the folder, then `args`) and parses the
    JSON object it prints. */
juce::var mutagen (const TempDir& tmp, const char* script, const juce::StringArray& args = {})
{
    // Every call writes its script to the same judge.py in the folder, so a later call overwrites
    // the script of an earlier one.
    const auto file = tmp["judge.py"];
    file.replaceWithText (script);
    juce::StringArray command { "/usr/bin/python3", file.getFullPathName(), tmp.dir.getFullPathName() };
    command.addArray (args);
    const auto r = run (command, true);
    // A failing script only fails the expectation here. Parsing still goes ahead, and output that
    // is not JSON parses to a void var, whose properties read as empty, so the field checks fail
    // instead of crashing.
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return juce::JSON::parse (r.output);
}

// ---- Ogg -------------------------------------------------------------------

// Adds a front cover (a FLAC picture block in base64) to each file named, then
// prints what mutagen reads from each.
const char* const oggScript = R"PY(
import sys, json, base64, hashlib
from mutagen import File
from mutagen.flac import Picture
d = sys.argv[1]
out = {}
for name in sys.argv[2:]:
    f = File(d + '/' + name)
    pic = Picture(); pic.type = 3; pic.mime = 'image/png'; pic.desc = 'front'
    pic.data = open(d + '/cover.png', 'rb').read()
    f['metadata_block_picture'] = [base64.b64encode(pic.write()).decode('ascii')]
    f.save()
    f = File(d + '/' + name)
    r = {k: f.tags[k][0] for k in ('title', 'artist', 'album', 'genre', 'date', 'comment') if k in f.tags}
    r['track'] = f.tags['tracknumber'][0]
    r['cover'] = hashlib.sha256(Picture(base64.b64decode(f.tags['metadata_block_picture'][0])).data).hexdigest()
    out[name] = r
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode('utf-8'))
)PY";

// Makes Vorbis, Opus and FLAC-in-Ogg files with the same non-ASCII tags and lets mutagen add a
// large cover and report what it reads. readTags must match mutagen and the original cover bytes,
// and truncated copies must give each field whole or empty.
TEST (OggTags, NonAsciiCommentsAndACoverSpanningPagesReadAsMutagenReadsThem)
{
    NEED_TOOLS();
    TempDir tmp;
    // A noise picture that does not compress: its comment packet needs several pages.
    ASSERT_TRUE (
        ffmpegMake ({ "-f", "lavfi", "-i", "color=red:s=192x192", "-vf", "noise=alls=100:allf=t", "-frames:v", "1" },
                    tmp["cover.png"]));
    // The cover is read back from disk so it can later be compared by hash with what the readers
    // extract.
    const auto cover = fileBytes (tmp["cover.png"]);
    // Over 70000 bytes, the picture cannot fit one Ogg page, which carries at most 255 segments of
    // 255 bytes (65025 bytes), so the comment packet is forced across pages.
    ASSERT_GT (cover.getSize(), 70000u);

    // The title mixes a two-byte and a four-byte UTF-8 sequence. The date is a full date of which
    // only the year is kept. The track text "4/9" must split into number 4 and count 9.
    const juce::StringArray meta { "-metadata",
                                   utf8 ("title=Caf\xc3\xa9 \xf0\x9f\x8e\xb5"),
                                   "-metadata",
                                   utf8 ("artist=\xe6\x97\xa5\xe6\x9c\xac"),
                                   "-metadata",
                                   utf8 ("album=\xc3\x9c"
                                         "ber"),
                                   "-metadata",
                                   "genre=Chanson",
                                   "-metadata",
                                   "date=1999-05-01",
                                   "-metadata",
                                   "track=4/9" };
    struct Case
    {
        const char* name;
        juce::StringArray codec;
    };
    // For f.oga, "-f ogg" makes ffmpeg put the FLAC stream in an Ogg container whatever it would
    // infer from the extension.
    const Case cases[] = { { "v.ogg", { "-c:a", "libvorbis" } },
                           { "o.opus", { "-c:a", "libopus" } },
                           { "f.oga", { "-c:a", "flac", "-f", "ogg" } } };
    juce::StringArray names;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (ffmpegMake (cat (cat (sine, c.codec), meta), tmp[c.name]));
        names.add (c.name);
    }
    // mutagen writes the picture into each file in place, so the files readTags opens below hold
    // the cover that mutagen reports.
    const auto judged = mutagen (tmp, oggScript, names);

    // Registering the framework's basic formats gives a reader whose metadataValues are passed to
    // readTags, as the batch converter passes them.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp[c.name];
        const auto v = judged.getProperty (c.name, {});
        ASSERT_TRUE (v.isObject());
        // The framework's metadata is what the batch converter passes; the
        // file's own bytes must win over its Latin-1 reading of them.
        juce::StringPairArray metadata;
        // When no framework reader opens the file, metadata stays empty and readTags has only the
        // file's bytes to go on.
        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
            metadata = reader->metadataValues;
        const auto t = readTags (file, metadata);
        EXPECT_EQ (t.title, prop (v, "title"));
        EXPECT_EQ (t.title, utf8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb5"));
        EXPECT_EQ (t.artist, prop (v, "artist"));
        EXPECT_EQ (t.album, prop (v, "album"));
        EXPECT_EQ (t.genre, prop (v, "genre"));
        // The reader keeps the year alone: "1999-05-01" is expected as "1999", the first four
        // characters of mutagen's date.
        EXPECT_EQ (t.year, prop (v, "date").substring (0, 4));
        // Number and count are joined back with a slash to compare with mutagen's raw tracknumber
        // text.
        EXPECT_EQ (juce::String (t.trackNumber) + "/" + juce::String (t.trackCount), prop (v, "track"));
        EXPECT_EQ (sha256 (t.cover), prop (v, "cover"));
        EXPECT_EQ (sha256 (t.cover), sha256 (cover));
        // The Ogg-specific entry point must give exactly the same tags as the general one, every
        // field included.
        EXPECT_EQ (readOggTags (file), t);

        // Cut anywhere, the file gives each field whole or not at all.
        const auto bytes = fileBytes (file);
        // Cuts step by 997 bytes up to 140000 or the file size, whichever is smaller, so with a
        // cover over 70000 bytes many cuts fall inside the multi-page comment packet.
        for (size_t cut = 0; cut < std::min<size_t> (bytes.getSize(), 140000); cut += 997)
        {
            // The stream views only the first cut bytes of the block without copying them. A cut
            // of zero gives an empty stream.
            juce::MemoryInputStream in (bytes.getData(), cut, false);
            const auto part = readTags (in, {});
            EXPECT_TRUE (part.title.isEmpty() || part.title == t.title) << cut;
            EXPECT_TRUE (part.cover.isEmpty() || part.cover == t.cover) << cut;
        }
    }
}

/** One Ogg page of the given stream, holding the given lacing and body. */
juce::MemoryBlock oggPage (uint32_t serial, int flags, std::initializer_list<int> lacing, const juce::MemoryBlock& body)
{
    // Builds the 27-byte page header followed by the lacing table and body. The page number and
    // granule position are always zero, so the reader must not depend on them.
    juce::MemoryOutputStream out;
    // The capture pattern, then a stream structure version of zero.
    out.write ("OggS\0", 5);
    // Flag 2 marks the first page of a stream and flag 1 a page that continues a packet from the
    // previous page.
    out.writeByte ((char) flags);
    out.writeInt64 (0);
    TagBytes::putLe32 (out, serial);
    TagBytes::putLe32 (out, 0);
    TagBytes::putLe32 (out, 0); // no checksum: the reader does not need one
    // The segment count comes before the lacing values. A lacing value of 255 means the packet
    // goes on past this segment, here into the next page of the same serial.
    out.writeByte ((char) lacing.size());
    for (auto l : lacing)
        out.writeByte ((char) l);
    out << body;
    return out.getMemoryBlock();
}

/** The bytes of a literal, zeros inside it included. */
template <size_t n>
juce::MemoryBlock text (const char (&s)[n])
{
    // n counts the zero the compiler appends, so n - 1 keeps zeros written inside the literal but
    // drops that last one. For example, text ("ab\0c") is four bytes.
    return juce::MemoryBlock (s, n - 1);
}

juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
{
    // Parts are appended in the order given, with nothing between them.
    juce::MemoryBlock all;
    for (auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}

juce::MemoryBlock opusTags (std::initializer_list<const char*> comments)
{
    // An OpusTags packet: the magic, a vendor string of zero length, the comment count, then each
    // comment as a little-endian length and its bytes. Because strlen measures them, no comment
    // may contain a zero byte.
    juce::MemoryOutputStream out;
    out.write ("OpusTags", 8);
    TagBytes::putLe32 (out, 0);
    TagBytes::putLe32 (out, (uint32_t) comments.size());
    for (auto* c : comments)
    {
        TagBytes::putLe32 (out, (uint32_t) std::strlen (c));
        out.write (c, std::strlen (c));
    }
    return out.getMemoryBlock();
}

// Hand-built Ogg Opus streams, each read from memory. Title and artist must be what came before
// any damage, and the cover must stay empty in every case.
TEST (OggTags, DamagedAndOddStreamsGiveWhatCameBeforeTheDamage)
{
    // A page holding one whole packet of fewer than 255 bytes.
    auto page = [] (uint32_t serial, int flags, const juce::MemoryBlock& packet)
    { return oggPage (serial, flags, { (int) packet.getSize() }, packet); };
    // Flag 2 makes this the start page of stream 7, which every case expects before the comments.
    const auto head = page (7, 2, text ("OpusHead\x01\x02\x38\x01\x44\xac\0\0\0\0\0"));
    // The two comments make a 43-byte packet: 8 magic, 4 vendor length, 4 count, then 4 + 9 and 4
    // + 10 for the items.
    const auto tags = opusTags ({ "TITLE=One", "ARTIST=Two" });
    auto padded = tags;
    // With 300 bytes, a split at 255 gives firstPart one full segment (lacing 255, so the packet
    // goes on) and rest the remaining 45 bytes.
    padded.setSize (300, true); // bytes after the last comment are not read
    const juce::MemoryBlock firstPart (padded.getData(), 255), rest (padded.begin() + 255, 45);
    auto laterVersion = page (7, 0, tags);
    // Byte 4 is the stream structure version just after "OggS". At 1 the page is of an unknown
    // version, and the case expects nothing read from it.
    laterVersion[4] = 1;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* title;
        const char* artist;
    };
    // Because the 43 comment bytes all lie inside firstPart, both fields survive when the
    // continuing page is missing. Comments cut 3 bytes short lose only the last one. A comment
    // count of 0xffffffff must not be trusted, so nothing is read.
    const Case cases[] = {
        { "plain", join ({ head, page (7, 0, tags) }), "One", "Two" },
        { "another stream first, of no known kind",
          join ({ page (1, 2, text ("fish")), head, page (1, 0, text ("xyz")), page (7, 0, tags) }), "One", "Two" },
        { "comments over two pages",
          join ({ head, oggPage (7, 0, { 255 }, firstPart), page (1, 0, text ("other")), page (7, 1, rest) }), "One",
          "Two" },
        { "comments cut by the file's end",
          join ({ head,
                  oggPage (7, 0, { (int) tags.getSize() }, juce::MemoryBlock (tags.getData(), tags.getSize() - 3)) }),
          "One", "" },
        { "the page that continues them missing", join ({ head, oggPage (7, 0, { 255 }, firstPart), text ("junk") }),
          "One", "Two" },
        { "a page continuing a packet never seen", join ({ head, page (7, 1, text ("abc")), page (7, 0, tags) }), "One",
          "Two" },
        { "comments before the start page", join ({ page (7, 0, tags), head }), "", "" },
        { "comments in another stream", join ({ head, page (8, 0, tags) }), "", "" },
        { "a page of an unknown version", join ({ head, laterVersion }), "", "" },
        { "comment count past the packet",
          join ({ head,
                  page (7, 0,
                        join ({ text ("OpusTags"), bytesOf ({ 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0 }) })) }),
          "", "" },
        { "a picture that is not base64, then a title",
          join ({ head, page (7, 0, opusTags ({ "METADATA_BLOCK_PICTURE=!!!!", "TITLE=After" })) }), "After", "" },
        { "a picture block too short for its fields",
          join ({ head, page (7, 0, opusTags ({ "metadata_block_picture=AAAAAw==", "TITLE=After" })) }), "After", "" },
    };
    for (const auto& c : cases)
    {
        // The stream refers to the case's block without copying it. The block outlives the stream
        // because both live through the loop body.
        juce::MemoryInputStream in (c.bytes, false);
        const auto t = readTags (in, {});
        EXPECT_EQ (t.title, c.title) << c.name;
        EXPECT_EQ (t.artist, c.artist) << c.name;
        // No case holds a valid picture: the bad base64 and the too-short block must be dropped
        // without losing the title after them.
        EXPECT_TRUE (t.cover.isEmpty()) << c.name;
    }
}

// ---- WAV -------------------------------------------------------------------

/** A WAV of a little silence whose chunks after "fmt " are the ones given. */
juce::MemoryBlock wavWith (std::initializer_list<juce::MemoryBlock> chunks)
{
    // The 16 fmt bytes are fixed. The chunks given go between fmt and data, and data holds 400
    // zero bytes.
    juce::MemoryOutputStream body;
    body.write ("WAVEfmt ", 8);
    TagBytes::putLe32 (body, 16);
    body.write ("\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16);
    for (auto& c : chunks)
        body << c;
    body.write ("data", 4);
    TagBytes::putLe32 (body, 400);
    body.writeRepeatedByte (0, 400);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after the size field, from "WAVE" to the end, which is the
    // whole of body.
    TagBytes::putLe32 (out, (uint32_t) body.getDataSize());
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// Writes the id and the content's size, then the content. One zero byte follows odd content so the
// next chunk starts on an even offset, while the size field keeps the unpadded length: 3 bytes of
// content make a 12-byte chunk whose size reads 3.
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& content)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    TagBytes::putLe32 (out, (uint32_t) content.getSize());
    out << content;
    if ((content.getSize() & 1) != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

/** A LIST/INFO chunk of the items given, each exactly as long as its text
    (no terminator), odd ones padded unless `pad` is false. */
juce::MemoryBlock infoList (std::initializer_list<std::pair<const char*, std::string>> items, bool pad = true)
{
    // Without pad, an odd item runs straight into the next item's id, which tests readers that
    // expect the pad byte. The LIST chunk itself is still padded by chunk.
    juce::MemoryOutputStream info;
    info.write ("INFO", 4);
    for (const auto& [id, value] : items)
    {
        info.write (id, 4);
        TagBytes::putLe32 (info, (uint32_t) value.size());
        info.write (value.data(), value.size());
        if (pad && (value.size() & 1) != 0)
            info.writeByte (0);
    }
    return chunk ("LIST", info.getMemoryBlock());
}

/** ffprobe's reading of a file's tags, as an independent judge of INFO. */
juce::var probeTags (const juce::File& file)
{
    // When ffprobe fails or finds no tags, the chain of getProperty calls yields a void var, so
    // each compared field reads as empty.
    const auto r = run (
        { "/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file.getFullPathName() });
    return juce::JSON::parse (r.output).getProperty ("format", {}).getProperty ("tags", {});
}

// Compares a WAV that ffmpeg tagged with one built by hand. Several items are of odd length, such
// as "Indie pop" and "A comment". Even with the framework's metadata passed in, the titles and
// genres must come out whole and agree with ffprobe.
TEST (WavTags, InfoItemsOfOddSizeAreReadWholeWhateverTheFrameworkMadeOfThem)
{
    NEED_TOOLS();
    TempDir tmp;
    const auto made = tmp["made.wav"];
    ASSERT_TRUE (ffmpegMake (
        cat (sine, { "-metadata", "title=Rock", "-metadata", "genre=Indie pop", "-metadata", "artist=Abc", "-metadata",
                     "album=Al", "-metadata", "comment=A comment", "-metadata", utf8 ("date=1999") }),
        made));
    const auto handmade = tmp["hand.wav"];
    const auto bytes = wavWith ({ infoList ({ { "IART", "Abc" },
                                              { "IGNR", "Indie pop" },
                                              { "INAM", "Rock" },
                                              { "IPRD", "Al" },
                                              { "ICMT", "A comment" },
                                              { "ICRD", "1999" } }) });
    handmade.replaceWithData (bytes.getData(), bytes.getSize());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& file : { made, handmade })
    {
        SCOPED_TRACE (file.getFileName());
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        // The framework's metadataValues are given, so the test checks that the file's own INFO
        // bytes decide the result.
        const auto t = readTags (file, reader->metadataValues);
        const auto judged = probeTags (file);
        EXPECT_EQ (t.title, prop (judged, "title"));
        EXPECT_EQ (t.title, "Rock");
        EXPECT_EQ (t.genre, prop (judged, "genre"));
        EXPECT_EQ (t.genre, "Indie pop");
        EXPECT_EQ (t.artist, prop (judged, "artist"));
        EXPECT_EQ (t.album, prop (judged, "album"));
        EXPECT_EQ (t.comment, prop (judged, "comment"));
        EXPECT_EQ (t.year, prop (judged, "date"));
    }
}

TEST (WavTags, InfoDetails)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* title;
        const char* genre;
    };
    // The cut case keeps 36 + 8 + 4 + 8 + 4 bytes. That is the RIFF and fmt header, the LIST
    // header, "INFO", and INAM's header plus "Cut" with its pad, so INAM is whole and IGNR is
    // gone.
    const Case cases[] = {
        { "odd items without their pad bytes",
          wavWith ({ infoList ({ { "INAM", "Odd" }, { "IGNR", "Folk" } }, false) }), "Odd", "Folk" },
        { "Latin-1 text", wavWith ({ infoList ({ { "INAM", "Caf\xe9" }, { "IGNR", "Folk" } }) }), "Caf\xc3\xa9",
          "Folk" },
        { "UTF-8 text", wavWith ({ infoList ({ { "INAM", "Caf\xc3\xa9" } }) }), "Caf\xc3\xa9", "" },
        { "text ended by a zero, junk after it",
          wavWith ({ infoList ({ { "INAM", std::string ("Title\0junk", 10) }, { "IGNR", "Folk" } }) }), "Title",
          "Folk" },
        { "a LIST that is not INFO", wavWith ({ chunk ("LIST", text ("adtlINAM\x02\0\0\0No")) }), "", "" },
        { "an item running past its list",
          wavWith ({ chunk ("LIST", text ("INFOINAM\x02\0\0\0OkIGNR\x40\0\0\0Folk")) }), "Ok", "" },
        { "INFO cut by the file's end",
          juce::MemoryBlock (wavWith ({ infoList ({ { "INAM", "Cut" }, { "IGNR", "Folk" } }) }).getData(),
                             36 + 8 + 4 + 8 + 4),
          "Cut", "" },
        { "a RIFF that is not WAVE: the reader's metadata",
          join ({ text ("RIFF\x20\0\0\0AVI "), infoList ({ { "INAM", "No" } }) }), "not from the file", "" },
    };
    for (const auto& c : cases)
    {
        juce::MemoryInputStream in (c.bytes, false);
        juce::StringPairArray frameworkSaid;
        // An INAM from the framework that the file's own items must override. Only the RIFF that
        // is not WAVE falls back to it.
        frameworkSaid.set ("INAM", "not from the file");
        const auto t = readTags (in, frameworkSaid);
        // Expected texts are written as UTF-8 bytes, so the Latin-1 case expects é re-encoded as
        // two bytes.
        EXPECT_EQ (t.title, utf8 (c.title)) << c.name;
        EXPECT_EQ (t.genre, utf8 (c.genre)) << c.name;
    }
}

// ---- ID3 -------------------------------------------------------------------

struct Frame
{
    // Three letters for ID3v2.2 ids and four for later versions. id3Tag writes as many bytes of it
    // as the version's ids hold.
    const char* id;
    // The frame's body, written after its header unchanged.
    juce::MemoryBlock data;
};

/** An ID3v2 tag of the given version and frames, then 32 bytes of padding.
    ID3v2.4 sizes are 7-bit groups unless `plainSizes`, as old iTunes wrote them. */
juce::MemoryBlock id3Tag (int version, std::initializer_list<Frame> frames, bool plainSizes = false)
{
    juce::MemoryOutputStream body;
    for (const auto& f : frames)
    {
        const auto n = (uint32_t) f.data.getSize();
        body.write (f.id, version == 2 ? 3 : 4); // "TT2" in a later version ends with its zero
        // Version 2 frames take a 24-bit size. Version 4 takes four 7-bit groups, so a 201-byte
        // body is written 00 00 01 49. With plainSizes it is written 00 00 00 C9, which a 7-bit
        // reading cannot take as the same size.
        if (version == 2)
            TagBytes::putBe24 (body, n);
        else if (version == 4 && ! plainSizes)
            TagBytes::putBe32 (body, ((n >> 21) & 0x7f) << 24 | ((n >> 14) & 0x7f) << 16 | ((n >> 7) & 0x7f) << 8
                                         | (n & 0x7f));
        else
            TagBytes::putBe32 (body, n);
        // Versions 3 and 4 carry two flag bytes after the size, here always zero. Version 2 frames
        // have none.
        if (version > 2)
            body.write ("\0\0", 2);
        body << f.data;
    }
    // The padding is counted in the tag size. A reader must stop at zero bytes instead of taking
    // them as a frame.
    body.writeRepeatedByte (0, 32);
    // Only the frames and padding count toward the tag size, not the 10-byte header written below.
    const auto n = (uint32_t) body.getDataSize();
    juce::MemoryOutputStream out;
    out.write ("ID3", 3);
    out.writeByte ((char) version);
    out.write ("\0\0", 2);
    // The tag's own size is written in 7-bit groups in every version, unlike frame sizes, and the
    // two bytes before it are the revision and flags, both zero.
    for (int shift : { 21, 14, 7, 0 })
        out.writeByte ((char) ((n >> shift) & 0x7f));
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

/** A text frame's body in Latin-1 (encoding 0) or UTF-8 (3). */
juce::MemoryBlock textFrame (const char* value, int encoding = 0)
{
    // One encoding byte, then the value's bytes with no terminator, so the frame's length alone
    // marks where the text ends.
    juce::MemoryBlock b;
    const char e = (char) encoding;
    b.append (&e, 1);
    b.append (value, std::strlen (value));
    return b;
}

// Takes the file path as argv[2]. It reads a FLAC's Vorbis comments, a WAV's ID3 chunk or a bare
// ID3 tag, and reports genres[0] so that numeric genre references come out as names.
const char* const id3Judge = R"PY(
import sys, json, hashlib
from mutagen.id3 import ID3
from mutagen.flac import FLAC
from mutagen.wave import WAVE
p = sys.argv[2]
out = {}
if p.endswith('.flac'):
    t = FLAC(p).tags
    for k, n in [('title', 'title'), ('artist', 'artist'), ('album', 'album')]:
        if k in t: out[n] = t[k][0]
else:
    t = WAVE(p).tags if p.endswith('.wav') else ID3(p)
    for k, n in [('TIT2', 'title'), ('TPE1', 'artist'), ('TALB', 'album'), ('TPE2', 'albumArtist'), ('TDRC', 'year'),
                 ('TRCK', 'track')]:
        if k in t: out[n] = str(t[k].text[0])
    if 'TCON' in t: out['genre'] = t['TCON'].genres[0]
    c = t.getall('COMM')
    if c: out['comment'] = c[0].text[0]
    a = t.getall('APIC')
    if a: out['cover'] = hashlib.sha256(a[0].data).hexdigest()
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode('utf-8'))
)PY";

// Tags written by lame, flac and mutagen, plus hand-built ID3v2.2, plain-sized v2.4, an empty
// frame, ID3v1 fill-in and ID3 ahead of a FLAC. Each is read by readTags and must agree with
// mutagen and with the expected title, artist and album.
TEST (Id3Tags, TagsOtherProgramsWroteReadAsMutagenReadsThem)
{
    NEED_TOOLS();
    TempDir tmp;
    ASSERT_TRUE (ffmpegMake ({ "-f", "lavfi", "-i", "color=blue:s=16x16", "-frames:v", "1" }, tmp["cover.png"]));
    const auto png = fileBytes (tmp["cover.png"]);
    ASSERT_TRUE (ffmpegMake (cat (sine, { "-f", "wav" }), tmp["in.wav"]));
    const auto wav = tmp["in.wav"].getFullPathName();
    // plain.mp3 has no tag of its own and serves as the audio behind the hand-built tags.
    ASSERT_EQ (run ({ "/usr/bin/lame", "--quiet", "-b", "128", wav, tmp["plain.mp3"].getFullPathName() }).exitCode, 0);
    // With --id3v1-only, lame writes just the 128-byte trailer, which v1-fills.mp3 and v1-only.mp3
    // build on.
    ASSERT_EQ (run ({ "/usr/bin/lame",
                      "--quiet",
                      "-b",
                      "128",
                      "--id3v1-only",
                      "--tt",
                      "V1 title",
                      "--ta",
                      "V1 artist",
                      "--tl",
                      "V1 album",
                      "--ty",
                      "1987",
                      "--tc",
                      "V1 comment",
                      "--tn",
                      "7",
                      "--tg",
                      "Jazz",
                      wav,
                      tmp["v1.mp3"].getFullPathName() })
                   .exitCode,
               0);
    // The Vorbis comments here must win over the ID3 tag put ahead of the file for title and
    // artist.
    ASSERT_EQ (run ({ "/usr/bin/flac", "--silent", "-f", "-T", "TITLE=Vorbis title", "-T", "ARTIST=Vorbis artist", "-o",
                      tmp["plain.flac"].getFullPathName(), wav })
                   .exitCode,
               0);
    ASSERT_TRUE (ffmpegMake (sine, tmp["mutagen.wav"]));
    // Writes an ID3 chunk into the WAV using three text encodings, one per frame, so each
    // encoding's decoding is checked.
    mutagen (tmp, R"PY(
import sys
from mutagen.wave import WAVE
from mutagen.id3 import TIT2, TPE1, TALB
f = WAVE(sys.argv[1] + '/mutagen.wav')
f.add_tags()
f.tags.add(TIT2(encoding=3, text='Caf\u00e9'))
f.tags.add(TPE1(encoding=1, text='Chunk artist'))
f.tags.add(TALB(encoding=0, text='Chunk album'))
f.save()
print('{}')
)PY");

    // A picture frame's body: ID3v2.2 names a three-letter format, later ones a MIME type.
    juce::MemoryOutputStream pic, apic;
    // Encoding byte, the three-letter format, the picture-type byte and an empty description ended
    // by its zero, then the image.
    pic.write ("\0PNG\x03\0", 6);
    pic << png;
    // Encoding byte, the zero-ended MIME type, the picture-type byte and an empty description, 13
    // bytes in all before the image.
    apic.write ("\0image/png\0\x03\0", 13);
    apic << png;
    const std::string longTitle (200, 'x'); // big enough that its size reads differently in 7-bit groups

    struct Case
    {
        const char* name;
        juce::MemoryBlock tag; // put in front of the base file
        const char* base;      // the file it goes in front of
        const char* title;
        const char* artist;
        const char* album;
    };
    // In v24plain, a plain-sized title and picture must be skipped by their plain sizes to reach
    // TALB after them. An empty TIT2 must not stop later frames. In id3-first.flac, ID3 supplies
    // only the album the Vorbis comments lack.
    const Case cases[] = {
        { "v22.mp3",
          id3Tag (2, { { "TT2", textFrame ("Old iTunes") },
                       { "TP1", textFrame ("Artist 22") },
                       { "TAL", textFrame ("Album 22") },
                       { "TP2", textFrame ("Album artist 22") },
                       { "TYE", textFrame ("2010") },
                       { "TRK", textFrame ("3/12") },
                       { "TCO", textFrame ("(17)") },
                       { "COM", text ("\0eng\0Twenty-two") },
                       { "PIC", pic.getMemoryBlock() } }),
          "plain.mp3", "Old iTunes", "Artist 22", "Album 22" },
        { "v24plain.mp3",
          id3Tag (4,
                  { { "TIT2", textFrame (longTitle.c_str(), 3) },
                    { "TPE1", textFrame ("Plain sizes") },
                    { "APIC", apic.getMemoryBlock() },
                    { "TALB", textFrame ("After the picture") } },
                  true),
          "plain.mp3", longTitle.c_str(), "Plain sizes", "After the picture" },
        { "empty-frame.mp3",
          id3Tag (3, { { "TIT2", {} }, { "TPE1", textFrame ("After an empty frame") }, { "TALB", textFrame ("Al") } }),
          "plain.mp3", "", "After an empty frame", "Al" },
        { "v1-fills.mp3", id3Tag (3, { { "TIT2", textFrame ("V2 title") } }), "v1.mp3", "V2 title", "V1 artist",
          "V1 album" },
        { "v1-only.mp3", {}, "v1.mp3", "V1 title", "V1 artist", "V1 album" },
        { "id3-first.flac", id3Tag (3, { { "TIT2", textFrame ("ID3 title") }, { "TALB", textFrame ("ID3 album") } }),
          "plain.flac", "Vorbis title", "Vorbis artist", "ID3 album" },
        { "mutagen.wav", {}, "mutagen.wav", "Caf\xc3\xa9", "Chunk artist", "Chunk album" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp[c.name];
        // When the name equals its base, the file is already there as mutagen wrote it and is read
        // unchanged.
        if (juce::String (c.name) != c.base)
        {
            const auto bytes = join ({ c.tag, fileBytes (tmp[c.base]) });
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }
        const auto t = readTags (file, {});
        // Only mutagen.wav has a non-ASCII title, given as UTF-8 bytes that must decode to é.
        EXPECT_EQ (t.title, utf8 (c.title));
        EXPECT_EQ (t.artist, c.artist);
        EXPECT_EQ (t.album, c.album);

        const auto v = mutagen (tmp, id3Judge, { file.getFullPathName() });
        if (! file.hasFileExtension ("flac")) // mutagen reads a FLAC's own comments only
        {
            EXPECT_EQ (t.album, prop (v, "album"));
            EXPECT_EQ (t.albumArtist, prop (v, "albumArtist"));
            // TDRC text may hold more than a year, so only its first four characters are compared.
            EXPECT_EQ (t.year, prop (v, "year").substring (0, 4));
            EXPECT_EQ (t.genre, prop (v, "genre"));
            EXPECT_EQ (t.comment, prop (v, "comment"));
            const auto track = prop (v, "track");
            // A missing track gives empty text on both sides of the slash, which getIntValue turns
            // to 0, so a reader with no track must leave both fields at 0.
            EXPECT_EQ (t.trackNumber, track.upToFirstOccurrenceOf ("/", false, false).getIntValue());
            EXPECT_EQ (t.trackCount, track.fromFirstOccurrenceOf ("/", false, false).getIntValue());
            // An empty cover is mapped to empty text to match the missing cover key in mutagen's
            // output.
            EXPECT_EQ (t.cover.isEmpty() ? juce::String() : sha256 (t.cover), prop (v, "cover"));
        }
        EXPECT_EQ (t.title, prop (v, "title"));
        EXPECT_EQ (t.artist, prop (v, "artist"));
    }
    // What each case is there for, beyond agreeing with mutagen.
    const auto v22 = readTags (tmp["v22.mp3"], {});
    // The TCO text "(17)" has to come out as a name, the same as in GenreTexts.
    EXPECT_EQ (v22.genre, "Rock");
    EXPECT_EQ (v22.trackCount, 12);
    EXPECT_EQ (v22.comment, "Twenty-two");
    EXPECT_EQ (sha256 (v22.cover), sha256 (png));
    EXPECT_EQ (sha256 (readTags (tmp["v24plain.mp3"], {}).cover), sha256 (png));
    // This tag has only a title, so year, comment, track and genre all come from lame's ID3v1
    // trailer.
    const auto filled = readTags (tmp["v1-fills.mp3"], {});
    EXPECT_EQ (filled.year, "1987");
    EXPECT_EQ (filled.comment, "V1 comment");
    EXPECT_EQ (filled.trackNumber, 7);
    EXPECT_EQ (filled.genre, "Jazz");
}

// In-memory tags in WAV chunks, alone as ID3v1, or cut and malformed. Each must give what lies
// before the damage, and nothing from a tag that is refused.
TEST (Id3Tags, ChunksAndDamage)
{
    const auto tag = id3Tag (3, { { "TIT2", textFrame ("In a chunk") }, { "TPE1", textFrame ("Chunk artist") } });
    // A 128-byte ID3v1.1 block: "TAG", the title from offset 3, the zero left at offset 125, the
    // track at 126 and the genre byte at 127.
    const auto v1 = [] (const char* title, int track)
    {
        juce::MemoryBlock b (128, true);
        b.copyFrom ("TAG", 0, 3);
        b.copyFrom (title, 3, std::strlen (title));
        b[126] = (char) track;
        b[127] = (char) 255;
        return b;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* title;
        const char* artist;
        int track;
    };
    // When the WAV holds both INFO and an ID3 chunk, the ID3 title and artist are expected, not
    // the INFO title.
    const Case cases[] = {
        { "WAV with an ID3 chunk and INFO",
          wavWith ({ infoList ({ { "INAM", "Info title" }, { "IPRD", "Info album" } }), chunk ("ID3 ", tag) }),
          "In a chunk", "Chunk artist", 0 },
        { "WAV ID3 chunk cut by the file's end",
          [&]
          {
              auto w = wavWith ({ chunk ("id3 ", tag) });
              // The tag is 86 bytes: a 10-byte header, TIT2 of 21, TPE1 of 23 and 32 of padding.
              // Removing the 408-byte data chunk and 40 more bytes cuts 8 bytes into TPE1, so the
              // title survives and the artist does not.
              w.setSize (w.getSize() - 400 - 8 - 40); // the data chunk and the end of the tag
              return w;
          }(),
          "In a chunk", "", 0 },
        { "ID3v1 alone", join ({ juce::MemoryBlock (200, true), v1 ("Only v1", 4) }), "Only v1", "", 4 },
        { "ID3v1 after an APE tag's end is not one",
          join ({ juce::MemoryBlock (200, true), text ("APE"), v1 ("Not v1", 4) }), "", "", 0 },
        { "ID3v2 cut short keeps its first frames", juce::MemoryBlock (tag.getData(), 10 + 11 + 10), "In a chunk", "",
          0 },
        { "ID3v2.2 frame past the tag", text ("ID3\x02\0\0\0\0\0\x13TT2\0\0\x03\0OkTP1\0\x7f\0\0Abc"), "Ok", "", 0 },
        { "ID3v2.2 compressed", text ("ID3\x02\0\x40\0\0\0\x10TT2\0\0\x03\0Ok"), "", "", 0 },
        { "ID3v2.3 frame with an ID3v2.2 id", id3Tag (3, { { "TT2", textFrame ("Short id") } }), "Short id", "", 0 },
    };
    // Track is checked too, since only the ID3v1 case carries one and every other case expects 0.
    for (const auto& c : cases)
    {
        juce::MemoryInputStream in (c.bytes, false);
        const auto t = readTags (in, {});
        EXPECT_EQ (t.title, c.title) << c.name;
        EXPECT_EQ (t.artist, c.artist) << c.name;
        EXPECT_EQ (t.trackNumber, c.track) << c.name;
    }
}

TEST (Id3Tags, GenreTexts)
{
    struct Case
    {
        const char* text;
        const char* genre;
    };
    // Numbers resolve with or without parentheses, and text after a reference is dropped. A
    // doubled opening parenthesis keeps the rest as literal text. RX and CR are keywords. 191 maps
    // but 192, 999 and 1987 stay as written.
    const Case cases[] = { { "(17)", "Rock" },
                           { "17", "Rock" },
                           { "(17)Hard Rock", "Rock" },
                           { "((Live))", "(Live))" },
                           { "(RX)", "Remix" },
                           { "CR", "Cover" },
                           { "Indie pop", "Indie pop" },
                           { "(999)", "(999)" },
                           { "191", "Psybient" },
                           { "192", "192" },
                           { "1987", "1987" } };
    for (const auto& c : cases)
    {
        // With true, the stream copies the temporary block that id3Tag returns, which is gone
        // after this statement.
        juce::MemoryInputStream in (id3Tag (3, { { "TCON", textFrame (c.text) } }), true);
        EXPECT_EQ (readTags (in, {}).genre, c.genre) << c.text;
    }
}

// ---- Dates, several artists, WMA ----------------------------------------------

/** The date text ffprobe reads from a file (the container's tags, or the
    stream's for Ogg). */
juce::String probedDate (const juce::File& file)
{
    const auto r = run ({ "/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags=date:stream_tags=date",
                          "-of", "json", file.getFullPathName() });
    const auto v = juce::JSON::parse (r.output);
    const auto fromFormat = v["format"]["tags"]["date"].toString();
    if (fromFormat.isNotEmpty())
        return fromFormat;
    // The array pointer is null when ffprobe lists no streams, and then the date is empty.
    if (auto* streams = v["streams"].getArray(); streams != nullptr && ! streams->isEmpty())
        return (*streams)[0]["tags"]["date"].toString();
    return {};
}

// Seven date texts in seven formats, 49 files in all. The same name per extension is rewritten for
// each date, and ffprobe first confirms the date text was stored unchanged.
TEST (TagDates, ADateKeepsItsYearWhereverItStandsInEveryFormat)
{
    NEED_TOOLS();
    TempDir tmp;
    struct Case
    {
        const char* date;
        const char* year;
    };
    // A year is found in any position and spelling: "24.12.03" and "05/24/99" expand two-digit
    // years, while "Spring" holds no year and stays as it is.
    const Case cases[] = {
        { "Oct 3, 1995", "1995" },
        { "05/24/99 13:07:47", "1999" },
        { "2019-04-01T10:00:00", "2019" },
        { "24.12.03", "2003" },
        { "1987", "1987" },
        { "19950403", "1995" },
        { "Spring", "Spring" }, // no year in it: the text as it is
    };
    // ffmpeg writes the date where each format keeps it: DATE comments, ©day,
    // ID3v2.4 TDRC, RIFF ICRD, and a "date" attribute in WMA.
    const char* const formats[] = { "flac", "m4a", "mp3", "ogg", "opus", "wav", "wma" };
    for (const auto& c : cases)
    {
        for (const auto* ext : formats)
        {
            SCOPED_TRACE (juce::String (c.date) + " in ." + ext);
            const auto file = tmp[juce::String ("dated.") + ext];
            ASSERT_TRUE (ffmpegMake (
                { "-f", "lavfi", "-i", "sine=duration=0.1", "-metadata", juce::String ("date=") + c.date }, file));
            ASSERT_EQ (probedDate (file), c.date); // the file holds the date as written
            EXPECT_EQ (readTags (file, {}).year, c.year);
        }
    }
}

// A year frame whose text is only a byte-order mark, with or without its terminator, must give an
// empty year. Text after a mark in a Latin-1 frame is read as UTF-16, giving "1995".
TEST (TagDates, AYearFrameHoldingOnlyAByteOrderMarkIsEmpty)
{
    struct Case
    {
        const char* name;
        int version;
        juce::MemoryBlock frame;
        const char* year;
    };
    const Case cases[] = {
        { "ISO-8859-1 with a big-endian mark", 3, text ("\0\xfe\xff"), "" },
        { "ISO-8859-1 with a little-endian mark", 3, text ("\0\xff\xfe"), "" },
        { "UTF-16 with a mark alone", 3, text ("\x01\xff\xfe"), "" },
        { "UTF-16 with a mark and its end", 4, text ("\x01\xfe\xff\0\0"), "" },
        { "ISO-8859-1 holding UTF-16 text", 3,
          text ("\0\xfe\xff\0"
                "1\0"
                "9\0"
                "9\0"
                "5"),
          "1995" },
    };
    for (const auto& c : cases)
    {
        // Version 3 keeps the year in TYER and version 4 in TDRC.
        juce::MemoryInputStream in (id3Tag (c.version, { { c.version == 3 ? "TYER" : "TDRC", c.frame } }), true);
        EXPECT_EQ (readTags (in, {}).year, c.year) << c.name;
    }
    // An empty year frame leaves the year to the next one.
    juce::MemoryInputStream in (id3Tag (3, { { "TYER", text ("\x01\xff\xfe") }, { "TDRC", textFrame ("2001") } }),
                                true);
    // The first frame is empty after its mark, so the year comes from the TDRC frame after it.
    EXPECT_EQ (readTags (in, {}).year, "2001");
}

// Gives each file named two artists (and, for WMA, a year and a cover) the
// way its format keeps several values, then prints what mutagen reads back.
const char* const artistsScript = R"PY(
import sys, json, hashlib, struct
import mutagen
from mutagen.id3 import ID3, TPE1, TPE2
from mutagen.asf import ASFByteArrayAttribute
d = sys.argv[1]
out = {}
def picture(data):
    def utf16(s): return s.encode('utf-16-le') + b'\0\0'
    return bytes([3]) + struct.pack('<I', len(data)) + utf16('image/png') + utf16('front') + data
for name in sys.argv[2:]:
    p = d + '/' + name
    names = ['Ann', 'Bob']
    if name.endswith('.mp3') or name.endswith('.wav'):
        f = mutagen.File(p)
        if f.tags is None: f.add_tags()
        enc = 1 if 'utf16' in name else 3
        f.tags.add(TPE1(encoding=enc, text=names))
        f.tags.add(TPE2(encoding=enc, text=['Cy', 'Di']))
        f.save(v2_version=4)
        t = mutagen.File(p).tags
        out[name] = {'artist': t['TPE1'].text, 'albumArtist': t['TPE2'].text}
        continue
    f = mutagen.File(p)
    if name.endswith('.m4a'):
        f.tags['\xa9ART'] = names
        f.tags['aART'] = ['Cy', 'Di']
        f.save()
        t = mutagen.File(p).tags
        out[name] = {'artist': t['\xa9ART'], 'albumArtist': t['aART']}
    elif name.endswith('.wma'):
        f['Author'] = names
        f['WM/AlbumArtist'] = ['Cy', 'Di']
        f['WM/Year'] = 'Oct 3, 1995'
        cover = open(d + '/' + ('big.png' if 'big' in name else 'cover.png'), 'rb').read()
        f['WM/Picture'] = [ASFByteArrayAttribute(picture(cover))]
        f.save()
        t = mutagen.File(p).tags
        pic = t['WM/Picture'][0].value
        out[name] = {'artist': [str(a) for a in t['Author']], 'albumArtist': [str(a) for a in t['WM/AlbumArtist']],
                     'year': str(t['WM/Year'][0]), 'album': str(t['WM/AlbumTitle'][0]),
                     'cover': hashlib.sha256(pic[-len(cover):]).hexdigest(), 'picture': len(pic)}
    else:
        f['artist'] = names
        f['albumartist'] = ['Cy', 'Di']
        f.save()
        t = mutagen.File(p).tags
        out[name] = {'artist': t['artist'], 'albumArtist': t['albumartist']}
sys.stdout.buffer.write(json.dumps(out).encode('utf-8'))
)PY";

// Gives each format two artists and two album artists the way it keeps several values, and checks
// readTags joins them as mutagen reads them. For WMA it also checks the year from "Oct 3, 1995"
// and a cover that may be small or large.
TEST (TagArtists, SeveralArtistsInOneTagAreAllKeptAndAWmaGivesItsYearAndCover)
{
    NEED_TOOLS();
    TempDir tmp;
    ASSERT_TRUE (ffmpegMake ({ "-f", "lavfi", "-i", "color=green:s=16x16", "-frames:v", "1" }, tmp["cover.png"]));
    // A noise picture too big for the extended content description (64 KB):
    // it goes in the metadata library object.
    ASSERT_TRUE (
        ffmpegMake ({ "-f", "lavfi", "-i", "color=red:s=192x192", "-vf", "noise=alls=100:allf=t", "-frames:v", "1" },
                    tmp["big.png"]));
    ASSERT_GT (fileBytes (tmp["big.png"]).getSize(), 70000u);

    // "utf16" in a name makes the script write the mp3 frames in UTF-16 rather than UTF-8, and
    // "big" in a name makes it use big.png.
    const char* const names[] = { "a.flac",      "a.ogg", "a.opus", "a.m4a",    "a.mp3",
                                  "a-utf16.mp3", "a.wav", "a.wma",  "a-big.wma" };
    juce::StringArray list;
    for (const auto* name : names)
    {
        const juce::String n (name);
        juce::StringArray extra { "-metadata", "album=Together", "-metadata", "title=Duet" };
        // Only .ogg gets an explicit codec. The other extensions rely on ffmpeg's default for the
        // container.
        if (n.endsWith (".ogg"))
            extra.addArray ({ "-c:a", "libvorbis" });
        ASSERT_TRUE (ffmpegMake (cat (sine, extra), tmp[name]));
        list.add (name);
    }
    const auto judged = mutagen (tmp, artistsScript, list);

    // Joins mutagen's list with "; ", the separator readTags is expected to put between several
    // values.
    auto joined = [] (const juce::var& values)
    {
        juce::StringArray parts;
        if (auto* a = values.getArray())
            for (const auto& v : *a)
                parts.add (v.toString());
        return parts.joinIntoString ("; ");
    };
    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        const auto v = judged.getProperty (name, {});
        ASSERT_TRUE (v.isObject());
        const auto t = readTags (tmp[name], {});
        EXPECT_EQ (joined (v["artist"]), "Ann; Bob"); // mutagen reads the two
        EXPECT_EQ (t.artist, joined (v["artist"]));
        EXPECT_EQ (t.albumArtist, joined (v["albumArtist"]));
        EXPECT_EQ (t.title, "Duet");
        EXPECT_EQ (t.album, "Together");
        if (juce::String (name).endsWith (".wma"))
        {
            // mutagen keeps the year text whole, while readTags must take only 1995 from it.
            EXPECT_EQ (prop (v, "year"), "Oct 3, 1995");
            EXPECT_EQ (t.year, "1995");
            // The album comes from the title metadata ffmpeg wrote, read back by mutagen from
            // WM/AlbumTitle.
            EXPECT_EQ (prop (v, "album"), t.album);
            ASSERT_FALSE (t.cover.isEmpty());
            EXPECT_EQ (sha256 (t.cover), prop (v, "cover"));
            EXPECT_EQ (sha256 (t.cover),
                       sha256 (fileBytes (tmp[juce::String (name).contains ("big") ? "big.png" : "cover.png"])));
        }
    }
}

// ---- Hostile input -----------------------------------------------------------

/** Every truncation and many random corruptions of each new kind of tag,
    read without harm (the sanitizer build checks the reads). */
TEST (TagReadersRobustness, TruncatedAndCorruptedInputs)
{
    // The image is the PNG signature and some digits, zero-filled to 150 bytes by setSize.
    juce::MemoryBlock png ("\x89PNG\r\n\x1a\n0123456789", 18);
    png.setSize (150, true); // so the comments need two pages
    juce::MemoryOutputStream pic, block;
    pic.write ("\0PNG\x03\0", 6);
    pic << png;
    // A FLAC picture block: type, MIME length and MIME, a zero description length, 16 bytes of
    // width, height, depth and colour count, then the data length and data, all big-endian.
    TagBytes::putBe32 (block, 3);
    TagBytes::putBe32 (block, 9);
    block.write ("image/png", 9);
    TagBytes::putBe32 (block, 0);
    block.writeRepeatedByte (0, 16);
    TagBytes::putBe32 (block, (uint32_t) png.getSize());
    block << png;
    const auto picture = "METADATA_BLOCK_PICTURE=" + juce::Base64::toBase64 (block.getData(), block.getDataSize());
    const auto comments = opusTags ({ "TITLE=Ogg", picture.toRawUTF8(), "ARTIST=A" });
    // Between 255 and 510 bytes, the packet fills one full segment on the first page and ends on
    // the second.
    ASSERT_GT (comments.getSize(), 255u);
    ASSERT_LT (comments.getSize(), 510u);
    const juce::MemoryBlock firstPart (comments.getData(), 255),
        rest (comments.begin() + 255, comments.getSize() - 255);

    // A WMA header: a content description and an extended one with a year and a picture.
    auto asfObject = [] (const char* guid, const juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream o;
        o.write (guid, 16);
        o.writeInt64 ((juce::int64) (24 + body.getSize()));
        o << body;
        return o.getMemoryBlock();
    };
    // Writes each character as 16 bits, terminating zero included, so "T" becomes 4 bytes.
    auto utf16 = [] (const char* ascii)
    {
        juce::MemoryOutputStream o;
        for (const char* c = ascii;; ++c)
        {
            o.writeShort ((short) *c);
            if (*c == 0)
                break;
        }
        return o.getMemoryBlock();
    };
    juce::MemoryOutputStream description, extended, wmPicture;
    // Five 16-bit lengths, the first for the title. A length of 4 covers "T" and its terminator,
    // and the other fields are empty.
    for (int length : { 4, 0, 0, 0, 0 })
        description.writeShort ((short) length);
    description << utf16 ("T");
    // Picture type, a 32-bit data length, the MIME type, an empty description, then the image.
    wmPicture.writeByte (3);
    wmPicture.writeInt ((int) png.getSize());
    wmPicture << utf16 ("image/png") << utf16 ("") << png;
    // Two attributes, each with a name length and the name, a value type (0 for text, 1 for
    // bytes), a value length and the value.
    extended.writeShort (2);
    for (const auto& [name, type, value] :
         { std::tuple { "WM/Year", 0, utf16 ("1995") }, std::tuple { "WM/Picture", 1, wmPicture.getMemoryBlock() } })
    {
        const auto n = utf16 (name);
        extended.writeShort ((short) n.getSize());
        extended << n;
        extended.writeShort ((short) type);
        extended.writeShort ((short) value.getSize());
        extended << value;
    }
    // The header object holds the content description, then the extended content description.
    const auto asfObjects = join (
        { asfObject ("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", description.getMemoryBlock()),
          asfObject ("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", extended.getMemoryBlock()) });
    juce::MemoryOutputStream asf;
    asf.write ("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    // The header's size counts its 30 fixed bytes, made of a 16-byte GUID, 8 for the size, 4 for
    // the object count and 2 more, plus the objects after them.
    asf.writeInt64 ((juce::int64) (30 + asfObjects.getSize()));
    asf.writeInt (2);
    asf.write ("\x01\x02", 2);
    asf << asfObjects;

    // Six seeds: WMA, a two-page Opus comment, ID3v2.2 with a picture, plain-sized ID3v2.4, a WAV
    // with INFO and an ID3 chunk, and an ID3 tag ahead of a FLAC comment. Each must give a
    // non-empty title whole.
    const std::vector<juce::MemoryBlock> seeds {
        asf.getMemoryBlock(),
        join ({ oggPage (7, 2, { 19 }, text ("OpusHead\x01\x02\x38\x01\x44\xac\0\0\0\0\0")),
                oggPage (7, 0, { 255 }, firstPart), oggPage (7, 1, { (int) rest.getSize() }, rest) }),
        id3Tag (2,
                { { "TT2", textFrame ("Two") }, { "TCO", textFrame ("(17)Rock") }, { "PIC", pic.getMemoryBlock() } }),
        id3Tag (4, { { "TIT2", textFrame (std::string (150, 'x').c_str()) }, { "TPE1", textFrame ("y") } }, true),
        wavWith ({ infoList ({ { "INAM", "Odd" }, { "IGNR", "Folk" } }),
                   chunk ("id3 ", id3Tag (3, { { "TIT2", textFrame ("W") } })) }),
        join ({ id3Tag (3, { { "TIT2", textFrame ("F") } }),
                text ("fLaC\x84\0\0\x14\0\0\0\0\x01\0\0\0\x08\0\0\0TITLE=Fl") }),
    };
    {
        // The Ogg and WMA seeds are checked in full first, so their cuts and corruptions exercise
        // paths that are known to reach the cover and year.
        juce::MemoryInputStream ogg (seeds[1], false);
        const auto t = readTags (ogg, {});
        EXPECT_EQ (t.cover, png);
        EXPECT_EQ (t.artist, "A");
        juce::MemoryInputStream wma (seeds[0], false);
        const auto w = readTags (wma, {});
        EXPECT_EQ (w.cover, png);
        EXPECT_EQ (w.year, "1995");
    }
    juce::Random random (7);
    std::vector<juce::MemoryBlock> inputs;
    for (const auto& seed : seeds)
    {
        juce::MemoryInputStream whole (seed, false);
        EXPECT_TRUE (readTags (whole, {}).title.isNotEmpty());
        // Every prefix length from zero up to one byte short of the whole seed.
        for (size_t cut = 0; cut < seed.getSize(); ++cut)
            inputs.emplace_back (seed.getData(), cut);
        // Three random bytes are replaced in each of 300 copies per seed. The seed of 7 makes
        // every run test the same inputs.
        for (int i = 0; i < 300; ++i)
        {
            auto copy = seed;
            for (int k = 0; k < 3; ++k)
                copy[(size_t) random.nextInt ((int) copy.getSize())] = (char) random.nextInt (256);
            inputs.push_back (copy);
        }
    }
    for (const auto& input : inputs)
    {
        juce::MemoryInputStream in (input, false);
        const auto t = readTags (in, {});
        // What must hold whatever the input: a year without surrounding spaces, track number and
        // count never negative, and any cover whose MIME type coverMimeType can name.
        EXPECT_EQ (t.year, t.year.trim());
        EXPECT_GE (t.trackNumber, 0);
        EXPECT_GE (t.trackCount, 0);
        EXPECT_TRUE (t.cover.isEmpty() || coverMimeType (t.cover).isNotEmpty());
        (void) readOggTags (in); // only that it comes back
        (void) readAsfTags (in);
    }
}

} // namespace
} // namespace lorikeet
