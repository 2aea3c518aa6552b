// lorikeet-cli loudness, save, album and convert on real files, judged by
// libebur128, ffprobe, flac and mutagen.
#include <cmath>

#include <ebur128.h>

#include "cli/CliFixture.h"
#include "cli/HeadlessDeck.h"
#include "support/OrdinaryUser.h"
#include "support/SoundServers.h"
#include "support/Wav.h"

namespace lorikeet::test
{

namespace
{
// Figures from libebur128: integrated loudness in LUFS and the highest sample peak in dBFS.
struct Loudness
{
    double lufs = 0.0, peakDb = -200.0;
};

/** A mono take plays on both sides, so it is judged as dual mono. */
Loudness ebur128Of (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels();
    // Only integrated loudness and sample peak are asked for; the rate is passed as a whole
    // number.
    auto* state = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    // Dual mono weighs the one channel as two, about 3 dB above plain mono.
    if (channels == 1)
        ebur128_set_channel (state, 0, EBUR128_DUAL_MONO);
    // libebur128 takes interleaved frames: channel c of frame i sits at i × channels + c, so in
    // stereo the right sample of frame 10 is at 21.
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = audio.getSample (c, i);
    // The count is in frames, not samples.
    ebur128_add_frames_float (state, interleaved.data(), (size_t) audio.getNumSamples());
    Loudness l;
    ebur128_loudness_global (state, &l.lufs);
    double peak = 0.0;
    // The peak is the highest over all channels, as a linear value; 0.1 becomes -20 dBFS below.
    for (int c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_sample_peak (state, (unsigned) c, &p);
        peak = std::max (peak, p);
    }
    l.peakDb = 20.0 * std::log10 (peak);
    ebur128_destroy (&state);
    return l;
}

/** The 50 Hz level of a channel, dB (Goertzel over the whole signal). */
double levelAt (const std::vector<float>& x, double hz, double rate)
{
    // w is the bin's angle per sample: 50 Hz at 48 kHz gives about 0.00654 rad.
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
    double s1 = 0.0, s2 = 0.0;
    for (const float v : x)
    {
        const double s = (double) v + 2.0 * std::cos (w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The bin's power from the last two states; dividing by N² turns a sine of amplitude A into
    // about A²/4, so only differences of these levels mean much, as in the hum test, and 1e-30
    // keeps silence at a finite level near -300 dB.
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2;
    return 10.0 * std::log10 (power / ((double) x.size() * (double) x.size()) + 1.0e-30);
}
} // namespace

class CliAudio : public CliTest
{
protected:
    // Any missing tool skips every test of this fixture.
    void SetUp() override
    {
        if (! ::test::toolsInstalled ({ "/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/flac", "/usr/bin/python3" }))
            GTEST_SKIP() << "the outside tools are not installed (scripts/setup)";
    }

    /** The file as ffmpeg decodes it, as 32-bit float. */
    ::test::WavFile decoded (const juce::File& f) const
    {
        // Named after the source without its extension, so clean.flac decodes to
        // decoded-clean.wav.
        const auto wav = temp["decoded-" + f.getFileNameWithoutExtension() + ".wav"];
        // -y overwrites an earlier decode, and pcm_f32le makes readWav see 32-bit floats.
        make ({ "ffmpeg", "-v", "error", "-y", "-i", f.getFullPathName(), "-c:a", "pcm_f32le", wav.getFullPathName() });
        return ::test::readWav (wav);
    }
};

TEST_F (CliAudio, LoudnessAgreesWithLibebur128)
{
    // A stereo 1 kHz sine at -20 dBFS (with fades, so tools agree on the onset) and a quieter mono one.
    make ({ "sox",   "-n", "-r",   "48000", "-c",  "2",   "-e",   "floating-point", "-b", "32",  "loud.wav",
            "synth", "6",  "sine", "1000",  "vol", "0.1", "fade", "0.05",           "6",  "0.05" });
    make ({ "sox", "-n", "-r", "44100", "-c", "1", "-b", "24", "quiet.wav", "synth", "4", "pinknoise", "vol", "0.05" });
    // One JSON object per file, in argument order, which the loop below relies on.
    const auto r = cli ({ "loudness", "--json", "loud.wav", "quiet.wav" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto objects = r.json();
    ASSERT_EQ (objects.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        const auto file = temp[i == 0 ? "loud.wav" : "quiet.wav"];
        const auto wav = ::test::readWav (file);
        const auto judged = ebur128Of (wav.audio, wav.rate);
        // Allowed differences are 0.1 LU for loudness and 0.05 dB for peak.
        EXPECT_NEAR ((double) objects[i]["lufs"], judged.lufs, 0.1) << file.getFileName();
        EXPECT_NEAR ((double) objects[i]["peakDb"], judged.peakDb, 0.05) << file.getFileName();
    }
    // Amplitude 0.1 gives a mean square of 0.005 per channel, 0.01 over both, -20 dB; at 1 kHz the
    // K-weighting nearly cancels the -0.691 offset, so about -20 LUFS.
    EXPECT_NEAR ((double) objects[0]["lufs"], -20.0, 0.1);
}

TEST_F (CliAudio, LoudnessMeasuresSamplesThatAreNotNumbersAsSilenceAndSaysSo)
{
    // Five seconds of a stereo 1 kHz sine at -20 dBFS in a float WAV, with NaN,
    // +Inf and -Inf samples here and there; and the same file with silence in
    // their places.
    const int rate = 48000, frames = 5 * rate;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> damaged ((size_t) frames * 2), silenced ((size_t) frames * 2);
    juce::AudioBuffer<float> judged (2, frames);
    int notNumbers = 0;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto clean = 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate);
            float sample = clean;
            // NaN hits the left channel every 4801 frames (50 times), +Inf the right every 7001
            // (35 times) and -Inf both channels every 9001 (27 frames), about 139 non-numbers in
            // all.
            if (i % 4801 == 100 && c == 0)
                sample = nan;
            else if (i % 7001 == 200 && c == 1)
                sample = inf;
            else if (i % 9001 == 300)
                sample = -inf;
            // isfinite is false for NaN and both infinities.
            const bool number = std::isfinite (sample);
            notNumbers += number ? 0 : 1;
            damaged[(size_t) (2 * i + c)] = sample;
            // The reference file and the buffer handed to libebur128 both hold 0 where the damaged
            // file holds a non-number.
            silenced[(size_t) (2 * i + c)] = number ? sample : 0.0f;
            judged.setSample (c, i, number ? sample : 0.0f);
        }
    // Proves the pattern placed enough non-numbers to matter.
    ASSERT_GT (notNumbers, 100);
    ::test::writeFloatWav (temp["not-numbers.wav"], damaged, 2, rate);
    ::test::writeFloatWav (temp["silenced.wav"], silenced, 2, rate);

    const auto r = cli ({ "loudness", "--json", "not-numbers.wav", "silenced.wav" });
    ASSERT_EQ (r.status, 0) << r.out << r.err;
    const auto objects = r.json();
    ASSERT_EQ (objects.size(), 2) << r.out;
    const auto& measured = objects[0];
    const auto& reference = objects[1];
    EXPECT_TRUE ((bool) measured["ok"]);
    EXPECT_EQ (measured["notes"].toString(), "samples that were not numbers made silent");
    EXPECT_FALSE (measured.hasProperty ("error"));
    EXPECT_FALSE (reference.hasProperty ("notes"));
    // The figures are those of the file with silence in those places...
    EXPECT_NEAR ((double) measured["lufs"], (double) reference["lufs"], 1.0e-9);
    EXPECT_NEAR ((double) measured["peakDb"], (double) reference["peakDb"], 1.0e-9);
    // ...as libebur128 reads them.
    const auto judge = ebur128Of (judged, rate);
    EXPECT_NEAR ((double) measured["lufs"], judge.lufs, 0.1);
    EXPECT_NEAR ((double) measured["peakDb"], judge.peakDb, 0.05);

    // Plain, the figure and the note on one line.
    const auto plain = cli ({ "loudness", "not-numbers.wav" });
    ASSERT_EQ (plain.status, 0) << plain.err;
    const auto line = plain.out.trim();
    EXPECT_TRUE (line.startsWith (temp["not-numbers.wav"].getFullPathName() + ": ")) << line;
    // juce::String (double, 1) rounds to one decimal, the way the plain line shows them.
    EXPECT_TRUE (line.contains (juce::String ((double) measured["lufs"], 1) + " LUFS, peak "
                                + juce::String ((double) measured["peakDb"], 1) + " dBFS"))
        << line;
    EXPECT_TRUE (line.endsWith ("(samples that were not numbers made silent)")) << line;
}

TEST_F (CliAudio, SaveCleansNormalizesAndWritesTheFormatOfTheName)
{
    // A tone under loud mains hum.
    make (
        { "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", "tone.wav", "synth", "8", "sine", "1000", "vol", "0.1" });
    // The hum's amplitude 0.3 is three times the tone's 0.1, about 9.5 dB louder.
    make ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", "hum.wav", "synth", "8", "sine", "50", "vol", "0.3" });
    // -v 1 mixes both at full volume.
    make ({ "sox", "-m", "-v", "1", "tone.wav", "-v", "1", "hum.wav", "hummy.wav" });
    const auto before = decoded (temp["hummy.wav"]);

    // Removes 50 Hz hum and normalizes to -16 LUFS.
    const auto r = cli ({ "save", "hummy.wav", "-o", "clean.flac", "--clean", "hum=50", "--normalize", "-16" });
    ASSERT_EQ (r.status, 0) << r.err << r.out;
    EXPECT_TRUE (r.err.contains ("Cleaned up")) << r.err;
    EXPECT_TRUE (r.err.contains ("Saved clean.flac")) << r.err;
    // Standard error is captured here, not a terminal.
    EXPECT_FALSE (r.err.containsChar ('\r')) << "no progress bar when standard error is not a terminal";
    // flac -t decodes the file and checks it against its stored MD5; -s keeps it quiet.
    make ({ "flac", "-s", "-t", "clean.flac" });

    const auto after = decoded (temp["clean.flac"]);
    // Cleaning and normalizing must keep the frame count.
    ASSERT_EQ (after.audio.getNumSamples(), before.audio.getNumSamples());
    EXPECT_EQ (::test::probeFirstAudioStream (temp["clean.flac"])["codec_name"].toString(), "flac");
    EXPECT_NEAR (ebur128Of (after.audio, after.rate).lufs, -16.0, 0.3);
    // The 50 Hz level in the left channel must fall by more than 20 dB.
    EXPECT_LT (levelAt (after.channel (0), 50.0, 48000.0) - levelAt (before.channel (0), 50.0, 48000.0), -20.0);

    // Peak normalize, into a WAV of 16 bits.
    const auto peak = cli ({ "save", "hummy.wav", "-o", "peak.wav", "--format", "wav16", "--normalize", "peak" });
    ASSERT_EQ (peak.status, 0) << peak.err;
    const auto peaked = ::test::readWav (temp["peak.wav"]);
    EXPECT_EQ (peaked.bits, 16u);
    // Peak normalizing must leave the highest sample at -1 dBFS, within 0.05 dB.
    EXPECT_NEAR (20.0 * std::log10 ((double) peaked.audio.getMagnitude (0, peaked.audio.getNumSamples())), -1.0, 0.05);
}

TEST_F (CliAudio, SaveSlowsDownAndNeverReplacesAFileUnasked)
{
    tone ("a.wav", 4.0);
    temp["taken.mp3"].replaceWithText ("mine");
    // A taken name is refused with exit status 1 and the file left as it was.
    const auto refused = cli ({ "save", "a.wav", "-o", "taken.mp3" });
    EXPECT_EQ (refused.status, 1);
    EXPECT_TRUE (refused.out.contains ("add --force to replace it")) << refused.out;
    EXPECT_EQ (temp["taken.mp3"].loadFileAsString(), "mine");

    const auto r = cli ({ "save", "a.wav", "-o", "taken.mp3", "--force", "--reverb", "classic", "--speed", "50%" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto slowed = decoded (temp["taken.mp3"]);
    // Twice as long, and the hall rings on after it.
    EXPECT_GT (slowed.audio.getNumSamples(), 8 * 48000);
    // No work file with the .lorikeet-part name may be left in the folder.
    EXPECT_FALSE (
        juce::File (temp.dir.getFullPathName()).findChildFiles (juce::File::findFiles, false, "*.lorikeet-part*").size()
        > 0);
}

TEST_F (CliAudio, CtrlCDuringSaveLeavesNothingBehind)
{
    // 300 s of pink noise keeps the save going long enough to interrupt.
    make ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "long.wav", "synth", "300", "pinknoise" });
    CliProcess save ({ "save", "long.wav", "-o", "long.mp3" }, temp.dir);
    const auto started = juce::Time::getMillisecondCounter();
    // Waits until standard error shows the save has begun, 20 s have passed, or pump returns true.
    while (! save.soFar().err.contains ("Saving long.mp3") && juce::Time::getMillisecondCounter() - started < 20000)
        if (save.pump (10))
            break;
    // SIGINT is the signal Ctrl-C sends.
    save.signal (SIGINT);
    const auto r = save.wait();
    // 130 is 128 + 2, the signal number of SIGINT, as shells report it.
    EXPECT_EQ (r.status, 130) << r.err << r.out;
    EXPECT_TRUE (r.out.contains ("not saved")) << r.out;
    EXPECT_FALSE (temp["long.mp3"].exists());
    EXPECT_EQ (temp.dir.findChildFiles (juce::File::findFiles, false, "*.lorikeet-part*").size(), 0);
}

TEST_F (CliAudio, AProgressBarIsDrawnOnATerminalOnly)
{
    if (! ::test::toolsInstalled ({ "/usr/bin/script" }))
        GTEST_SKIP() << "script (util-linux) is not installed";
    make ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "a.wav", "synth", "60", "pinknoise" });
    // script gives the program a terminal of its own; what it draws lands in the typescript.
    const auto typescript = temp["typescript"];
    // -q drops script's own messages, -e passes on the program's exit status and -c runs the
    // command line.
    make ({ "script", "-q", "-e", "-c", juce::String (LORIKEET_CLI) + " save a.wav -o a.flac",
            typescript.getFullPathName() });
    const auto drawn = typescript.loadFileAsString();
    // "Saving [#" is the start of a drawn bar.
    EXPECT_TRUE (drawn.contains ("Saving [#")) << drawn;
    EXPECT_TRUE (temp["a.flac"].existsAsFile());
}

TEST_F (CliAudio, AlbumSavesOneTaggedFilePerSong)
{
    tone ("song.wav", 25.0);
    make ({ "sox", "-n", "-r", "48000", "-c", "2", "gap.wav", "trim", "0", "2" });
    // Three 25 s songs split by two 2 s silences, 79 s in all.
    make ({ "sox", "song.wav", "gap.wav", "song.wav", "gap.wav", "song.wav", "whole.wav" });
    // One title per line, in song order.
    temp["titles.txt"].replaceWithText (
        juce::String (juce::CharPointer_UTF8 ("Morning\nZweites Lied\n\xe7\xac\xac\xe4\xb8\x89\n")));

    const auto r = cli ({ "album", "whole.wav", "--into", "out", "--format", "mp3", "--titles", "titles.txt", "--album",
                          "Live", "--json" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto o = r.json()[0];
    EXPECT_EQ ((int) o["songs"], 3);
    const auto* files = o["files"].getArray();
    ASSERT_NE (files, nullptr);
    ASSERT_EQ (files->size(), 3);
    const char* titles[] = { "Morning", "Zweites Lied", "\xe7\xac\xac\xe4\xb8\x89" };
    for (int i = 0; i < 3; ++i)
    {
        const juce::File song (files->getReference (i).toString());
        const auto title = juce::String (juce::CharPointer_UTF8 (titles[i]));
        // Names are a two-digit track number, " - ", the title and the format's extension.
        EXPECT_EQ (song.getFileName(), "0" + juce::String (i + 1) + " - " + title + ".mp3");
        // Files land in a folder named after the album inside the --into folder.
        EXPECT_EQ (song.getParentDirectory(), temp["out"].getChildFile ("Live"));
        const auto tags = mutagen (song);
        EXPECT_EQ (tags["title"].toString(), title);
        EXPECT_EQ (tags["album"].toString(), "Live");
        // The tag may read "1/3", so only the part before the slash is compared.
        EXPECT_EQ (tags["tracknumber"].toString().upToFirstOccurrenceOf ("/", false, false), juce::String (i + 1));
        const double seconds = (double) ffmpegFrames (song) / 48000.0;
        // Each song must keep its full 25 s of tone and carry at most about its 2 s gap beyond it.
        EXPECT_GT (seconds, 25.0);
        EXPECT_LT (seconds, 28.0);
    }

    // A take without gaps is one song: nothing is written, and it says so.
    const auto one = cli ({ "album", "song.wav", "--into", "single", "--format", "flac" });
    EXPECT_EQ (one.status, 1);
    // Without a gap of at least 1.0 s the exit status is 1 and no song folder is made.
    EXPECT_TRUE (one.out.contains ("No gaps of 1.0 s or more")) << one.out;
    EXPECT_FALSE (temp["single"].getChildFile ("song").exists());
}

TEST_F (CliAudio, ConvertKeepsTheConvertersRulesAndReportsEveryFile)
{
    const auto in = temp["in"];
    in.getChildFile ("deep").createDirectory();
    make ({ "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "in/plain.wav", "synth", "2", "sine", "440" });
    make ({ "sox", "-n", "-r", "48000", "-c", "6", "-b", "24", "in/surround.wav", "synth", "2", "sine", "300" });
    make ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "in/deep/tagged.wav", "synth", "2", "sine", "500" });
    make (
        { "flac", "-s", "-T", "TITLE=Deep", "-T", "ARTIST=Kasia", "-o", "in/deep/tagged.flac", "in/deep/tagged.wav" });
    in.getChildFile ("readme.txt").replaceWithText ("notes");
    // broken.wav starts like a WAV but holds only text; with it there are five sound files, and
    // readme.txt is the one other file.
    in.getChildFile ("broken.wav").replaceWithText ("RIFF nonsense");

    // Every source's path with its SHA-256, to prove the convert leaves them untouched.
    juce::StringArray originals;
    for (const auto& f : in.findChildFiles (juce::File::findFiles, true))
        originals.add (f.getFullPathName() + " " + ::test::sha256 (f));

    // --recurse reaches the deep folder and --jobs 2 converts two files at a time.
    const auto r = cli ({ "convert", "--format", "mp3", "--bitrate", "192", "--into", "out", "--recurse", "--jobs", "2",
                          "--json", "in" });
    // One failed file makes the exit status 1.
    EXPECT_EQ (r.status, 1) << "the broken file failed" << r.err;
    const auto objects = r.json();
    ASSERT_EQ (objects.size(), 6) << r.out; // five sound files and the summary
    int done = 0;
    // The first five objects are the files, each recognised by its name rather than its position;
    // the sixth is the summary.
    for (int i = 0; i < 5; ++i)
    {
        const auto& o = objects[i];
        const juce::File source (o["file"].toString());
        if (source.getFileName() == "broken.wav")
        {
            EXPECT_FALSE ((bool) o["ok"]);
            EXPECT_EQ (o["state"].toString(), "cantConvert");
            continue;
        }
        ASSERT_TRUE ((bool) o["ok"]) << r.out;
        ++done;
        const juce::File output (o["output"].toString());
        const auto stream = ::test::probeFirstAudioStream (output);
        EXPECT_EQ (stream["codec_name"].toString(), "mp3") << output.getFullPathName();
        // Every output is stereo, the six-channel source included.
        EXPECT_EQ ((int) stream["channels"], 2) << output.getFullPathName();
        if (source.getFileName() == "surround.wav")
        {
            EXPECT_TRUE (o["notes"].toString().contains ("mixed down to stereo")) << o["notes"].toString();
        }
        if (source.getFileName() == "tagged.flac")
        {
            EXPECT_EQ (mutagen (output)["title"].toString(), "Deep");
        }
    }
    EXPECT_EQ (done, 4);
    const auto summary = objects[5]["summary"];
    EXPECT_EQ ((int) summary["done"], 4);
    EXPECT_EQ ((int) summary["cantConvert"], 1);
    // otherFiles counts readme.txt.
    EXPECT_EQ ((int) summary["otherFiles"], 1);

    // Two sources called "tagged" share the name fairly; nothing half-made is left.
    EXPECT_TRUE (temp["out"].getChildFile ("tagged.mp3").existsAsFile());
    EXPECT_TRUE (temp["out"].getChildFile ("tagged (2).mp3").existsAsFile());
    EXPECT_EQ (temp["out"].findChildFiles (juce::File::findFiles, false, "*.lorikeet-part*").size(), 0);
    juce::StringArray after;
    for (const auto& f : in.findChildFiles (juce::File::findFiles, true))
        after.add (f.getFullPathName() + " " + ::test::sha256 (f));
    // Sorting removes any difference in the order the folder is listed.
    originals.sort (false);
    after.sort (false);
    EXPECT_EQ (after, originals);
}

TEST_F (CliAudio, SaveKeepsADamagedFileWholeWithSilenceWhereItCouldNotBeReadAndSaysSo)
{
    // Six seconds of sine at lavfi's default 44100 Hz, encoded as AAC.
    make ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=6", "-ac", "2", "-c:a", "aac", "whole.m4a" });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (temp["whole.m4a"].loadFileAsData (bytes));
    auto* b = static_cast<uint8_t*> (bytes.getData());
    // 600 bytes from the middle are overwritten with a made-up pattern, damaging the audio while
    // the start of the file stays as it was.
    for (size_t i = bytes.getSize() / 2, n = 0; n < 600; ++i, ++n)
        b[i] = (uint8_t) (i * 37u + 11u);
    ASSERT_TRUE (temp["damaged.m4a"].replaceWithData (bytes.getData(), bytes.getSize()));

    const auto r = cli ({ "save", "damaged.m4a", "-o", "damaged.wav", "--json" });
    ASSERT_EQ (r.status, 0) << r.out << r.err;
    const auto objects = r.json();
    ASSERT_GE (objects.size(), 1) << r.out;
    // The note is carried on the last object.
    EXPECT_EQ (objects[objects.size() - 1]["notes"].toString(), cli::HeadlessDeck::damagedNote) << r.out;
    // As long as the file says it is: six seconds.
    EXPECT_EQ (::test::probeFirstAudioStream (temp["damaged.wav"])["duration_ts"].toString().getLargeIntValue(),
               6 * 44100);
}

TEST_F (CliAudio, ConvertWithoutMixingDownNamesTheSwitchThatMixesDown)
{
    // pan copies the one sine into all eight 7.1 channels.
    make ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=300:d=1", "-af",
            "pan=7.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0|SL=c0|SR=c0", "-c:a", "aac", "wide.m4a" });
    const auto r = cli ({ "convert", "--format", "wav", "--into", "out", "--no-mixdown", "--json", "wide.m4a" });
    EXPECT_EQ (r.status, 1) << r.err;
    const auto objects = r.json();
    ASSERT_GE (objects.size(), 1) << r.out;
    // The error names --no-mixdown as the switch that, left out, lets the file be mixed down.
    EXPECT_EQ (objects[0]["error"].toString(), "It has 8 channels. Without --no-mixdown it is mixed down to stereo.")
        << r.out;
    // No all-capitals wording of the switch may appear.
    EXPECT_FALSE (r.out.contains ("MIX DOWN TO STEREO")) << r.out;
}

TEST_F (CliAudio, ConvertIntoAFolderItCannotWriteFailsEveryFileWithTheReason)
{
    tone ("a.wav", 1.0);
    // locked is made before the runs below, which expect to be unable to write inside it.
    temp["locked"].createDirectory();
    const auto held = ::test::asOrdinaryUser ([] { return true; });
    if (! held)
        GTEST_SKIP() << "no ordinary user to run as";
    const auto r = runCli ({ "convert", "--format", "flac", "--into", "locked/sub", "a.wav" }, temp.dir, true);
    EXPECT_EQ (r.status, 1) << r.err;
    EXPECT_TRUE (
        r.out.contains ("failed: " + temp["a.wav"].getFullPathName() + ": The destination folder could not be made"))
        << r.out;
    // The summary counts the failure: 0 of 1 converted.
    EXPECT_TRUE (r.out.contains ("Converted 0 of 1 file; 1 failed.")) << r.out;

    const auto saved = runCli ({ "save", "a.wav", "-o", "locked/a.flac" }, temp.dir, true);
    EXPECT_EQ (saved.status, 1) << saved.err;
    EXPECT_TRUE (saved.out.startsWith (temp["locked/a.flac"].getFullPathName() + ": not saved: ")) << saved.out;
    // Nothing, not sub and not a work file, may appear inside locked.
    EXPECT_EQ (temp["locked"].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (CliAudio, CtrlCDuringConvertLeavesNoHalfWrittenFile)
{
    // Four 120 s files with two jobs, so work files exist well before any file is done.
    for (int i = 0; i < 4; ++i)
        make ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "long" + juce::String (i) + ".wav", "synth", "120",
                "pinknoise" });
    CliProcess convert ({ "convert", "--format", "mp3", "--jobs", "2", "--into", "out", "long0.wav", "long1.wav",
                          "long2.wav", "long3.wav" },
                        temp.dir);
    // Once the first work files exist, stop it.
    const auto started = juce::Time::getMillisecondCounter();
    // Stops waiting once the first work file shows up in out, or after 20 s.
    while (temp["out"].findChildFiles (juce::File::findFiles, false, "*.lorikeet-part*").isEmpty()
           && juce::Time::getMillisecondCounter() - started < 20000)
        convert.pump (10);
    convert.signal (SIGINT);
    const auto r = convert.wait();
    EXPECT_EQ (r.status, 130) << r.err << r.out;
    // "cancelled: " lines report the files stopped part way.
    EXPECT_TRUE (r.out.contains ("cancelled: ")) << r.out;
    EXPECT_EQ (temp["out"].findChildFiles (juce::File::findFiles, false, "*.lorikeet-part*").size(), 0);
    // Any output left must be whole: 120 × 48000 = 5760000 frames.
    for (const auto& made : temp["out"].findChildFiles (juce::File::findFiles, false))
        EXPECT_EQ (ffmpegFrames (made), 120 * 48000) << made.getFileName() << " is whole";
}

} // namespace lorikeet::test
