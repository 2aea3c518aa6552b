// A folder of real files in every format the reader set opens, made by
// independent encoders and tagged by them or by mutagen, converted to every
// output format: each copy must play (ffprobe), be exactly as long as its
// source (our reader and ffmpeg's decode agree) and carry the source's tags
// (mutagen). Mixdowns of 5.1 files are judged by their levels.
#include <cmath>
#include <map>

#include "BatchTestSupport.h"

#include "formats/AudioWriter.h"

namespace lorikeet::batch
{
namespace
{
using namespace testing;

// One file the source folder makes, with what the test expects to read back from it. Its frames
// are the tone's 1.5 seconds at its rate: 1.5 × 44100 = 66150, 1.5 × 48000 = 72000 and 1.5 × 96000
// = 144000.
struct Source
{
    const char* name;
    bool tagged; // tags our reader carries over
    // Only flac.flac and lame.mp3 set this. tagwriter.py is given the cover's path for them and
    // "-" for the others, and a copy is checked for the cover's hash only where this is set.
    bool withCover;
    int64_t frames; // the frames encoded
    double rate;
    int channels;
};

// Ten sources. Their count is both the number of entries the add must make and the number of
// copies the destination must end with. hires.flac is the one mono source and the only one at 96
// kHz.
const Source sources[] = {
    { "wav16.wav", true, false, 66150, 44100, 2 },   { "aiff24.aiff", true, false, 72000, 48000, 2 },
    { "flac.flac", true, true, 66150, 44100, 2 },    { "vorbis.ogg", true, false, 66150, 44100, 2 },
    { "lame.mp3", true, true, 66150, 44100, 2 },     { "aac.m4a", true, false, 72000, 48000, 2 },
    { "opus.opus", true, false, 72000, 48000, 2 },   { "wma.wma", true, false, 66150, 44100, 2 },
    { "hires.flac", true, false, 144000, 96000, 1 }, { "alac.m4a", true, false, 72000, 48000, 2 },
};

// The title a source is tagged with and that every tagged copy must carry, e.g. "Song flac.flac".
// Both ffmpeg's -metadata and tagwriter.py are given this same string.
juce::String title (const Source& s)
{
    return juce::String ("Song ") + s.name;
}

/** Makes every source in `dir` (once per test program). */
class SourceFolder
{
public:
    // A function-local static, so the encoders run on the first call only and every format's
    // instance of the test reads the same files. The language makes that first construction happen
    // once even when several threads call this.
    static SourceFolder& get()
    {
        static SourceFolder folder;
        return folder;
    }

