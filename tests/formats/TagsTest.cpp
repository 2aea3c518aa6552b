// Song tags written into real MP3, M4A, FLAC, WAV and Ogg files made by
// independent encoders, then read back by independent tag tools; tags those
// tools wrote, read by ours; and damaged input, which must fail cleanly.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "TagTestTools.h"
#include "support/FileSizeLimit.h"
#include "support/Tools.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include "formats/SongTagReaders.h"
#include "formats/SongTagWriters.h"
#include "formats/TagBytes.h"

#ifndef LORIKEET_TAG_REGRESSIONS
// The build can point this at a folder of stored fuzzer inputs. The robustness test adds every
// file directly inside the folder it names to the inputs it reads.
#define LORIKEET_TAG_REGRESSIONS ""
#endif

namespace lorikeet
{
namespace
{

using tagtest::bytesOf;
using tagtest::ffmpegMake;
using tagtest::prop;

// ---- Tools ---------------------------------------------------------------

using ::test::Run;
using ::test::run;

// True only when every external program the tool-based tests start exists at its fixed /usr/bin
// path. Python must also be able to import mutagen, which both the judge script and the mutagen
// writer script need.
bool haveTools()
{
    // The paths are absolute, so a tool installed anywhere else counts as missing and the test is
    // skipped.
    return ::test::toolsInstalled ({ "/usr/bin/python3", "/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/lame",
                                     "/usr/bin/flac", "/usr/bin/metaflac", "/usr/bin/eyeD3", "/usr/bin/AtomicParsley" })
           && run ({ "/usr/bin/python3", "-c", "import mutagen" }).exitCode == 0;
}

// GTEST_SKIP returns from the test body, so nothing after this macro runs when a tool is absent.
// Tests that only write synthetic bytes do not use it and run everywhere.
#define NEED_TOOLS()                                                                                                   \
    if (! haveTools())                                                                                                 \
    GTEST_SKIP() << "the tag tools are not installed (scripts/setup)"

using ::test::fileBytes;
using ::test::sha256;

using TempDir = ::test::TempFolder;

// The independent judge: mutagen reads any of our files into one JSON object.
const char* const judgeScript = R"PY(
import sys, json, hashlib
from mutagen.id3 import ID3
from mutagen.mp4 import MP4
from mutagen.flac import FLAC
p = sys.argv[1]
h = lambda b: hashlib.sha256(bytes(b)).hexdigest()
out = {}
if p.endswith('.mp3'):
    t = ID3(p, translate=False)
    out['version'] = '2.%d' % t.version[1]
    for k, n in [('TIT2','title'),('TPE1','artist'),('TALB','album'),('TPE2','albumArtist'),('TYER','year'),
                 ('TCON','genre'),('TRCK','track'),('TSSE','encoder')]:
        if k in t: out[n] = str(t[k].text[0])
    c = t.getall('COMM')
    if c: out['comment'] = c[0].text[0]
    a = t.getall('APIC')
    out['pictures'] = len(a)
    if a: out['cover'] = h(a[0].data); out['coverMime'] = a[0].mime; out['coverType'] = int(a[0].type)
elif p.endswith('.m4a'):
    t = MP4(p).tags or {}
    for k, n in [('\xa9nam','title'),('\xa9ART','artist'),('\xa9alb','album'),('aART','albumArtist'),('\xa9day','year'),
                 ('\xa9gen','genre'),('\xa9cmt','comment'),('\xa9too','encoder')]:
        if k in t: out[n] = str(t[k][0])
    if 'trkn' in t: out['track'] = '%d/%d' % t['trkn'][0]
    out['pictures'] = len(t.get('covr', []))
    if 'covr' in t: out['cover'] = h(t['covr'][0]); out['coverFormat'] = int(t['covr'][0].imageformat)
elif p.endswith('.flac'):
    f = FLAC(p)
    for k, n in [('title','title'),('artist','artist'),('album','album'),('albumartist','albumArtist'),('date','year'),
                 ('genre','genre'),('comment','comment'),('tracknumber','track'),('tracktotal','trackTotal')]:
        if f.tags and k in f.tags: out[n] = f.tags[k][0]
    out['encoder'] = f.tags.vendor if f.tags else ''
    out['pictures'] = len(f.pictures)
    if f.pictures: out['cover'] = h(f.pictures[0].data); out['coverMime'] = f.pictures[0].mime; out['coverType'] = f.pictures[0].type
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode('utf-8'))
)PY";

// Runs the mutagen script on one file and parses its stdout as a JSON object. The script picks its
// reader by file extension and emits only the keys it found. A missing key therefore reads back
// through prop as empty text, and tests compare against "" to show a tag is absent.
juce::var judge (const TempDir& tmp, const juce::File& file)
{
    const auto script = tmp["judge.py"];
    // The script is written once per temporary folder and reused by every later judge call in the
    // same test.
    if (! script.existsAsFile())
        script.replaceWithText (judgeScript);
    const auto r = run ({ "/usr/bin/python3", script.getFullPathName(), file.getFullPathName() }, true);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    // If python failed, the output is not JSON and every property comes back empty, so the field
    // checks fail after the exit-code check has already reported the output.
    return juce::JSON::parse (r.output);
}

/** md5 of the decoded audio: tagging must not change a single sample. */
juce::String decodedMd5 (const juce::File& f)
{
    // Hashes only the decoded audio streams. "-map 0:a" leaves out any attached-picture video
    // stream, so adding a cover does not change the hash, but any change to a sample does.
    const auto r =
        run ({ "/usr/bin/ffmpeg", "-v", "error", "-i", f.getFullPathName(), "-map", "0:a", "-f", "md5", "-" }, true);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    // ffmpeg's md5 muxer writes one line, and trimming drops its newline so hashes taken before
    // and after tagging compare equal.
    return r.output.trim();
}

