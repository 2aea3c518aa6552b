// lorikeet-cli info, judged by ffprobe/ffmpeg and mutagen.
#include "cli/CliFixture.h"
#include "formats/TakeLoader.h"
#include "formats/TapeFile.h"
#include "support/TestTakes.h"
#include "support/Wav.h"

namespace lorikeet::test
{

TEST_F (CliTest, InfoReadsLengthsAndTagsAsOtherToolsDo)
{
    // Only these four tools are checked before the run. Without them, the test skips rather than
    // fails.
    if (! ::test::toolsInstalled ({ "/usr/bin/ffmpeg", "/usr/bin/lame", "/usr/bin/flac", "/usr/bin/python3" }))
        GTEST_SKIP() << "the outside tools are not installed (scripts/setup)";

    // A title with multibyte UTF-8 characters. The program and every judging tool must keep it
    // through their own tag encodings.
    const juce::String title = juce::CharPointer_UTF8 ("\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xe6\xad\x8c #1");
    make ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=48x48", "-frames:v", "1", "cover.png" });
    make ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=40x40", "-frames:v", "1", "cover.jpg" });
    // The 44.1 kHz stereo sine is the source for every lossy file here. The text check further
    // down expects its length to read back as 0:03.217.
    tone ("source.wav", 3.217, 44100);
    // pcm16.wav is a case in itself and is also the FLAC encoder's input.
    make ({ "sox", "source.wav", "-b", "16", "pcm16.wav" });
    // 1.5 s of mono 24-bit sine at 96 kHz, which is 144000 frames. The codec name and time for
    // this file are checked by index 1 below.
    make ({ "sox", "-n", "-r", "96000", "-b", "24", "-c", "1", "hires.wav", "synth", "1.5", "sine", "1000" });
    // The FLAC carries a title, an artist and a PNG cover.
    make ({ "flac", "-s", "-f", "-T", "TITLE=" + title, "-T", "ARTIST=Kasia", "--picture=cover.png", "-o",
            "tagged.flac", "pcm16.wav" });
    // The MP3 carries the same title and artist, and a JPEG cover.
    make ({ "lame", "--quiet", "-b", "192", "--tt", title, "--ta", "Kasia", "--ti", "cover.jpg", "source.wav",
            "tagged.mp3" });
    // The Ogg has tags but no cover, so both sides must report 0 cover bytes.
    make ({ "ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "libvorbis", "-metadata", "title=" + title,
            "-metadata", "artist=Kasia", "vorbis.ogg" });
    // The m4a gets a title only, so the artist has to be empty in both the program's answer and
    // mutagen's.
    make ({ "ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "aac", "-b:a", "128k", "-metadata", "title=" + title,
            "tagged.m4a" });

    // The later checks by index (1, 2, 3) rely on info answering in the order the files were
    // given.
    const char* names[] = { "pcm16.wav", "hires.wav", "tagged.flac", "tagged.mp3", "vorbis.ogg", "tagged.m4a" };
    juce::StringArray args { "info", "--json" };
    for (const auto* name : names)
        args.add (name);
    const auto r = cli (args);
    ASSERT_EQ (r.status, 0) << r.err << r.out;
    const auto objects = r.json();
    // One JSON object per argument, with none merged or dropped.
    ASSERT_EQ (objects.size(), (int) std::size (names)) << r.out;

    for (int i = 0; i < objects.size(); ++i)
    {
        const auto& o = objects[i];
        const auto file = temp[names[i]];
        SCOPED_TRACE (names[i]);
        // Files named relative to the scratch folder are reported by their full path.
        EXPECT_EQ (o["file"].toString(), file.getFullPathName());
        EXPECT_TRUE ((bool) o["ok"]);
        const auto stream = ::test::probeFirstAudioStream (file);
        // ffmpeg's AAC decoder leaves the encoder's padding at the end: the
        // stream's own duration (from its edit list) is the length.
        const auto expected = file.hasFileExtension (".m4a") ? stream["duration_ts"].toString().getLargeIntValue()
                                                             : (juce::int64) ffmpegFrames (file);
        // For MP3 the expected count is ffmpeg's gapless decode, so the program must trim encoder
        // delay and padding the same way.
        EXPECT_EQ ((int64_t) (juce::int64) o["frames"], expected);
        EXPECT_EQ ((int) o["sampleRate"], stream["sample_rate"].toString().getIntValue());
        EXPECT_EQ ((int) o["channels"], (int) stream["channels"]);

        const auto judged = mutagen (file);
        EXPECT_EQ (o["tags"]["title"].toString(), judged["title"].toString());
        EXPECT_EQ (o["tags"]["artist"].toString(), judged["artist"].toString());
        // A missing cover reads as 0 through the default of getProperty. This matches mutagen's
        // coverBytes of 0 for the WAVs, the Ogg and the m4a.
        EXPECT_EQ ((int) o["tags"]["cover"].getProperty ("bytes", 0), (int) judged["coverBytes"]);
    }
    // Index 2 is tagged.flac and index 3 is tagged.mp3, following the order of names.
    EXPECT_EQ (objects[2]["tags"]["cover"]["type"].toString(), "image/png");
    EXPECT_EQ (objects[3]["tags"]["cover"]["type"].toString(), "image/jpeg");
    EXPECT_EQ (objects[1]["codec"].toString(), "PCM 24-bit");
    // 144000 frames at 96000 Hz make 1.5 s, shown as m:ss.mmm.
    EXPECT_EQ (objects[1]["time"].toString(), "0:01.500");

    // The same, as text: one line per file, its tags below it.
    const auto text = cli ({ "info", "tagged.mp3" });
    // The text form starts with the full path, then codec, rate in kHz, channel word and length.
    // The MP3's gapless length has to come back to the source's 3.217 s.
    EXPECT_TRUE (text.out.startsWith (temp["tagged.mp3"].getFullPathName() + ": MP3, 44.1 kHz, stereo, 0:03.217"))
        << text.out;
    EXPECT_TRUE (text.out.contains ("title: " + title + "; artist: Kasia")) << text.out;
}

// A bad file gets its own object and an exit status of 1, but the files after it are still
// described.
TEST_F (CliTest, InfoSaysWhatIsWrongWithEachFileAndGoesOn)
{
    tone ("good.wav", 1.0);
    // Text behind an .mp3 name: the extension alone must not make it readable.
    temp["notes.mp3"].replaceWithText ("not a sound at all");
    // A WAV whose header promises 10 s while the file holds 1 s.
    const auto cut = ::test::pcm16Wav (48000, 2, 480000, 48000 * 4);
    temp["cut.wav"].replaceWithData (cut.getData(), cut.getSize());

    // gone.flac is never created.
    const auto r = cli ({ "info", "--json", "notes.mp3", "gone.flac", "cut.wav", "good.wav" });
    EXPECT_EQ (r.status, 1);
    const auto objects = r.json();
    ASSERT_EQ (objects.size(), 4) << r.out;
    EXPECT_FALSE ((bool) objects[0]["ok"]);
    EXPECT_TRUE (objects[0]["error"].toString().startsWith ("Lorikeet can't read this file")) << r.out;
    EXPECT_FALSE ((bool) objects[1]["ok"]);
    EXPECT_EQ (objects[1]["error"].toString(), "there is no such file");
    EXPECT_FALSE ((bool) objects[2]["ok"]);
    // A cut file is not ok, but its fault is listed under problems rather than error, and its
    // other fields stay.
    EXPECT_TRUE (objects[2]["problems"][0].toString().startsWith ("The file is cut off")) << r.out;
    EXPECT_TRUE ((bool) objects[3]["ok"]);
    // One second at the fixture's default 48 kHz.
    EXPECT_EQ ((int64_t) (juce::int64) objects[3]["frames"], 48000);
}

/** The file's bytes cut to `keep` of them. */
void cutTo (const juce::File& from, const juce::File& to, double keep)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (from.loadFileAsData (bytes));
    // Truncates toward zero; for example, 0.3 of 10000 bytes keeps the first 3000.
    bytes.setSize ((size_t) ((double) bytes.getSize() * keep));
    ASSERT_TRUE (to.replaceWithData (bytes.getData(), bytes.getSize()));
}