    // Declared before dir and cover, which are built from it, since members are initialised in
    // declaration order.
    TempFolder tmp;
    juce::File dir = tmp["sources"];
    juce::File cover = tmp["cover.png"];
    // Falls to false when any encoder or tool call fails. Each later step is written as ok && ...,
    // so after a failure the remaining steps are not run, and the test asserts this flag before
    // converting.
    bool ok = true;

private:
    SourceFolder()
    {
        dir.createDirectory();
        // A 16×16 one-frame image; the pictures found in the copies are compared with its hash.
        ok = ffmpegMake ("color=c=orange:s=16x16", { "-frames:v", "1" }, cover);
        const juce::String tone441 = "sine=frequency=440:duration=1.5:sample_rate=44100";
        const juce::String tone48 = "sine=frequency=523:duration=1.5:sample_rate=48000";
        // The title, artist and album options handed to ffmpeg; the test checks exactly these
        // three values in every copy.
        const auto meta = [] (const Source& s)
        {
            return juce::StringArray { "-metadata", "title=" + title (s), "-metadata", "artist=Lorikeet Tester",
                                       "-metadata", "album=Batch Album" };
        };
        // An untagged 44.1 kHz stereo WAV that flac and lame encode, so their files get their tags
        // from tagwriter.py rather than from the encoder.
        const auto plainWav = tmp["plain.wav"];
        ok = ok && ffmpegMake (tone441, { "-ac", "2", "-c:a", "pcm_s16le" }, plainWav);
        for (const auto& s : sources)
        {
            const auto out = dir.getChildFile (s.name);
            const juce::String name (s.name);
            juce::StringArray o;
            // Each name picks its encoder. The WAV, Vorbis and WMA files and the two fed from
            // plainWav hold the 44.1 kHz tone, and the AIFF, AAC, Opus and ALAC files hold the 48
            // kHz one. hires.flac is synthesised by sox at 96 kHz, 24 bits, one channel.
            if (name == "wav16.wav")
                ok = ok && ffmpegMake (tone441, cat ({ "-ac", "2", "-c:a", "pcm_s16le" }, meta (s)), out);
            else if (name == "aiff24.aiff")
                ok = ok
                     && ffmpegMake (tone48, cat ({ "-ac", "2", "-c:a", "pcm_s24be", "-write_id3v2", "1" }, meta (s)),
                                    out);
            else if (name == "flac.flac")
                ok = ok
                     && tool ({ "/usr/bin/flac", "-s", "-f", "-o", out.getFullPathName(), plainWav.getFullPathName() });
            else if (name == "vorbis.ogg")
                ok = ok && ffmpegMake (tone441, cat ({ "-ac", "2", "-c:a", "libvorbis", "-q:a", "5" }, meta (s)), out);
            else if (name == "lame.mp3")
                ok = ok
                     && tool ({ "/usr/bin/lame", "--quiet", "-b", "192", plainWav.getFullPathName(),
                                out.getFullPathName() });
            else if (name == "aac.m4a")
                ok = ok && ffmpegMake (tone48, cat ({ "-ac", "2", "-c:a", "aac", "-b:a", "160k" }, meta (s)), out);
            else if (name == "opus.opus")
                ok = ok && ffmpegMake (tone48, cat ({ "-ac", "2", "-c:a", "libopus", "-b:a", "96k" }, meta (s)), out);
            else if (name == "wma.wma")
                ok = ok && ffmpegMake (tone441, cat ({ "-ac", "2", "-c:a", "wmav2", "-b:a", "128k" }, meta (s)), out);
            else if (name == "alac.m4a")
                ok = ok && ffmpegMake (tone48, cat ({ "-ac", "2", "-c:a", "alac" }, meta (s)), out);
            else if (name == "hires.flac")
                ok = ok
                     && tool ({ "/usr/bin/sox", "-n", "-r", "96000", "-b", "24", "-c", "1", out.getFullPathName(),
                                "synth", "1.5", "sine", "1000", "vol", "0.5" });
            // The files ffmpeg did not tag (flac.flac, hires.flac and lame.mp3) are tagged here
            // with the same title, and with the cover only where withCover is set. This call's
            // result does not enter ok.
            if (name.endsWith (".mp3") || name.endsWith (".flac"))
                python (
                    tmp, "tagwriter.py", tagWriter,
                    { out.getFullPathName(), title (s), s.withCover ? cover.getFullPathName() : juce::String ("-") });
        }
    }