// Takes the first list by value, so the caller's list (for example the shared sine prefix) is
// never changed.
juce::StringArray cat (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

// A one-second 440 Hz tone at 44100 Hz from ffmpeg's lavfi generator, used as the input of every
// ffmpeg-made source file.
const juce::StringArray sine { "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100" };

// ffmpeg picks the image encoder from the extension of the name, so "cover.png" gives PNG bytes
// and "cover.jpg" gives JPEG bytes. Each image is a single 16x16 frame of one colour.
juce::MemoryBlock makePicture (const TempDir& tmp, const juce::String& name, const juce::String& colour)
{
    const auto f = tmp[name];
    // The returned bytes are what the tests compare, by SHA-256, with the cover the judge or
    // reader finds.
    ffmpegMake ({ "-f", "lavfi", "-i", "color=" + colour + ":s=16x16", "-frames:v", "1" }, f);
    return fileBytes (f);
}

// Fills every field, so a writer that drops or mangles any one of them shows up in the judge's
// comparison. The multi-byte UTF-8 title and album check text encoding end to end.
SongTags fullTags (const juce::MemoryBlock& cover)
{
    SongTags t;
    t.title = juce::CharPointer_UTF8 ("Caf\xc3\xa9 at Night \xf0\x9f\x8e\xb5"); // a character beyond the BMP
    t.artist = "The Lorikeets";
    t.album = juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac Tour");
    t.albumArtist = "Various Artists";
    t.year = "1987";
    t.genre = "Synthpop";
    t.comment = "Recorded off the radio";
    // Track 3 of 12 is what the judge expects back as "3/12", or as separate "3" and "12" for
    // FLAC.
    t.trackNumber = 3;
    t.trackCount = 12;
    t.cover = cover;
    return t;
}

// ---- Writers, judged by independent tools --------------------------------

struct WriterCase
{
    // Also the gtest name suffix. The values "mp3_lame" and "flac_tool" make makeSource use lame
    // or flac instead of ffmpeg.
    const char* name;
    const char* extension;
    // Appended after the sine input, so these are codec and muxer options plus any old tags the
    // source should already carry.
    juce::StringArray encode; // ffmpeg arguments after the sine input; empty = made by another tool
    // Returns an error message for the user, and empty text on success; every test asserts on that
    // text.
    juce::String (*write) (const juce::File&, const SongTags&);
};

// Each TEST_P instance gets a fresh fixture, so tmp is a new temporary folder per test and per
// parameter.
class TagWriter : public ::testing::TestWithParam<WriterCase>
{
protected:
    TempDir tmp;

    // Always writes to the same "song.<ext>" path. ffmpeg's -y and flac's -f overwrite it, which
    // lets a test call this again to start from an untagged file.
    juce::File makeSource()
    {
        const auto& c = GetParam();
        const auto f = tmp[juce::String ("song.") + c.extension];
        // lame gives an MP3 made without ffmpeg's muxer, so the ID3 writer also meets another
        // encoder's frame layout.
        if (juce::String (c.name) == "mp3_lame")
        {
            ffmpegMake (cat (sine, juce::StringArray { "-f", "wav" }), tmp["in.wav"]);
            EXPECT_EQ (
                run ({ "/usr/bin/lame", "--quiet", "-b", "128", tmp["in.wav"].getFullPathName(), f.getFullPathName() })
                    .exitCode,
                0);
        }
        else if (juce::String (c.name) == "flac_tool")
        {
            ffmpegMake (cat (sine, juce::StringArray { "-f", "wav" }), tmp["in.wav"]);
            // The flac tool's own 4096-byte padding block and an existing TITLE comment give the
            // FLAC writer old blocks to replace.
            EXPECT_EQ (run ({ "/usr/bin/flac", "--silent", "-f", "--padding=4096", "-T", "TITLE=old", "-o",
                              f.getFullPathName(), tmp["in.wav"].getFullPathName() })
                           .exitCode,
                       0);
        }
        else
        {
            ffmpegMake (cat (sine, c.encode), f);
        }
        return f;
    }
};

// Checks, for a PNG cover and then a JPEG cover, that every field written reaches an independent
// reader. It also checks that our own reader agrees, that no work file is left, and that the
// decoded audio hash never changes.
TEST_P (TagWriter, EveryFieldReadsBackInAnIndependentToolAndTheAudioIsUntouched)
{
    NEED_TOOLS();
    const auto png = makePicture (tmp, "cover.png", "red");
    const auto jpeg = makePicture (tmp, "cover.jpg", "blue");
    // A new source is made for each cover and deleted at the end of the pass, so the JPEG pass
    // does not start from the PNG pass's output.
    for (const auto& cover : { png, jpeg })
    {
        const auto file = makeSource();
        const auto audioBefore = decodedMd5 (file);
        auto tags = fullTags (cover);
        // ASSERT stops the test here, because every later check would fail for the same reason.
        ASSERT_EQ (GetParam().write (file, tags), "");
        // A successful write must leave no temporary work file beside the target.
        EXPECT_FALSE (tagWorkFileFor (file).exists());
        EXPECT_EQ (decodedMd5 (file), audioBefore);

        const auto v = judge (tmp, file);
        EXPECT_EQ (prop (v, "title"), tags.title);
        EXPECT_EQ (prop (v, "artist"), tags.artist);
        EXPECT_EQ (prop (v, "album"), tags.album);
        EXPECT_EQ (prop (v, "albumArtist"), tags.albumArtist);
        EXPECT_EQ (prop (v, "year"), tags.year);
        EXPECT_EQ (prop (v, "genre"), tags.genre);
        EXPECT_EQ (prop (v, "comment"), tags.comment);
        // The encoder field is not taken from the tags. The writers put their own encoderText
        // there, and for FLAC the judge reads it from the Vorbis vendor string.
        EXPECT_EQ (prop (v, "encoder"), encoderText);
        EXPECT_EQ (prop (v, "pictures"), "1");
        EXPECT_EQ (prop (v, "cover"), sha256 (cover));
        // The FLAC judge reads TRACKNUMBER and TRACKTOTAL separately. The MP3 and M4A judges give
        // one "n/m" text.
        if (juce::String (GetParam().extension) == "flac")
        {
            EXPECT_EQ (prop (v, "track"), "3");
            EXPECT_EQ (prop (v, "trackTotal"), "12");
        }
        else
        {
            EXPECT_EQ (prop (v, "track"), "3/12");
        }

        // Our own reader agrees with what we wrote.
        EXPECT_EQ (readTags (file, {}), tags);

        // Tagging again replaces every tag rather than adding to it.
        tags.title = "Second";
        // A zero count must remove the old total rather than leave the 12 from the first write.
        tags.trackCount = 0;
        ASSERT_EQ (GetParam().write (file, tags), "");
        const auto again = judge (tmp, file);
        EXPECT_EQ (prop (again, "title"), "Second");
        EXPECT_EQ (prop (again, "pictures"), "1");
        // An M4A trkn item always holds a number and a total, so a count of 0 is written as 0. The
        // ID3 and FLAC forms drop it.
        EXPECT_EQ (prop (again, "track"), juce::String (GetParam().extension) == "m4a" ? "3/0" : "3");
        // Only the FLAC judge ever sets trackTotal, so this proves TRACKTOTAL was removed there.
        // For the other formats the key is never present.
        EXPECT_EQ (prop (again, "trackTotal"), "");
        EXPECT_EQ (decodedMd5 (file), audioBefore);
        file.deleteFile();
    }
}

// A track count without a track number counts as nothing to write. The writer must succeed without
// touching the file, even when the source already has old tags.
TEST_P (TagWriter, EmptyTagsLeaveTheFileByteForByte)
{
    NEED_TOOLS();
    const auto file = makeSource();
    const auto before = fileBytes (file);
    SongTags onlyCount;
    onlyCount.trackCount = 9;
    EXPECT_EQ (GetParam().write (file, onlyCount), "");
    // Byte-for-byte equality also rules out a rewrite that only reorders or re-pads existing data.
    EXPECT_EQ (fileBytes (file), before);
}

// A cover in a format the writers do not accept must be skipped, while the text tags are still
// written.
TEST_P (TagWriter, AGifCoverIsWrittenNowhereButTheTextIs)
{
    NEED_TOOLS();
    const auto file = makeSource();
    SongTags tags;
    tags.title = "No picture";
    // sizeof includes the string's terminating zero, so the block is the GIF bytes plus one
    // trailing zero.
    const char gif[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    tags.cover = juce::MemoryBlock (gif, sizeof (gif));
    ASSERT_EQ (GetParam().write (file, tags), "");
    const auto v = judge (tmp, file);
    EXPECT_EQ (prop (v, "title"), "No picture");
    // The judge counts picture frames, covr items or FLAC picture blocks, so "0" means no picture
    // of any kind was added.
    EXPECT_EQ (prop (v, "pictures"), "0");
}

// No tools are needed, since the file is never made. The writer must report the open failure and
// create neither the target nor a work file.
TEST_P (TagWriter, AMissingFileIsReportedAndNothingIsMade)
{
    const auto file = tmp[juce::String ("missing.") + GetParam().extension];
    SongTags tags;
    tags.title = "x";
    EXPECT_EQ (GetParam().write (file, tags), "The tags could not be written: the file could not be opened.");
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (tagWorkFileFor (file).exists());
}

// The written output must stop short of its end. The writer then has to report the shortage, leave
// the original bytes exactly as they were, and remove its partial work file.
TEST_P (TagWriter, AFullDiskLeavesTheFileAsItWasAndNoWorkFile)
{
    const auto file = makeSource();
    const auto before = sha256 (fileBytes (file));
    SongTags tags;
    tags.title = "Full";
    tags.cover = makePicture (tmp, "cover.png", "red");
    // Tag a copy first to learn the tagged size; then let the disk fill just
    // before the last bytes, so only the final flush falls short.
    const auto copy = tmp[juce::String ("copy.") + GetParam().extension];
    ASSERT_TRUE (file.copyFileTo (copy));
    ASSERT_EQ (GetParam().write (copy, tags), "");
    // The tagged size of an identical copy is the size the work file would reach. rlim_t is the
    // type the size limit is given in.
    const auto size = (rlim_t) copy.getSize();
    juce::String error;
    {
        // Ten bytes below the full size, so the copy succeeds until its last bytes. The inner
        // block ends the limit before the checks below read any file.
        test::FileSizeLimit full (size - 10);
        error = GetParam().write (file, tags);
    }
    // Only a part of the message is checked, so the wording around "disk full" may differ between
    // writers.
    EXPECT_TRUE (error.contains ("disk full")) << error;
    EXPECT_EQ (sha256 (fileBytes (file)), before);
    EXPECT_FALSE (tagWorkFileFor (file).exists());
}

// Two MP3 sources with prior tags from ffmpeg, one from lame, M4A with moov after and before mdat,
// and FLAC from ffmpeg and from the flac tool. The last argument names each instance after
// WriterCase::name.
INSTANTIATE_TEST_SUITE_P (
    Formats, TagWriter,
    ::testing::Values (
        WriterCase { "mp3_ffmpeg", "mp3", { "-c:a", "libmp3lame", "-b:a", "128k" }, writeId3 },
        WriterCase { "mp3_ffmpeg_id3v24_tagged",
                     "mp3",
                     { "-c:a", "libmp3lame", "-metadata", "title=old", "-metadata", "TXXX=junk" },
                     writeId3 },
        WriterCase { "mp3_lame", "mp3", {}, writeId3 },
        WriterCase {
            "m4a_mdat_first", "m4a", { "-c:a", "aac", "-b:a", "96k", "-metadata", "title=old" }, writeMp4Tags },
        WriterCase {
            "m4a_moov_first", "m4a", { "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart" }, writeMp4Tags },
        WriterCase { "flac_ffmpeg", "flac", { "-c:a", "flac" }, writeFlacTags },
        WriterCase { "flac_tool", "flac", {}, writeFlacTags }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Writing twice must leave one ID3v2.3 tag at the start, ending in zero padding, with no second
// tag stacked behind it.
TEST (TagWriterDetail, AnMp3TaggedTwiceHoldsOneId3v23TagWithItsPadding)
{
    NEED_TOOLS();
    TempDir tmp;
    const auto file = tmp["twice.mp3"];
    ffmpegMake (cat (sine, juce::StringArray { "-c:a", "libmp3lame", "-metadata", "title=old" }), file);
    SongTags tags;
    tags.title = "One";
    ASSERT_EQ (writeId3 (file, tags), "");
    ASSERT_EQ (writeId3 (file, tags), "");

    const auto bytes = fileBytes (file);
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    // The first six bytes are "ID3", major version 3, revision 0 and no header flags.
    ASSERT_EQ (std::memcmp (b, "ID3\x03\x00\x00", 6), 0);
    // The tag size in the header is sync-safe and excludes the 10-byte header. For example, size
    // bytes 0,0,8,0 give 8*128 = 1024, so the tag ends at offset 1034.
    const auto end = 10 + TagBytes::syncSafe (b + 6);
    // The last 1024 bytes of the tag must all be zero padding.
    for (uint32_t i = end - 1024; i < end; ++i)
        ASSERT_EQ (b[i], 0) << i;
    // Directly after the tag the audio follows, so an "ID3" there would mean the old tag was kept
    // behind the new one.
    EXPECT_NE (std::memcmp (b + end, "ID3", 3), 0);
    EXPECT_EQ (judge (tmp, file).getProperty ("version", {}).toString(), "2.3");

    // eyeD3 reads it too.
    const auto r = run ({ "/usr/bin/eyeD3", "--no-color", file.getFullPathName() }, true);
    EXPECT_TRUE (r.output.contains ("title: One")) << r.output;
}

// AtomicParsley lists the ilst items with "-t". The checks cover album artist, the trkn pair and
// the cover count.
TEST (TagWriterDetail, AtomicParsleyReadsTheM4aItems)
{
    NEED_TOOLS();
    TempDir tmp;
    const auto file = tmp["ap.m4a"];
    ffmpegMake (cat (sine, juce::StringArray { "-c:a", "aac" }), file);
    ASSERT_EQ (writeMp4Tags (file, fullTags (makePicture (tmp, "c.png", "green"))), "");
    const auto r = run ({ "/usr/bin/AtomicParsley", file.getFullPathName(), "-t" }, true);
    EXPECT_TRUE (r.output.contains ("\"aART\" contains: Various Artists")) << r.output;
    EXPECT_TRUE (r.output.contains ("\"trkn\" contains: 3 of 12")) << r.output;
    EXPECT_TRUE (r.output.contains ("\"covr\" contains: 1 piece of artwork")) << r.output;
}

// A FLAC with padding, a seek table and a picture, tagged with only a title. The writer must keep
// STREAMINFO and SEEKTABLE in order and write one comment block. It must drop the padding and the
// old picture block, and the stream must still pass flac's own test.
TEST (TagWriterDetail, FlacKeepsItsOtherBlocksInOrderAndDropsPadding)
{
    NEED_TOOLS();
    TempDir tmp;
    const auto wav = tmp["in.wav"];
    const auto file = tmp["blocks.flac"];
    ffmpegMake (cat (sine, juce::StringArray { "-f", "wav" }), wav);
    // The large padding block gives the writer a padding block it must not keep.
    ASSERT_EQ (run ({ "/usr/bin/flac", "--silent", "-f", "--padding=8192", "-o", file.getFullPathName(),
                      wav.getFullPathName() })
                   .exitCode,
               0);
    makePicture (tmp, "c.png", "red");
    // Adds a SEEKTABLE block and a picture block, so the file carries metadata other than
    // comments.
    ASSERT_EQ (run ({ "/usr/bin/metaflac", "--add-seekpoint=0.5s",
                      "--import-picture-from=" + tmp["c.png"].getFullPathName(), file.getFullPathName() })
                   .exitCode,
               0);

    SongTags tags;
    tags.title = "Blocks";
    ASSERT_EQ (writeFlacTags (file, tags), "");
    EXPECT_EQ (run ({ "/usr/bin/flac", "--silent", "-t", file.getFullPathName() }, true).exitCode, 0);

    juce::FileInputStream in (file);
    std::vector<int> types;
    int lastFlags = 0;
    for (const auto& block : TagBytes::listFlacBlocks (in))
    {
        types.push_back (block.type);
        lastFlags += block.last ? 1 : 0;
    }
    // Block types in file order: 0 is STREAMINFO, 3 SEEKTABLE, 4 VORBIS_COMMENT.
    EXPECT_EQ (types, (std::vector<int> { 0, 3, 4 })); // STREAMINFO, SEEKTABLE, our comment; no padding or old picture
    // Exactly one block may carry the last-block flag, or FLAC readers would stop early or read
    // audio as metadata.
    EXPECT_EQ (lastFlags, 1);
    const auto exported = run ({ "/usr/bin/metaflac", "--export-tags-to=-", file.getFullPathName() });
    EXPECT_EQ (exported.output.trim(), "TITLE=Blocks");
}

// WAV and Ogg tags go through the framework's own writers using our metadata maps. The WAV then
// also gets our INFO rewrite, and ffprobe and readTags must both see every field.
TEST (TagWriterDetail, WavAndOggMapsReachTheFileThroughTheFramework)
{
    NEED_TOOLS();
    TempDir tmp;
    SongTags tags = fullTags ({});
    tags.title = "Plain title";
    // Keeps the album ASCII so the Ogg check does not depend on how the framework reader decodes
    // comment bytes.
    tags.album = "Plain album"; // the framework's Ogg reader takes comment bytes as Latin-1
    struct Made
    {
        juce::File file;
        std::unique_ptr<juce::AudioFormat> format;
        juce::StringPairArray map;
    };
    Made made[] = { { tmp["m.wav"], std::make_unique<juce::WavAudioFormat>(), wavMetadataFor (tags) },
                    { tmp["m.ogg"], std::make_unique<juce::OggVorbisAudioFormat>(), oggMetadataFor (tags) } };
    for (auto& m : made)
    {
        // The framework writer takes the stream when it is created. It is destroyed at the end of
        // each pass, which finishes the file before anything reads it.
        auto* stream = new juce::FileOutputStream (m.file);
        // The arguments are 44100 Hz, one channel, 16 bits, the tag map and quality index 0.
        std::unique_ptr<juce::AudioFormatWriter> w (m.format->createWriterFor (stream, 44100, 1, 16, m.map, 0));
        ASSERT_NE (w, nullptr);
        juce::AudioBuffer<float> buffer (1, 44100);
        buffer.clear();
        w->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    // The framework leaves out IGNR and ITRK; the INFO rewrite puts the whole set in.
    ASSERT_EQ (writeWavInfo (made[0].file, tags), "");

    // The WAV here already has the INFO rewrite, while the Ogg still holds only what the framework
    // wrote.
    for (auto& m : made)
    {
        const auto r = run ({ "/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                              "json", m.file.getFullPathName() });
        const auto json = juce::JSON::parse (r.output);
        auto all = json.getProperty ("format", {}).getProperty ("tags", {});
        // ffprobe reports Ogg Vorbis comments under the stream's tags, not the container's, so the
        // lookup switches there for .ogg.
        if (m.file.hasFileExtension ("ogg"))
            all = json.getProperty ("streams", {})[0].getProperty ("tags", {});
        // Keys are compared without case, since ffprobe's key spelling differs between the RIFF
        // INFO and Vorbis comment readers.
        auto get = [&all] (const char* key)
        {
            for (auto& p : all.getDynamicObject()->getProperties())
                if (p.name.toString().equalsIgnoreCase (key))
                    return p.value.toString();
            return juce::String();
        };
        SCOPED_TRACE (m.file.getFileName() + " " + r.output);
        EXPECT_EQ (get ("title"), tags.title);
        EXPECT_EQ (get ("artist"), tags.artist);
        EXPECT_EQ (get ("album"), tags.album);
        EXPECT_EQ (get ("genre"), tags.genre);
        EXPECT_EQ (get ("date"), tags.year);
        EXPECT_EQ (get ("comment"), tags.comment);
        // Only the number comes back. Neither map nor the INFO list carries a track count, which
        // the checks below also expect.
        EXPECT_EQ (get ("track"), "3");

        // Read back through the framework reader's metadata, as the batch converter does.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (m.file));
        ASSERT_NE (reader, nullptr);
        // Passing the framework's metadata map tests readTags on the same input the batch
        // converter gives it.
        const auto back = readTags (m.file, reader->metadataValues);
        EXPECT_EQ (back.title, tags.title);
        EXPECT_EQ (back.album, tags.album);
        EXPECT_EQ (back.genre, tags.genre);
        EXPECT_EQ (back.year, tags.year);
        EXPECT_EQ (back.comment, tags.comment);
        EXPECT_EQ (back.trackNumber, 3);
        // Album artist has no place in these formats' maps, so it must come back empty rather than
        // borrowed from another field.
        EXPECT_EQ (back.albumArtist, "");
        EXPECT_EQ (back.trackCount, 0);
    }
    // The audio survived the INFO rewrite.
    EXPECT_EQ (run ({ "/usr/bin/ffmpeg", "-v", "error", "-i", made[0].file.getFullPathName(), "-f", "null", "-" }, true)
                   .output.trim(),
               "");
}

// A copy callback that writes part of its output and then reports failure must leave the target
// untouched and the work file removed.
TEST (TagWriterDetail, AFailedCopyLeavesTheTargetAndNoWorkFile)
{
    TempDir tmp;
    const auto file = tmp["keep.mp3"];
    file.replaceWithText ("original bytes");
    EXPECT_EQ (rewriteWithTags (file,
                                [] (juce::FileInputStream&, juce::OutputStream& out)
                                {
                                    // Writes some bytes first, so the work file really exists
                                    // before the failure and cleanup is tested.
                                    out.writeText ("half", false, false, nullptr);
                                    return false;
                                }),
               "The tags could not be written - is the disk full?");
    EXPECT_EQ (file.loadFileAsString(), "original bytes");
    EXPECT_FALSE (tagWorkFileFor (file).exists());
    // The work file sits beside the target, with ".lorikeet-tags" put between the name and the
    // extension.
    EXPECT_EQ (tagWorkFileFor (file).getFileName(), "keep.lorikeet-tags.mp3");
}

// A stream opened before the rewrite still reads the old bytes. Had the target been truncated and
// rewritten in place, it would see the new ones, so this shows the file was replaced as a whole.
TEST (TagWriterDetail, ATargetOpenForReadingIsReplacedAtomically)
{
    TempDir tmp;
    const auto file = tmp["open.flac"];
    file.replaceWithText ("old");
    juce::FileInputStream reader (file); // a reader keeps seeing the old file
    ASSERT_EQ (rewriteWithTags (file, [] (juce::FileInputStream&, juce::OutputStream& out)
                                { return out.writeText ("new", false, false, nullptr); }),
               "");
    // The callback returns writeText's result, so success depends on the write itself having
    // succeeded.
    EXPECT_EQ (file.loadFileAsString(), "new");
    EXPECT_EQ (reader.readEntireStreamAsString(), "old");
}

// ---- Synthetic MP4: chunk offsets on both sides of the moov ----------------

juce::MemoryBlock box (const char* type, const juce::MemoryBlock& content)
{
    // Builds an MP4 box: a 32-bit big-endian size counting the 8-byte header, the 4-character
    // type, then the content. Empty content gives an 8-byte box.
    juce::MemoryOutputStream out;
    TagBytes::putBe32 (out, (uint32_t) content.getSize() + 8);
    out.write (type, 4);
    out.write (content.getData(), content.getSize());
    return out.getMemoryBlock();
}
// Concatenates blocks in order. Nested boxes are built by passing one box's bytes as another's
// content.
juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}
// An stco full box: a zero version-and-flags word, the entry count, then the 32-bit offsets.
// claimedCount, when 0 or more, replaces the real count so a table can claim more entries than it
// holds.
juce::MemoryBlock stco (std::initializer_list<uint32_t> entries, int claimedCount = -1)
{
    juce::MemoryOutputStream out;
    TagBytes::putBe32 (out, 0);
    TagBytes::putBe32 (out, claimedCount >= 0 ? (uint32_t) claimedCount : (uint32_t) entries.size());
    for (auto e : entries)
        TagBytes::putBe32 (out, e);
    return box ("stco", out.getMemoryBlock());
}
// Finds the first "stco" type in the file and returns its offsets. At the type position i, the
// count is at i+8 after the version word, and the entries start at i+12.
std::vector<uint32_t> readStco (const juce::File& f)
{
    const auto bytes = fileBytes (f);
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    // Starting at 4 ensures a size field precedes the type. The bound keeps the count readable.
    for (size_t i = 4; i + 12 <= bytes.getSize(); ++i)
        if (std::memcmp (b + i, "stco", 4) == 0)
        {
            std::vector<uint32_t> out;
            for (uint32_t k = 0; k < TagBytes::be32 (b + i + 8); ++k)
                out.push_back (TagBytes::be32 (b + i + 12 + 4 * k));
            return out;
        }
    return {};
}

// Of the chunk offsets in a file whose moov lies between two mdat boxes, only those pointing past
// the moov may change. They must change by exactly the amount the moov grew or shrank.
TEST (Mp4ChunkOffsets, OnlyOffsetsPastTheOldMoovMove)
{
    TempDir tmp;
    const auto ftyp = box ("ftyp", juce::MemoryBlock ("M4A \0\0\0\0", 8));
    const auto mdatA = box ("mdat", juce::MemoryBlock (100, true));
    // ftyp is 16 bytes, so the first payload byte of the first mdat is at 16 + 8 = 24.
    const uint32_t inA = (uint32_t) ftyp.getSize() + 8;
    auto makeFile = [&] (const juce::MemoryBlock& udta)
    {
        // Offsets: one into the mdat before the moov, two into the mdat after it.
        auto probe = [&] (uint32_t afterMoov)
        {
            // The moov's size does not depend on the offset values, so probe(0) gives the size
            // needed to place the second mdat.
            return box (
                "moov",
                join (
                    { box ("mvhd", juce::MemoryBlock (100, true)),
                      box ("trak", box ("mdia", box ("minf", box ("stbl", stco ({ inA, afterMoov, afterMoov + 50 }))))),
                      udta }));
        };
        const auto moovSize = (uint32_t) probe (0).getSize();
        // The first payload byte of the second mdat: 16 for ftyp, 108 for the first mdat, the moov
        // size, then 8 for its header. With a 300-byte moov that is 432.
        const uint32_t inB = (uint32_t) (ftyp.getSize() + mdatA.getSize()) + moovSize + 8;
        return std::make_pair (join ({ ftyp, mdatA, probe (inB), box ("mdat", juce::MemoryBlock (100, true)) }), inB);
    };
    // Runs once without a udta and once with a 5000-byte one. Replacing the large one can shrink
    // the moov, so d may be negative as well as positive.
    for (const auto& oldUdta : { juce::MemoryBlock(), box ("udta", juce::MemoryBlock (5000, true)) })
    {
        const auto [bytes, inB] = makeFile (oldUdta);
        const auto file = tmp["synthetic.m4a"];
        file.replaceWithData (bytes.getData(), bytes.getSize());
        SongTags tags;
        tags.title = "Shifted";
        ASSERT_EQ (writeMp4Tags (file, tags), "");
        // The whole size change is the moov's change, since nothing else in the file is rewritten.
        const auto d = (int64_t) file.getSize() - (int64_t) bytes.getSize();
        // The first offset, into the mdat before the moov, stays. Both offsets into the later mdat
        // move by d.
        EXPECT_EQ (readStco (file), (std::vector<uint32_t> { inA, (uint32_t) (inB + d), (uint32_t) (inB + 50 + d) }));
        // The audio bytes the offsets point at are where they say.
        EXPECT_EQ (readMp4Tags (file).title, "Shifted");
    }
}

// ---- Writer failures on damaged files --------------------------------------

TEST (TagWriterFailures, DamagedFilesGiveTheirMessageAndStayAsTheyWere)
{
    // Each damaged file must get its specific message, keep its bytes unchanged and leave no work
    // file.
    const auto ftyp = box ("ftyp", juce::MemoryBlock ("M4A \0\0\0\0", 8));
    // The moov declares 32 bytes, and its mvhd child holds 16 of them: an 8-byte header and 8 zero
    // bytes.
    juce::MemoryBlock gapMoov ("\0\0\0\x20moov\0\0\0\x10mvhd\0\0\0\0\0\0\0\0", 24);
    // Padding with zeros brings the block to the declared 32 bytes.
    gapMoov.setSize (32, true); // 8 bytes the children do not account for
    // The stco claims 999 entries but holds only one.
    const auto badTable =
        join ({ ftyp, box ("moov", box ("trak", box ("mdia", box ("minf", box ("stbl", stco ({ 1000 }, 999)))))),
                box ("mdat", juce::MemoryBlock (8, true)) });
    // An offset this close to the 32-bit limit cannot be moved past the new moov without
    // overflowing.
    const auto tooFar =
        join ({ ftyp, box ("moov", box ("trak", box ("mdia", box ("minf", box ("stbl", stco ({ 0xfffffff0u })))))),
                box ("mdat", juce::MemoryBlock (8, true)) });
    // 0x84 is the last-block bit plus type 4, so the first block is not STREAMINFO.
    juce::MemoryBlock flacNoInfo ("fLaC\x84\0\0\x04zzzz", 12); // a last block of type 4 first
    // 0x80 is the last-block bit with type 0, declaring 34 bytes where only two follow.
    juce::MemoryBlock flacShort ("fLaC\x80\0\0\x22zz", 10);    // STREAMINFO running past the end

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::String (*write) (const juce::File&, const SongTags&);
        const char* message;
    };
    // Each entry gives a file name, its bytes, the writer to run and the exact message expected
    // back.
    const Case cases[] = {
        { "random.m4a", juce::MemoryBlock ("\x12\x34\x56\x78 not boxes", 14), writeMp4Tags,
          "The tags could not be written: the .m4a has no moov box." },
        { "gap.m4a", join ({ ftyp, gapMoov }), writeMp4Tags,
          "The tags could not be written: the .m4a is laid out in a way Lorikeet does not know (it is left as it "
          "was)." },
        { "table.m4a", badTable, writeMp4Tags,
          "The tags could not be written: the .m4a's chunk table could not be moved." },
        { "far.m4a", tooFar, writeMp4Tags,
          "The tags could not be written: the .m4a's chunk table could not be moved." },
        { "notflac.flac", juce::MemoryBlock ("RIFF1234WAVE", 12), writeFlacTags,
          "The tags could not be written: the FLAC's header could not be read." },
        { "noinfo.flac", flacNoInfo, writeFlacTags,
          "The tags could not be written: the FLAC's header could not be read." },
        { "short.flac", flacShort, writeFlacTags,
          "The tags could not be written: the FLAC's header could not be read." },
        { "cut.mp3", juce::MemoryBlock ("ID3\x03\0\0\0\0\x7f\x7f\xff\xfb", 12), writeId3,
          "The tags could not be written - is the disk full?" },
        { "notwav.wav", juce::MemoryBlock ("OggS and more bytes", 19), writeWavInfo,
          "The tags could not be written: the WAV is laid out in a way Lorikeet does not know (it is left as it "
          "was)." },
    };
    TempDir tmp;
    SongTags tags;
    tags.title = "x";
    // The same tags go to every case, so only the bytes decide the outcome.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp[c.name];
        file.replaceWithData (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (c.write (file, tags), c.message);
        // Even on failure, the writers must not have changed a single byte of the input.
        EXPECT_EQ (fileBytes (file), c.bytes);
        EXPECT_FALSE (tagWorkFileFor (file).exists());
    }
}

// ---- Reading what other tools wrote ----------------------------------------

TEST (TagReader, ReadsTagsWrittenByMutagen)
{
    // Tags written by mutagen in the forms other programs use must be read back correctly. This
    // covers ID3v2.4 and v2.3 with mixed encodings, padded text, full dates, two pictures, FLAC
    // keys in odd case and spelling, a track text with no number, and an M4A with two covers.
    NEED_TOOLS();
    TempDir tmp;
    const auto png = makePicture (tmp, "p.png", "red");
    const auto jpeg = makePicture (tmp, "j.jpg", "blue");
    ffmpegMake (cat (sine, juce::StringArray { "-c:a", "libmp3lame" }), tmp["v24.mp3"]);
    // The v2.3 file starts as an exact copy of the untagged v2.4 source, so both get the same
    // audio without encoding twice.
    tmp["v23.mp3"].replaceWithData (fileBytes (tmp["v24.mp3"]).getData(), fileBytes (tmp["v24.mp3"]).getSize());
    ffmpegMake (cat (sine, juce::StringArray { "-c:a", "flac" }), tmp["two.flac"]);
    ffmpegMake (cat (sine, juce::StringArray { "-c:a", "flac" }), tmp["same.flac"]);
    ffmpegMake (cat (sine, juce::StringArray { "-c:a", "aac" }), tmp["m.m4a"]);

    const auto script = tmp["write.py"];
    script.replaceWithText (R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPE2, TDRC, TCON, TRCK, COMM, APIC, Encoding
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover
d = sys.argv[1]
png = open(d + '/p.png', 'rb').read(); jpg = open(d + '/j.jpg', 'rb').read()
for name, ver, enc in [('v24.mp3', 4, Encoding.UTF8), ('v23.mp3', 3, Encoding.UTF16)]:
    t = ID3()
    t.add(TIT2(encoding=enc, text='  Sp\u00e4ce \U0001F3B5 '))
    t.add(TPE1(encoding=Encoding.LATIN1, text='Art\u00e9'))
    t.add(TALB(encoding=Encoding.UTF16BE if ver == 4 else enc, text='Album'))
    t.add(TPE2(encoding=enc, text='AA'))
    t.add(TDRC(encoding=enc, text='2019-04-01'))
    t.add(TCON(encoding=enc, text='Jazz'))
    t.add(TRCK(encoding=enc, text='03/12'))
    t.add(COMM(encoding=enc, lang='eng', desc='a description', text='The comment'))
    t.add(APIC(encoding=enc, mime='image/png', type=0, desc='back', data=png))
    t.add(APIC(encoding=enc, mime='image/jpeg', type=3, desc='front', data=jpg))
    t.save(d + '/' + name, v2_version=ver)
for name, first, second in [('two.flac', (0, 'image/png', png), (3, 'image/jpeg', jpg)),
                            ('same.flac', (3, 'image/png', png), (3, 'image/jpeg', jpg))]:
    f = FLAC(d + '/' + name)
    f.tags.append(('title', '  Lower Case  '))
    f.tags.append(('ALBUM ARTIST', 'Spaced key'))
    f.tags.append(('DATE', '2019-04-01'))
    f.tags.append(('TRACKNUMBER', '/5'))
    f.tags.append(('DESCRIPTION', 'desc comment'))
    for kind, mime, data in (first, second):
        p = Picture(); p.type = kind; p.mime = mime; p.desc = 'x'; p.data = data; f.add_picture(p)
    f.save()
m = MP4(d + '/m.m4a')
m['\xa9nam'] = ['MP4 title']; m['aART'] = ['MP4 AA']; m['\xa9day'] = ['2001-02-03']; m['trkn'] = [(7, 9)]
m['covr'] = [MP4Cover(png, imageformat=MP4Cover.FORMAT_PNG), MP4Cover(jpg, imageformat=MP4Cover.FORMAT_JPEG)]
m.save()
)PY");
    // The script reads the covers from the folder and writes into the files there, so the folder
    // path is its only argument.
    const auto r = run ({ "/usr/bin/python3", script.getFullPathName(), tmp.dir.getFullPathName() }, true);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    // Both tag versions must give the same fields, whatever encoding each frame used.
    for (auto* name : { "v24.mp3", "v23.mp3" })
    {
        SCOPED_TRACE (name);
        const auto t = readTags (tmp[name], {});
        // Leading and trailing spaces around the title are trimmed, while the character beyond the
        // BMP is kept.
        EXPECT_EQ (t.title, juce::String (juce::CharPointer_UTF8 ("Sp\xc3\xa4"
                                                                  "ce \xf0\x9f\x8e\xb5")));
        EXPECT_EQ (t.artist, juce::String (juce::CharPointer_UTF8 ("Art\xc3\xa9")));
        EXPECT_EQ (t.album, "Album");
        EXPECT_EQ (t.albumArtist, "AA");
        // The full date text reduces to its first four characters.
        EXPECT_EQ (t.year, "2019");
        EXPECT_EQ (t.genre, "Jazz");
        EXPECT_EQ (t.comment, "The comment");
        EXPECT_EQ (t.trackNumber, 3);
        EXPECT_EQ (t.trackCount, 12);
        EXPECT_EQ (sha256 (t.cover), sha256 (jpeg)); // the front cover wins over an earlier back cover
    }
    // two.flac has a back cover, then a front one. Its keys are a lowercase "title", a spaced
    // "ALBUM ARTIST", and a DESCRIPTION used as the comment.
    const auto two = readTags (tmp["two.flac"], {});
    EXPECT_EQ (two.title, "Lower Case");
    EXPECT_EQ (two.albumArtist, "Spaced key");
    EXPECT_EQ (two.year, "2019");
    // "/5" gives no track number but still a count of 5.
    EXPECT_EQ (two.trackNumber, 0);
    EXPECT_EQ (two.trackCount, 5);
    EXPECT_EQ (two.comment, "desc comment");
    EXPECT_EQ (sha256 (two.cover), sha256 (jpeg));
    // With two front covers, the first one is taken.
    EXPECT_EQ (sha256 (readTags (tmp["same.flac"], {}).cover), sha256 (png)); // two front covers: the first

    const auto m = readTags (tmp["m.m4a"], {});
    EXPECT_EQ (m.title, "MP4 title");
    EXPECT_EQ (m.albumArtist, "MP4 AA");
    EXPECT_EQ (m.year, "2001");
    EXPECT_EQ (m.trackNumber, 7);
    EXPECT_EQ (m.trackCount, 9);
    EXPECT_EQ (sha256 (m.cover), sha256 (png));
}

// Every format ffmpeg tags is read through readTags, together with the framework reader's map
// where there is one.
TEST (TagReader, ReadsTagsWrittenByFfmpeg)
{
    NEED_TOOLS();
    TempDir tmp;
    const juce::StringArray meta { "-metadata", "title=From ffmpeg", "-metadata", "artist=Tool",
                                   "-metadata", "album=Disc",        "-metadata", "genre=Rock",
                                   "-metadata", "date=2005",         "-metadata", "comment=made by a tool",
                                   "-metadata", "track=4/9" };
    struct Case
    {
        const char* name;
        juce::StringArray codec;
        bool track;   // ffmpeg puts a WAV's track under IPRT, which is no track id
        bool comment; // and an MP3's comment in a TXXX frame, which is not read
    };
    const Case cases[] = { { "f.mp3", { "-c:a", "libmp3lame" }, true, false },
                           { "f3.mp3", { "-c:a", "libmp3lame", "-id3v2_version", "3" }, true, false },
                           { "f.m4a", { "-c:a", "aac" }, true, true },
                           { "f.flac", { "-c:a", "flac" }, true, true },
                           { "f.ogg", { "-c:a", "libvorbis" }, true, true },
                           { "f.wav", { "-c:a", "pcm_s16le" }, false, true } };
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp[c.name];
        ASSERT_TRUE (ffmpegMake (cat (cat (sine, c.codec), meta), file));
        juce::StringPairArray metadata;
        // When no framework reader opens the file, the map stays empty and readTags has only the
        // file's own bytes to go on.
        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
            metadata = reader->metadataValues;
        const auto t = readTags (file, metadata);
        EXPECT_EQ (t.title, "From ffmpeg");
        EXPECT_EQ (t.artist, "Tool");
        EXPECT_EQ (t.album, "Disc");
        EXPECT_EQ (t.genre, "Rock"); // a WAV has it only as IGNR
        EXPECT_EQ (t.year, "2005");
        EXPECT_EQ (t.comment, c.comment ? "made by a tool" : ""); // a WAV has it only as ICMT
        if (c.track)
        {
            EXPECT_EQ (t.trackNumber, 4);
        }
    }
}

// Parsing of "n/m" track texts: spaces around the parts, missing parts, junk, negative numbers and
// overflow.
TEST (TagReader, TrackTexts)
{
    struct Case
    {
        const char* text;
        int number, count;
    };
    // "7" and "" leave the preset count of 99, so only a text with a slash changes the count. The
    // overflowing number clamps to INT_MAX.
    const Case cases[] = { { "03/12", 3, 12 },
                           { "/5", 0, 5 },
                           { "7", 7, 99 },
                           { " 4 / 10 ", 4, 10 },
                           { "x/y", 0, 0 },
                           { "-2/-3", 0, 0 },
                           { "99999999999999/1", INT_MAX, 1 },
                           { "", 0, 99 } };
    for (const auto& c : cases)
    {
        SongTags t;
        // The preset 99 shows which texts leave the count as it was and which reset it.
        t.trackCount = 99;
        parseTrackText (t, c.text);
        EXPECT_EQ (t.trackNumber, c.number) << c.text;
        EXPECT_EQ (t.trackCount, c.count) << c.text;
    }
}

// A hand-built WAV holding only the standard INFO ids must be read. A tag map then shows which of
// two ids for the same field wins.
TEST (TagReader, RiffInfoReadsStandardAndOlderIds)
{
    // A WAV with only the standard ids, as other programs write them.
    juce::MemoryOutputStream info;
    info.write ("INFO", 4);
    const std::initializer_list<std::pair<const char*, const char*>> ids {
        { "IGNR", "Folk" }, { "ICMT", "Std comment" }, { "ITRK", "5/6" }, { "INAM", "Odd" }
    };
    for (auto [id, value] : ids)
    {
        info.write (id, 4);
        // RIFF sizes count the data only. An odd size is followed by one pad byte that the size
        // leaves out, so "Odd" takes 4 bytes on disk.
        TagBytes::putLe32 (info, (uint32_t) std::strlen (value)); // no terminator, odd sizes padded
        info.write (value, std::strlen (value));
        if ((std::strlen (value) & 1) != 0)
            info.writeByte (0);
    }
    juce::MemoryOutputStream wav;
    // The RIFF size is left at zero, so the reader must find the LIST by walking chunks, not by
    // trusting the outer size.
    wav.write ("RIFF\0\0\0\0WAVE", 12);
    wav.write ("LIST", 4);
    // The LIST size covers the "INFO" type and every id with its padding.
    TagBytes::putLe32 (wav, (uint32_t) info.getDataSize());
    wav << info.getMemoryBlock();
    // An empty data chunk ends the file after the tags.
    wav.write ("data\0\0\0\0", 8);
    juce::MemoryInputStream in (wav.getMemoryBlock(), true);
    const auto t = readTags (in, {});
    EXPECT_EQ (t.title, "Odd");
    EXPECT_EQ (t.genre, "Folk");
    EXPECT_EQ (t.comment, "Std comment");
    EXPECT_EQ (t.trackNumber, 5);
    EXPECT_EQ (t.trackCount, 6);

    // The older ids win when both are there; the Ogg keys are used only without any RIFF id.
    juce::StringPairArray both;
    // An empty File means readTags has only this map to read.
    both.set ("GENR", "Old genre");
    both.set ("IGNR", "New genre");
    both.set ("id3title", "ignored");
    // GENR and IGNR are both present, and the older GENR wins.
    EXPECT_EQ (readTags (juce::File(), both).genre, "Old genre");
    EXPECT_EQ (readTags (juce::File(), both).title, "");
}

// ---- Damaged input never crashes the readers -------------------------------

TEST (TagReaderRobustness, DamagedTagsGiveWhatCameBeforeTheDamage)
{
    // Builds an ID3 tag around a frame body. The version and flag bytes are given, and the body
    // length is written sync-safe, seven bits per byte. For example, a body of 200 bytes gives
    // size bytes 0,0,1,72.
    auto id3 = [] (std::initializer_list<int> body, int version = 3, int flags = 0)
    {
        auto b = bytesOf ({ 'I', 'D', '3', version, 0, flags });
        const auto size = (uint32_t) body.size();
        b.append (bytesOf ({ (int) (size >> 21) & 0x7f, (int) (size >> 14) & 0x7f, (int) (size >> 7) & 0x7f,
                             (int) size & 0x7f })
                      .getData(),
                  4);
        b.append (bytesOf (body).getData(), body.size());
        return b;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* title;
    };
    // Each case gives the title expected from whatever was readable before the damage: "Ok" from a
    // good frame before a broken one, the replacement character for undecodable text, and empty
    // otherwise.
    const Case cases[] = {
        { "empty", {}, "" },
        { "id3 header only", bytesOf ({ 'I', 'D', '3', 3, 0, 0 }), "" },
        { "id3 size past the file", bytesOf ({ 'I', 'D', '3', 3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f, 0 }), "" },
        { "id3 frame then frame past body", id3 ({ 'T', 'I', 'T', '2', 0,   0,    0,    3,    0,    0, 0, 'O',
                                                   'k', 'T', 'P', 'E', '1', 0x7f, 0xff, 0xff, 0xff, 0, 0, 0 }),
          "Ok" },
        { "id3v24 frame size in 7-bit groups past body",
          id3 ({ 'T', 'I', 'T', '2', 0x7f, 0x7f, 0x7f, 0x7f, 0, 0, 0, 'x' }, 4), "" },
        { "id3 grouping flag on an empty frame", id3 ({ 'T', 'I', 'T', '2', 0, 0, 0, 1, 0, 0x20, 0, 0 }), "" },
        { "id3 extended header absurd", id3 ({ 0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0 }, 3, 0x40), "" },
        { "apic without mime end", id3 ({ 'A', 'P', 'I', 'C', 0, 0, 0, 4, 0, 0, 0, 'i', 'm', 'g' }), "" },
        { "apic mime end but no type", id3 ({ 'A', 'P', 'I', 'C', 0, 0, 0, 3, 0, 0, 0, 'i', 0 }), "" },
        { "comm without description end", id3 ({ 'C', 'O', 'M', 'M', 0, 0, 0, 6, 0, 0, 1, 'e', 'n', 'g', 'a', 0 }),
          "" },
        { "utf16 odd length and lone surrogate",
          id3 ({ 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 1, 0xff, 0xfe, 0x00, 0xd8, 'A' }), "\xef\xbf\xbd" },
        { "bad utf8", id3 ({ 'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0, 3, 0xe2, 0x82, 'Z' }), "\xef\xbf\xbd\xef\xbf\xbdZ" },
        { "flac only magic", bytesOf ({ 'f', 'L', 'a', 'C' }), "" },
        { "flac block past the end", bytesOf ({ 'f', 'L', 'a', 'C', 0x84, 0xff, 0xff, 0xff, 0, 0 }), "" },
        { "flac vendor length absurd",
          bytesOf ({ 'f', 'L', 'a', 'C', 0x84, 0, 0, 8, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0 }), "" },
        { "flac comment count absurd, one good comment",
          bytesOf ({ 'f',  'L',  'a',  'C', 0x84, 0, 0, 17,  0,   0,   0,   0,   0xff,
                     0xff, 0xff, 0xff, 5,   0,    0, 0, 't', 'i', 't', 'l', 'e', 9 }),
          "" },
        { "flac comment, then one too long",
          bytesOf ({ 'f', 'L', 'a', 'C', 0x84, 0,   0,   23,  0,   0,   0,   0,    2,    0,    0,   0,
                     7,   0,   0,   0,   't',  'i', 't', 'l', 'e', '=', 'A', 0xff, 0xff, 0xff, 0x7f }),
          "A" },
        { "flac picture mime length absurd",
          bytesOf ({ 'f', 'L', 'a', 'C', 0x86, 0, 0, 32, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,
                     0,   0,   0,   0,   0,    0, 0, 0,  0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0 }),
          "" },
        { "mp4 moov of absurd 64-bit size",
          bytesOf ({ 0,   0,   0,   8,   'f',  't',  'y',  'p',  0,    0,    0,    1,
                     'm', 'o', 'o', 'v', 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }),
          "" },
        { "mp4 data box shorter than its type",
          join ({ box ("ftyp", {}),
                  box ("moov",
                       box ("udta",
                            box ("meta", join ({ juce::MemoryBlock (4, true),
                                                 box ("ilst", box ("\xa9nam",
                                                                   box ("data", juce::MemoryBlock (3, true)))) })))) }),
          "" },
        { "mp4 meta without its version bytes",
          join ({ box ("ftyp", {}), box ("moov", box ("udta", box ("meta", juce::MemoryBlock (2, true)))) }), "" },
        { "aiff id3 chunk claiming more than the file",
          join ({ bytesOf ({ 'F', 'O', 'R', 'M', 0,   0,   0,    0,    'A',  'I',
                             'F', 'F', 'I', 'D', '3', ' ', 0x7f, 0xff, 0xff, 0xff }),
                  id3 ({ 'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 0, 'O', 'k' }) }),
          "Ok" },
        { "aiff chunk of absurd size before the tag",
          join ({ bytesOf ({ 'F', 'O', 'R', 'M', 0,   0,   0,    0,    'A',  'I',
                             'F', 'C', 'C', 'O', 'M', 'M', 0xff, 0xff, 0xff, 0xff }),
                  id3 ({ 'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 0, 'N', 'o' }) }),
          "" },
        { "aiff that is not aiff", bytesOf ({ 'F', 'O', 'R', 'M', 0, 0, 0, 4, '8', 'S', 'V', 'X' }), "" },
        { "riff info id size past the list",
          bytesOf ({ 'R', 'I', 'F', 'F', 0,   0,   0,   0,   'W', 'A', 'V', 'E', 'L',  'I',  'S', 'T',
                     12,  0,   0,   0,   'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 0xff, 0xff, 0,   0 }),
          "" },
    };
    // Every case must return normally. The title check also confirms that good data read before
    // the damage is kept.
    for (const auto& c : cases)
    {
        // The stream reads the case's block without copying it.
        juce::MemoryInputStream in (c.bytes, false);
        EXPECT_EQ (readTags (in, {}).title, juce::String (juce::CharPointer_UTF8 (c.title))) << c.name;
    }
}

/** Every regression input the fuzzer ever found, and every truncation and
    random corruption of real tags, read without harm. */
TEST (TagReaderRobustness, TruncatedCorruptedAndFuzzerFoundInputs)
{
    // Seeds are real tags of each kind made by our writers: an ID3 tag, a tagged FLAC and a tagged
    // M4A.
    std::vector<juce::MemoryBlock> seeds;
    // The cover starts with the PNG signature, so the writers accept it as a picture and the seeds
    // contain a picture frame or block.
    SongTags tags = fullTags (juce::MemoryBlock ("\x89PNG\r\n\x1a\n0123456789", 18));
    seeds.push_back (makeId3Tag (tags));
    TempDir tmp;
    {
        // A bare STREAMINFO block flagged as last (0x80, 34 bytes) followed by a few audio bytes
        // is enough for the FLAC writer to tag.
        const auto flac = join ({ bytesOf ({ 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 }), juce::MemoryBlock (34, true),
                                  juce::MemoryBlock ("audio", 5) });
        tmp["s.flac"].replaceWithData (flac.getData(), flac.getSize());
        ASSERT_EQ (writeFlacTags (tmp["s.flac"], tags), "");
        seeds.push_back (fileBytes (tmp["s.flac"]));
        const auto m4a = join ({ box ("ftyp", juce::MemoryBlock ("M4A \0\0\0\0", 8)),
                                 box ("moov", box ("mvhd", juce::MemoryBlock (20, true))) });
        tmp["s.m4a"].replaceWithData (m4a.getData(), m4a.getSize());
        ASSERT_EQ (writeMp4Tags (tmp["s.m4a"], tags), "");
        seeds.push_back (fileBytes (tmp["s.m4a"]));
    }
    for (const auto& seed : seeds)
    {
        juce::MemoryInputStream whole (seed, false);
        // Each seed must first read back as the full tags, so the damage below starts from tags
        // known to be complete.
        EXPECT_EQ (readTags (whole, {}), tags);
    }

    // A fixed seed makes the corrupted inputs the same on every run, so a failure can be
    // reproduced.
    juce::Random random (20240611);
    std::vector<juce::MemoryBlock> inputs;
    for (const auto& seed : seeds)
    {
        // Prefix lengths go up by one until 16, then by 1 + cut/16. At 32 the step is 3 and at 160
        // it is 11, which keeps the number of truncations small for large seeds.
        for (size_t cut = 0; cut < seed.getSize(); cut += 1 + cut / 16)
            inputs.emplace_back (seed.getData(), cut);
        for (int i = 0; i < 300; ++i)
        {
            auto copy = seed;
            // Four random bytes per copy are overwritten, and the same position may be hit twice.
            for (int k = 0; k < 4; ++k)
                copy[(size_t) random.nextInt ((int) copy.getSize())] = (char) random.nextInt (256);
            inputs.push_back (copy);
        }
    }
    // Random blocks of up to 599 bytes, most of them starting with a format's magic bytes so they
    // reach that format's parser instead of being rejected at once.
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock noise ((size_t) random.nextInt (600), false);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        // Several magics contain zero bytes, so each size is given explicitly below instead of
        // being measured as a C string.
        static const char* const magics[] = { "ID3\x03",
                                              "ID3\x04",
                                              "fLaC",
                                              "\0\0\0\x10"
                                              "ftyp",
                                              "RIFF\0\0\0\0WAVE",
                                              "FORM\0\0\0\0AIFFID3 " };
        // The magics are used in turn, one per block.
        const auto* magic = magics[i % 6];
        // Sizes by index: the MP4 size-and-type is 8 bytes, "RIFF" with its size and "WAVE" is 12,
        // and the AIFF form with its "ID3 " chunk id is 16. The rest are 4.
        const auto magicSize = i % 6 == 3 ? 8u : i % 6 == 4 ? 12u : i % 6 == 5 ? 16u : 4u;
        // A block shorter than its magic stays pure noise.
        if (noise.getSize() >= magicSize)
            noise.copyFrom (magic, 0, magicSize);
        inputs.push_back (noise);
    }
    // Every file directly inside the regression folder is added without change.
    const auto regressions = juce::File (LORIKEET_TAG_REGRESSIONS);
    for (const auto& f : regressions.findChildFiles (juce::File::findFiles, false))
        inputs.push_back (fileBytes (f));

    // Whatever the input, readTags must return, and the result must keep the reader's invariants.
    for (const auto& input : inputs)
    {
        juce::MemoryInputStream in (input, false);
        const auto t = readTags (in, {});
        // Years are at most four characters, and track numbers and counts are never negative.
        EXPECT_LE (t.year.length(), 4);
        EXPECT_GE (t.trackNumber, 0);
        EXPECT_GE (t.trackCount, 0);
        // A cover is only kept when coverMimeType recognises it, so any cover returned must have a
        // MIME type.
        EXPECT_TRUE (t.cover.isEmpty() || coverMimeType (t.cover).isNotEmpty());
    }
}

} // namespace
} // namespace lorikeet