TEST_F (CliTest, InfoGivesTheLengthALoadEndsWithAndCallsACutFileCut)
{
    // Each file below is compared with what TakeLoader ends up holding for it.
    tone ("source.wav", 4.0, 44100);
    make ({ "lame", "--quiet", "-b", "128", "source.wav", "tagged.mp3" });
    // The -t option makes lame write no Xing/Info frame, so this MP3 has no frame count or gapless
    // data in a header.
    make ({ "lame", "--quiet", "-t", "-b", "128", "source.wav", "untagged.mp3" });
    make ({ "ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "aac", "-use_editlist", "0", "no-edits.m4a" });
    // faststart puts the index before the audio. Cutting the tail then drops sound while the index
    // still promises the whole length.
    make ({ "ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "aac", "-movflags", "+faststart", "fast.m4a" });
    make ({ "flac", "-s", "-o", "whole.flac", "source.wav" });

    // A few kilobytes of MP3 whose tag promises hours: the frame count of
    // its Xing/Info header raised to 863,000.
    juce::MemoryBlock liar;
    ASSERT_TRUE (temp["tagged.mp3"].loadFileAsData (liar));
    // 9000 bytes is only a few hundred milliseconds of 128 kbit/s audio.
    liar.setSize (9000);
    auto* b = static_cast<uint8_t*> (liar.getData());
    // Searches only the first 512 bytes, and i + 12 < 512 keeps the 4-byte tag, 4 flag bytes and 4
    // count bytes inside that range.
    for (size_t i = 0; i + 12 < 512; ++i)
        if (std::memcmp (b + i, "Info", 4) == 0 || std::memcmp (b + i, "Xing", 4) == 0)
        {
            // 863000 frames × 1152 samples / 44100 Hz is about 22544 s, or a bit over six hours.
            const uint32_t frames = 863000;
            for (int k = 0; k < 4; ++k)
                b[i + 8 + (size_t) k] = (uint8_t) (frames >> (24 - 8 * k));
            break;
        }
    ASSERT_TRUE (temp["liar.mp3"].replaceWithData (liar.getData(), liar.getSize()));
    cutTo (temp["tagged.mp3"], temp["cut.mp3"], 0.3);
    cutTo (temp["fast.m4a"], temp["cut.m4a"], 0.4);
    cutTo (temp["whole.flac"], temp["cut.flac"], 0.4);
    cutTo (temp["source.wav"], temp["cut.wav"], 0.5);

    struct Case
    {
        const char* name;
        bool cut;
    };
    // cut marks the files whose header claims more than the file holds; those must not be ok.
    const Case cases[] = { { "tagged.mp3", false }, { "untagged.mp3", false }, { "no-edits.m4a", false },
                           { "whole.flac", false }, { "liar.mp3", true },      { "cut.mp3", true },
                           { "cut.m4a", true },     { "cut.flac", true },      { "cut.wav", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = cli ({ "info", "--json", c.name });
        const auto objects = r.json();
        ASSERT_EQ (objects.size(), 1) << r.out;
        const auto& o = objects[0];

        TakeLoader loader;
        // An empty string means the load started. The loop below then polls up to 3000 × 10 ms, 30
        // s in all.
        ASSERT_EQ (loader.load (temp[c.name]), "");
        for (int i = 0; i < 3000 && loader.isLoading(); ++i)
            juce::Thread::sleep (10);
        ASSERT_FALSE (loader.isLoading());
        const auto said = loader.consumeError();
        const auto loaded = loader.loadedTake()->length();

        // The frames info gives are the frames a load ends with, and the
        // message says the same length.
        EXPECT_EQ ((int64_t) (juce::int64) o["frames"], loaded);
        EXPECT_EQ ((bool) o["ok"], ! c.cut) << r.out;
        if (c.cut)
        {
            EXPECT_TRUE (said.startsWith ("The file is cut off")) << said;
            // A cut file's header length must exceed what could be loaded.
            EXPECT_GT ((int64_t) (juce::int64) o["headerFrames"], loaded);
            EXPECT_TRUE (o["problems"][0].toString().startsWith ("The file is cut off")) << r.out;
            // The message ends with the time info itself reports, so the two always agree.
            EXPECT_TRUE (o["problems"][0].toString().endsWith ("but it holds " + o["time"].toString() + ".")) << r.out;
        }
        else
        {
            EXPECT_EQ (said, "");
            // When nothing is cut, the header length and the loaded length are the same number.
            EXPECT_EQ ((int64_t) (juce::int64) o["headerFrames"], loaded);
        }
    }
}

TEST_F (CliTest, InfoAndTheLoaderSayWhatAFileWithoutSoundIs)
{
    // An MP3 that is only an ID3 tag with a cover (as a tagger leaves one
    // whose audio was lost), with and without an ID3v1 tag after it.
    make ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", "cover.jpg" });
    tone ("source.wav", 1.0, 44100);
    make ({ "lame", "--quiet", "--tt", "Song", "--ti", "cover.jpg", "source.wav", "tagged.mp3" });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (temp["tagged.mp3"].loadFileAsData (bytes));
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    // The ID3v2 size is four syncsafe bytes of 7 bits each, plus the 10-byte header. For example,
    // 00 00 02 01 gives (2 << 7) | 1 = 257, so the tag ends at byte 267.
    const auto tagEnd = 10
                        + (((size_t) (b[6] & 0x7F) << 21) | ((size_t) (b[7] & 0x7F) << 14)
                           | ((size_t) (b[8] & 0x7F) << 7) | (size_t) (b[9] & 0x7F));
    ASSERT_GT (tagEnd, (size_t) 300); // the cover is in the tag
    // Keeps the ID3v2 tag alone and drops every audio frame.
    ASSERT_TRUE (temp["tags-only.mp3"].replaceWithData (b, tagEnd));
    juce::MemoryBlock withV1 (b, tagEnd);
    // An ID3v1 tag is 128 bytes starting with "TAG", with the title right after. The rest stays
    // zero.
    juce::MemoryBlock v1 (128, true);
    std::memcpy (v1.getData(), "TAGSong", 7);
    withV1.append (v1.getData(), v1.getSize());
    ASSERT_TRUE (temp["tags-and-v1.mp3"].replaceWithData (withV1.getData(), withV1.getSize()));
    ASSERT_TRUE (temp["empty.mp3"].create().wasOk());
    ASSERT_TRUE (temp["empty.wav"].create().wasOk());
    // Three bytes that open an ID3 header and then stop.
    ASSERT_TRUE (temp["three.mp3"].replaceWithData ("ID3", 3));

    const std::pair<const char*, const char*> cases[] = {
        { "empty.mp3", "is empty" },
        { "empty.wav", "is empty" },
        { "three.mp3", "holds only 3 bytes, too few for any sound" },
        { "tags-only.mp3", "holds only tags, no sound" },
        { "tags-and-v1.mp3", "holds only tags, no sound" },
    };
    for (const auto& [name, what] : cases)
    {
        SCOPED_TRACE (name);
        const auto r = cli ({ "info", "--json", name });
        const auto objects = r.json();
        ASSERT_EQ (objects.size(), 1) << r.out;
        EXPECT_FALSE ((bool) objects[0]["ok"]);
        // Info says "The file …", while the loader names the file instead. The loader refuses at
        // once, with no load started.
        EXPECT_EQ (objects[0]["error"].toString(), juce::String ("The file ") + what + ".");

        TakeLoader loader;
        EXPECT_EQ (loader.load (temp[name]), juce::String (name) + " " + what + ".");
    }
}

TEST_F (CliTest, InfoDescribesATapeTrackByTrack)
{
    TapeState tape;
    tape.rate = 48000.0;
    tape.addTrack().name = "Voice";
    tape.addTrack().name = "Empty";
    // 96000 frames at the tape's 48000 Hz is 2 s.
    tape.putTake (0, makeSineTake (96000), "Take 1", 0);
    // Trimming 24000 frames from the start leaves keptFrames 72000, or 1.5 s.
    tape.tracks[0].edits.trimIn = 24000;
    tape.tracks[0].mix.speed = 0.85f;
    tape.tracks[0].mix.mute = true;
    // The save's callback returns true on every call.
    ASSERT_EQ (TapeFile::save (tape, temp["session.lorikeet"], [] (double) { return true; }), "");

    const auto r = cli ({ "info", "--json", "session.lorikeet" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto o = r.json()[0];
    EXPECT_EQ (o["kind"].toString(), "tape");
    const auto* tracks = o["tracks"].getArray();
    ASSERT_NE (tracks, nullptr);
    ASSERT_EQ (tracks->size(), 2);
    const auto& voice = tracks->getReference (0);
    EXPECT_EQ (voice["name"].toString(), "Voice");
    EXPECT_EQ ((int64_t) (juce::int64) voice["take"]["frames"], 96000);
    EXPECT_EQ ((int64_t) (juce::int64) voice["take"]["keptFrames"], 72000);
    EXPECT_NEAR ((double) voice["settings"]["Mix"]["speed"], 0.85, 1.0e-6);
    EXPECT_TRUE ((bool) voice["settings"]["Mix"]["mute"]);
    // A track with no take has no take property at all, rather than an empty one.
    EXPECT_FALSE (tracks->getReference (1).hasProperty ("take"));

    const auto text = cli ({ "info", "session.lorikeet" });
    // The text form shows speed 0.85 as "85 %" and mute as "muted", with 96000 frames as 0:02.000
    // and 72000 kept as 0:01.500.
    EXPECT_TRUE (text.out.contains ("1. Voice: take \"Take 1\", 48 kHz stereo, 0:02.000 (96000 frames), 0:01.500 kept; "
                                    "volume 0.0 dB, pan 0.00, speed 85 %, reverb 0 %, muted"))
        << text.out;
    EXPECT_TRUE (text.out.contains ("2. Empty: no take")) << text.out;
}

} // namespace lorikeet::test