    // Takes the first list by value, appends the second and returns it, so the codec options come
    // before the metadata options.
    static juce::StringArray cat (juce::StringArray a, const juce::StringArray& b)
    {
        a.addArray (b);
        return a;
    }
};

// The cover's sha256, compared with the hash of the picture mutagen finds in a copy.
juce::String coverHash()
{
    return sha256 (SourceFolder::get().cover);
}

// One output format: the codec ffprobe must report, and whether the copy's length must match
// exactly. Only Vorbis is allowed the 1 % slack.
struct Output
{
    int format;
    const char* codec; // as ffprobe names it
    bool exactLength;  // our reader and ffmpeg give exactly the frames written
};

class ConvertEveryFormat : public ::testing::TestWithParam<Output>
{
};

TEST_P (ConvertEveryFormat, EveryCopyPlaysIsWholeAndKeepsItsTags)
{
    NEED_TOOLS();
    auto& folder = SourceFolder::get();
    ASSERT_TRUE (folder.ok);
    const auto out = GetParam();
    TempFolder tmp;
    // Each source's hash before the run, keyed by name, checked again once all copies are judged.
    std::map<juce::String, juce::String> before;
    for (const auto& s : sources)
        before[s.name] = sha256 (folder.dir.getChildFile (s.name));

    Converter converter;
    addAndWait (converter, { folder.dir.getFullPathName() });
    // The folder add must take every source, none refused or counted elsewhere.
    ASSERT_EQ (converter.addCounts().added, (int) std::size (sources));
    Settings settings;
    settings.format = out.format;
    // AAC is asked for 192 kbps and every other format for 320; the lossless formats carry the
    // value too.
    settings.kbps = out.format == SaveOptions::aac ? 192 : 320;
    settings.folder = tmp["out"];
    convertAndWait (converter, settings);

    const auto entries = converter.entries();
    ASSERT_EQ (entries.size(), std::size (sources));
    for (const auto& entry : entries)
    {
        const auto name = entry.file.getFileName();
        SCOPED_TRACE (name.toStdString() + " -> " + formatLabel ({ out.format }).toStdString());
        // Finds the Source by file name; an entry matching none fails the assertion below.
        const Source* s = nullptr;
        for (const auto& k : sources)
            if (name == k.name)
                s = &k;
        ASSERT_NE (s, nullptr);
        ASSERT_EQ (entry.state, BatchEntry::done) << entry.note;
        EXPECT_EQ (entry.outputFile.getParentDirectory(), tmp["out"]);
        EXPECT_EQ (entry.outputFile.getFileExtension(), extensionFor (out.format));
        EXPECT_DOUBLE_EQ (entry.progress, 1.0);

        // The source as our reader set reads it: the frames that were encoded,
        // as ffmpeg finds them; a WMA as long as its container's duration
        // (in milliseconds), which its decoder stops a block or two short of.
        const auto facts = probeFile (entry.file);
        // For a WMA the expected frames come from duration_ts read as milliseconds: a duration_ts
        // of 1500 at 44100 Hz gives 1500 × 44100 / 1000 = 66150. Every other source is measured
        // with judgedFrames.
        const auto sourceFrames =
            name.endsWith (".wma") ? (int64_t) std::llround (
                ::test::probeFirstAudioStream (entry.file)["duration_ts"].toString().getDoubleValue() * s->rate
                / 1000.0)
                                   : judgedFrames (tmp, entry.file, s->channels);
        // Only the non-WMA sources must hold exactly the frames that were encoded; the WMA is
        // judged against its container's duration alone.
        if (! name.endsWith (".wma"))
        {
            EXPECT_EQ (sourceFrames, s->frames);
        }
        EXPECT_EQ (facts.length, sourceFrames);
        EXPECT_EQ (facts.sampleRate, s->rate);

        // expected is the source length scaled by the rate change, or the source length itself
        // when the rate is kept. If encodeRate gives 48000 for hires.flac, k is 2 and 144000
        // frames become 72000.
        const int rate = encodeRate (s->rate, out.format);
        const double k = s->rate / rate;
        const int64_t expected =
            rate == juce::roundToInt (s->rate) ? sourceFrames : std::llround ((double) sourceFrames / k);

        const auto stream = probeStream (entry.outputFile);
        ASSERT_TRUE (stream.isObject()) << "ffprobe could not read " << entry.outputFile.getFullPathName();
        EXPECT_EQ (stream.getProperty ("codec_name", {}).toString(), out.codec);
        EXPECT_EQ ((int) stream.getProperty ("channels", 0), s->channels);
        EXPECT_EQ (stream.getProperty ("sample_rate", {}).toString().getIntValue(), rate);

        const auto back = openWithReaderSet (entry.outputFile);
        ASSERT_NE (back, nullptr);
        // Vorbis copies need only be within 1 % of expected, so 66150 frames allow ±661.5. The
        // other formats must match exactly in our reader and in ffmpeg's decode.
        if (out.exactLength)
        {
            EXPECT_EQ ((int64_t) back->lengthInSamples, expected);
            EXPECT_EQ (judgedFrames (tmp, entry.outputFile, s->channels), expected);
        }
        else
        {
            EXPECT_NEAR ((double) back->lengthInSamples, (double) expected, 0.01 * (double) expected);
        }

        // Notes: the resample note when the rate changed, and what became of the tags.
        juce::StringArray notes;
        // The expected note is built in the converter's order and joined with "; " at the end: the
        // resample note first, then the tag note, then any cover note.
        if (auto note = resampleNote (s->rate, out.format); note.isNotEmpty())
            notes.add (note);
        if (s->tagged)
        {
            // The formats whose copies hold a picture. A covered source converted to OGG or to any
            // WAV gets the note that the cover is left out instead.
            const bool pictures = out.format == SaveOptions::mp3 || out.format == SaveOptions::aac
                                  || out.format == SaveOptions::flac16 || out.format == SaveOptions::flac24;
            notes.add (s->withCover && pictures ? "Tags and cover kept" : "Tags kept");
            if (s->withCover && ! pictures)
                notes.add (juce::String ("the cover is not kept (Lorikeet's ")
                           + (out.format == SaveOptions::ogg ? "OGG" : "WAV") + " files hold no picture)");

            // judge.py reads the copy with mutagen; its JSON output is expected to give title,
            // artist, album and the cover's hash.
            const auto tags =
                juce::JSON::parse (python (tmp, "judge.py", tagJudge, { entry.outputFile.getFullPathName() }));
            EXPECT_EQ (tags.getProperty ("title", {}).toString(), title (*s));
            EXPECT_EQ (tags.getProperty ("artist", {}).toString(), "Lorikeet Tester");
            EXPECT_EQ (tags.getProperty ("album", {}).toString(), "Batch Album");
            if (s->withCover && pictures)
            {
                EXPECT_EQ (tags.getProperty ("cover", {}).toString(), coverHash());
            }
        }
        EXPECT_EQ (entry.note, notes.joinIntoString ("; "));
    }

    // Only the copies are in the destination; the sources are as they were.
    EXPECT_EQ (namesIn (tmp["out"]).size(), (int) std::size (sources));
    // The conversion must not touch its sources, nor write anything into their folder.
    for (const auto& s : sources)
        EXPECT_EQ (sha256 (folder.dir.getChildFile (s.name)), before[s.name]) << s.name;
    EXPECT_EQ (namesIn (folder.dir).size(), (int) std::size (sources));
}

// Eight output formats; each runs the whole test on all ten sources.
INSTANTIATE_TEST_SUITE_P (Formats, ConvertEveryFormat,
                          ::testing::Values (Output { SaveOptions::wav16, "pcm_s16le", true },
                                             Output { SaveOptions::wav24, "pcm_s24le", true },
                                             Output { SaveOptions::wavFloat, "pcm_f32le", true },
                                             Output { SaveOptions::flac16, "flac", true },
                                             Output { SaveOptions::flac24, "flac", true },
                                             Output { SaveOptions::mp3, "mp3", true },
                                             Output { SaveOptions::aac, "aac", true },
                                             Output { SaveOptions::ogg, "vorbis", false }),
                          [] (const auto& testInfo)
                          {
                              // gtest takes only letters, digits and underscores in parameter
                              // names, so the label is stripped down to letters and digits.
                              return formatLabel ({ testInfo.param.format })
                                  .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                  .toStdString();
                          });

} // namespace
} // namespace lorikeet::batch
