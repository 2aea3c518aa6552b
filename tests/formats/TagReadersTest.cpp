// The tag readers on files other programs made: Ogg comments in UTF-8 with
// their pictures, WAV INFO lists and ID3 chunks, ID3v2.2, iTunes' odd ID3v2.4
// sizes, ID3v1 filling ID3v2's gaps, and FLAC behind an ID3v2 tag. Each is
// judged against mutagen where it reads the same thing.
#include <cstring>

#include <gtest/gtest.h>

#include "support/Tools.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/SongTagReaders.h"
#include "formats/SongTagWriters.h"
#include "formats/TagBytes.h"

namespace lorikeet
{
namespace
{

using ::test::fileBytes;
using ::test::run;
using ::test::sha256;
using TempDir = ::test::TempFolder;

bool haveTools()
{
    return ::test::toolsInstalled ({ "/usr/bin/python3", "/usr/bin/ffmpeg", "/usr/bin/lame", "/usr/bin/flac" })
           && run ({ "/usr/bin/python3", "-c", "import mutagen" }).exitCode == 0;
}

#define NEED_TOOLS()                                                                                                   \
    if (! haveTools())                                                                                                 \
    GTEST_SKIP() << "the tag tools are not installed (scripts/setup)"

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

bool ffmpegMake (const juce::StringArray& extra, const juce::File& out)
{
    juce::StringArray args { "/usr/bin/ffmpeg", "-v", "error", "-y" };
    args.addArray (extra);
    args.add (out.getFullPathName());
    const auto r = run (args, true);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return r.exitCode == 0;
}

const juce::StringArray sine { "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100" };

juce::StringArray cat (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

/** Runs a mutagen script (argv[1] is the folder, then `args`) and parses the
    JSON object it prints. */
juce::var mutagen (const TempDir& tmp, const char* script, const juce::StringArray& args = {})
{
    const auto file = tmp["judge.py"];
    file.replaceWithText (script);
    juce::StringArray command { "/usr/bin/python3", file.getFullPathName(), tmp.dir.getFullPathName() };
    command.addArray (args);
    const auto r = run (command, true);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return juce::JSON::parse (r.output);
}

juce::String prop (const juce::var& v, const char* key)
{
    return v.getProperty (key, {}).toString();
}

juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock b;
    for (auto v : values)
    {
        const char c = (char) v;
        b.append (&c, 1);
    }
    return b;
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

TEST (OggTags, NonAsciiCommentsAndACoverSpanningPagesReadAsMutagenReadsThem)
{
    NEED_TOOLS();
    TempDir tmp;
    // A noise picture that does not compress: its comment packet needs several pages.
    ASSERT_TRUE (
        ffmpegMake ({ "-f", "lavfi", "-i", "color=red:s=192x192", "-vf", "noise=alls=100:allf=t", "-frames:v", "1" },
                    tmp["cover.png"]));
    const auto cover = fileBytes (tmp["cover.png"]);
    ASSERT_GT (cover.getSize(), 70000u);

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
    const Case cases[] = { { "v.ogg", { "-c:a", "libvorbis" } },
                           { "o.opus", { "-c:a", "libopus" } },
                           { "f.oga", { "-c:a", "flac", "-f", "ogg" } } };
    juce::StringArray names;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (ffmpegMake (cat (cat (sine, c.codec), meta), tmp[c.name]));
        names.add (c.name);
    }
    const auto judged = mutagen (tmp, oggScript, names);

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
        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
            metadata = reader->metadataValues;
        const auto t = readTags (file, metadata);
        EXPECT_EQ (t.title, prop (v, "title"));
        EXPECT_EQ (t.title, utf8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb5"));
        EXPECT_EQ (t.artist, prop (v, "artist"));
        EXPECT_EQ (t.album, prop (v, "album"));
        EXPECT_EQ (t.genre, prop (v, "genre"));
        EXPECT_EQ (t.year, prop (v, "date").substring (0, 4));
        EXPECT_EQ (juce::String (t.trackNumber) + "/" + juce::String (t.trackCount), prop (v, "track"));
        EXPECT_EQ (sha256 (t.cover), prop (v, "cover"));
        EXPECT_EQ (sha256 (t.cover), sha256 (cover));
        EXPECT_EQ (readOggTags (file), t);

        // Cut anywhere, the file gives each field whole or not at all.
        const auto bytes = fileBytes (file);
        for (size_t cut = 0; cut < std::min<size_t> (bytes.getSize(), 140000); cut += 997)
        {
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
    juce::MemoryOutputStream out;
    out.write ("OggS\0", 5);
    out.writeByte ((char) flags);
    out.writeInt64 (0);
    TagBytes::putLe32 (out, serial);
    TagBytes::putLe32 (out, 0);
    TagBytes::putLe32 (out, 0); // no checksum: the reader does not need one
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
    return juce::MemoryBlock (s, n - 1);
}

juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}

juce::MemoryBlock opusTags (std::initializer_list<const char*> comments)
{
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

TEST (OggTags, DamagedAndOddStreamsGiveWhatCameBeforeTheDamage)
{
    // A page holding one whole packet of fewer than 255 bytes.
    auto page = [] (uint32_t serial, int flags, const juce::MemoryBlock& packet)
    { return oggPage (serial, flags, { (int) packet.getSize() }, packet); };
    const auto head = page (7, 2, text ("OpusHead\x01\x02\x38\x01\x44\xac\0\0\0\0\0"));
    const auto tags = opusTags ({ "TITLE=One", "ARTIST=Two" });
    auto padded = tags;
    padded.setSize (300, true); // bytes after the last comment are not read
    const juce::MemoryBlock firstPart (padded.getData(), 255), rest (padded.begin() + 255, 45);
    auto laterVersion = page (7, 0, tags);
    laterVersion[4] = 1;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* title;
        const char* artist;
    };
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
        juce::MemoryInputStream in (c.bytes, false);
        const auto t = readTags (in, {});
        EXPECT_EQ (t.title, c.title) << c.name;
        EXPECT_EQ (t.artist, c.artist) << c.name;
        EXPECT_TRUE (t.cover.isEmpty()) << c.name;
    }
}

// ---- WAV -------------------------------------------------------------------

/** A WAV of a little silence whose chunks after "fmt " are the ones given. */
juce::MemoryBlock wavWith (std::initializer_list<juce::MemoryBlock> chunks)
{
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
    TagBytes::putLe32 (out, (uint32_t) body.getDataSize());
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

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
    const auto r = run (
        { "/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file.getFullPathName() });
    return juce::JSON::parse (r.output).getProperty ("format", {}).getProperty ("tags", {});
}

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
        frameworkSaid.set ("INAM", "not from the file");
        const auto t = readTags (in, frameworkSaid);
        EXPECT_EQ (t.title, utf8 (c.title)) << c.name;
        EXPECT_EQ (t.genre, utf8 (c.genre)) << c.name;
    }
}

} // namespace
} // namespace lorikeet
