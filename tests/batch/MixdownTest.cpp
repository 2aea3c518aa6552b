// The mixdown table, free names, descriptions, file keys and what probing
// says of files that cannot be converted.
#include <unistd.h>

#include "BatchTestSupport.h"
#include "support/Wav.h"

#include "formats/AudioWriter.h"

namespace lorikeet::batch
{
namespace
{
using testing::TempFolder;

// One row of the mixdown table: the label shown on failures, the facts handed to mixdownFor, the
// layout name it must report, and one (left, right) gain pair per channel in the file's channel
// order, so the vector's length must equal the channel count.
struct MixCase
{
    const char* name;
    FileFacts facts;
    const char* layout;
    std::vector<std::pair<float, float>> gains;
};

// Only format, channel count and mask are set; every other field keeps its default, which the
// Describe test fills in by hand.
FileFacts factsOf (const char* format, int channels, int mask)
{
    FileFacts f;
    f.formatName = format;
    f.numChannels = channels;
    f.channelMask = mask;
    return f;
}

TEST (Mixdown, GainsAndLayoutFollowTheSpeakersOfEachChannel)
{
    // 2.414 is 1 + 0.707 + 0.707, the raw weights of front, centre and surround on one side;
    // dividing gives f ≈ 0.4142 and c ≈ 0.2929, and f + c + c = 1.0.
    const float c = 0.707f / 2.414f; // centre and surrounds of a 5.1 once the left sum is brought to 1
    const float f = 1.0f / 2.414f;
    // The other rows keep the same rule with their own sums: quad is 1 + 0.707 = 1.707, giving
    // 0.5858 and 0.4142; 7.1 is 1 + 3 × 0.707 = 3.121; ten channels give 0.1 to each side; an LFE
    // gets 0. Mask 0x3 names two speakers for six channels and is expected to fall back to the
    // plain 5.1 order, while 0x633 sets the FL, FR, BL, BR, SL and SR bits of the WAVE extensible
    // mask, so no channel is an LFE and none is silenced.
    const MixCase cases[] = {
        { "5.1 WAV mask",
          factsOf ("WAV", 6, 0x3F),
          "5.1",
          { { f, 0 }, { 0, f }, { c, c }, { 0, 0 }, { c, 0 }, { 0, c } } },
        { "quad, no mask",
          factsOf ("FLAC", 4, 0),
          "quad",
          { { 0.5858f, 0 }, { 0, 0.5858f }, { 0.4142f, 0 }, { 0, 0.4142f } } },
        { "mask with too few bits",
          factsOf ("WAV", 6, 0x3),
          "5.1",
          { { f, 0 }, { 0, f }, { c, c }, { 0, 0 }, { c, 0 }, { 0, c } } },
        { "6 channels without LFE",
          factsOf ("WAV", 6, 0x633),
          "6 channels",
          { { f, 0 }, { 0, f }, { c, 0 }, { 0, c }, { c, 0 }, { 0, c } } },
        { "3.0",
          factsOf ("AIFF", 3, 0),
          "3.0",
          { { 1 / 1.707f, 0 }, { 0, 1 / 1.707f }, { 0.707f / 1.707f, 0.707f / 1.707f } } },
        { "stereo stays", factsOf ("WAV", 2, 0), "2 channels", { { 1, 0 }, { 0, 1 } } },
        { "ten channels: all to the middle", factsOf ("WAV", 10, 0), "10 channels",
          std::vector<std::pair<float, float>> (10, { 0.1f, 0.1f }) },
        // The framework's Ogg reader gives Vorbis' order and no mask: FL, C, FR, RL, RR, LFE.
        { "5.1 Vorbis order",
          factsOf ("OGG", 6, 0),
          "5.1",
          { { f, 0 }, { c, c }, { 0, f }, { c, 0 }, { 0, c }, { 0, 0 } } },
        { "7.1 Vorbis order",
          factsOf ("OGG", 8, 0),
          "7.1",
          { { 1 / 3.121f, 0 },
            { 0.707f / 3.121f, 0.707f / 3.121f },
            { 0, 1 / 3.121f },
            { 0.707f / 3.121f, 0 },
            { 0, 0.707f / 3.121f },
            { 0.707f / 3.121f, 0 },
            { 0, 0.707f / 3.121f },
            { 0, 0 } } },
        // The media decoder reports its layout and delivers frames in mask order.
        { "5.1 Opus from the decoder",
          factsOf ("Opus", 6, 0x3F),
          "5.1",
          { { f, 0 }, { 0, f }, { c, c }, { 0, 0 }, { c, 0 }, { 0, c } } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto mix = mixdownFor (k.facts);
        EXPECT_EQ (mix.layoutName, k.layout);
        // An ASSERT ends the whole test, not just this case, so a short gains list is never
        // indexed past its end.
        ASSERT_EQ (mix.channelGains.size(), k.gains.size());
        for (size_t i = 0; i < k.gains.size(); ++i)
        {
            // The 1e-4 tolerance leaves room for the three-digit 0.707 used in the expected
            // figures.
            EXPECT_NEAR (mix.channelGains[i].first, k.gains[i].first, 1.0e-4) << "channel " << i;
            EXPECT_NEAR (mix.channelGains[i].second, k.gains[i].second, 1.0e-4) << "channel " << i;
        }
        // The two-argument mixdownFor takes no format, so it cannot know the Vorbis order; Ogg
        // rows are left out of the check that both overloads name the same layout.
        if (k.facts.formatName != "OGG")
        {
            const auto plain = mixdownFor (k.facts.numChannels, k.facts.channelMask);
            EXPECT_EQ (plain.layoutName, mix.layoutName);
        }
    }
    // The figures the panel's notes are built from, as written.
    EXPECT_NEAR (mixdownFor (6, 0x3F).channelGains[0].first, 0.4142, 1.0e-4);
    // Index 2 is the centre in mask order, and 0.2929 is 0.707 / 2.414.
    EXPECT_NEAR (mixdownFor (6, 0x3F).channelGains[2].first, 0.2929, 1.0e-4);
    // With no mask the count alone picks the name: seven channels read as 6.1, five as 5.0.
    EXPECT_EQ (mixdownFor (7, 0).layoutName, "6.1");
    EXPECT_EQ (mixdownFor (5, 0).layoutName, "5.0");
}

// Names are tried as Song.mp3, then Song (2).mp3 upward, passing over both files on disk and names
// the predicate claims; when every name is claimed, a name with eight hex digits is used instead.
TEST (FreeDestination, NumbersPastTakenAndClaimedNames)
{
    TempFolder tmp;
    // An empty IsClaimed, which these checks expect to claim nothing.
    const auto none = IsClaimed {};
    EXPECT_EQ (freeDestination (tmp.dir, "Song", ".mp3", none), tmp["Song.mp3"]);
    tmp["Song.mp3"].replaceWithText ("x");
    EXPECT_EQ (freeDestination (tmp.dir, "Song", ".mp3", none), tmp["Song (2).mp3"]);
    // Song (2) exists on disk and is also claimed, Song (3) is only claimed, so the first free
    // number is 4.
    const IsClaimed claimed = [&] (const juce::File& f)
    { return f == tmp["Song (2).mp3"] || f == tmp["Song (3).mp3"]; };
    EXPECT_EQ (freeDestination (tmp.dir, "Song", ".mp3", claimed), tmp["Song (4).mp3"]);
    const IsClaimed everything = [] (const juce::File&) { return true; };
    const auto last = freeDestination (tmp.dir, "Song", ".mp3", everything).getFileName();
    // 17 characters are "Song " (5) plus eight hex digits (characters 5 to 12) plus ".mp3" (4).
    EXPECT_TRUE (last.startsWith ("Song ") && last.endsWith (".mp3") && last.length() == 17
                 && last.substring (5, 13).containsOnly ("0123456789abcdef"))
        << last;
}

// Lengths are whole seconds with leftover frames dropped: 48000 × 205 + 100 frames is 205 s, shown
// as 03:25; 22050 × 3700 frames is 3700 s, past an hour, so it reads 1:01:40. Compressed files
// show no bit depth, one and two channels are named mono and stereo, and rates lose trailing
// zeros.
TEST (Describe, NamesFormatBitsRateChannelsAndLength)
{
    FileFacts wav = factsOf ("WAV", 2, 0);
    wav.bitsPerSample = 24;
    wav.sampleRate = 48000.0;
    wav.length = 48000 * 205 + 100;
    EXPECT_EQ (describe (wav), "WAV 24-bit, 48 kHz, stereo, 03:25");
    FileFacts flt = factsOf ("WAV", 1, 0);
    flt.bitsPerSample = 32;
    flt.isFloat = true;
    flt.sampleRate = 22050.0;
    flt.length = 22050 * 3700;
    EXPECT_EQ (describe (flt), "WAV 32-bit float, 22.05 kHz, mono, 1:01:40");
    FileFacts mp3 = factsOf ("MP3", 6, 0);
    mp3.compressed = true;
    mp3.sampleRate = 44100.0;
    mp3.length = 44100;
    EXPECT_EQ (describe (mp3), "MP3, 44.1 kHz, 6 channels, 00:01");
}

TEST (FileKey, TwoPathsToOneFileGiveOneKey)
{
    TempFolder tmp;
    tmp["a.wav"].replaceWithText ("x");
    tmp["b.wav"].replaceWithText ("x");
    // POSIX link() makes a second name for the same inode; 0 means it was made, and the test stops
    // otherwise.
    ASSERT_EQ (::link (tmp["a.wav"].getFullPathName().toRawUTF8(), tmp["hard.wav"].getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (tmp["a.wav"].createSymbolicLink (tmp["soft.wav"], true));
    EXPECT_EQ (fileKey (tmp["a.wav"]), fileKey (tmp["hard.wav"]));
    EXPECT_EQ (fileKey (tmp["a.wav"]), fileKey (tmp["soft.wav"]));
    // sub does not exist; the .. step through it must still end on the same key.
    EXPECT_EQ (fileKey (tmp["a.wav"]), fileKey (tmp.dir.getChildFile ("sub/../a.wav")));
    // b.wav holds the same bytes as a.wav, so the key is not taken from the content.
    EXPECT_NE (fileKey (tmp["a.wav"]), fileKey (tmp["b.wav"]));
    // For a file that is not there, the key is its full path in lower case.
    EXPECT_EQ (fileKey (tmp["Gone.WAV"]), tmp["Gone.WAV"].getFullPathName().toLowerCase());
}

/** A 16-bit PCM WAV header claiming `frames` frames, with `dataBytes` bytes of data after it. */
void writeWav (const juce::File& f, uint32_t frames, size_t dataBytes, int channels = 2)
{
    // The header's frame count and the data size are set separately, so a file can claim more
    // audio than it carries.
    const auto bytes = ::test::pcm16Wav (44100, (uint16_t) channels, frames, dataBytes);
    f.replaceWithData (bytes.getData(), bytes.getSize());
}

TEST (ProbeFile, SaysWhyAFileCannotBeConverted)
{
    TempFolder tmp;
    // 4410 frames × 2 channels × 2 bytes = 17640 bytes, a header that matches its data.
    writeWav (tmp["fine.wav"], 4410, 4410 * 4);
    writeWav (tmp["empty.wav"], 0, 0);
    // 441000 frames (10 s) are claimed, but 20000 bytes hold only 5000 stereo frames.
    writeWav (tmp["cut.wav"], 441000, 20000);
    // Here the data matches the header; only the channel count is expected to get it rejected.
    writeWav (tmp["crowd.wav"], 100, 100 * 300 * 2, 300); // 300 channels
    tmp["music.ape"].replaceWithText ("MAC not really");
    juce::MemoryBlock noise (20000);
    juce::Random random (7);
    // Seed 7 gives the same bytes on every run.
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    tmp["noise.mp3"].replaceWithData (noise.getData(), noise.getSize());
    tmp["words.xyz"].replaceWithText ("hello");

    struct Case
    {
        const char* name;
        const char* reason;
    } cases[] = {
        { "fine.wav", "" },
        { "gone.wav", "The file is not there any more." },
        { "empty.wav", "It holds no audio." },
        { "cut.wav", "It is shorter than its header says - it has been cut off or damaged." },
        { "crowd.wav", "The file's header doesn't make sense - it may be damaged." },
        { "music.ape", "APE files can't be read by Lorikeet." },
        { "noise.mp3", nullptr }, // whyUnreadable's own text for .mp3
        { "words.xyz", nullptr },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto facts = probeFile (tmp[k.name]);
        const juce::String expected = k.reason != nullptr ? juce::String (k.reason) : whyUnreadable (tmp[k.name]);
        EXPECT_EQ (facts.reason, expected);
        // ok must be true exactly when no reason is expected.
        EXPECT_EQ (facts.ok, expected.isEmpty());
    }
    const auto fine = probeFile (tmp["fine.wav"]);
    EXPECT_EQ (fine.formatName, "WAV");
    EXPECT_EQ (fine.bitsPerSample, 16);
    // 4410 frames at 44100 Hz is 0.1 s, which is why the length reads 00:00.
    EXPECT_EQ (fine.length, 4410);
    EXPECT_FALSE (fine.compressed);
    EXPECT_EQ (describe (fine), "WAV 16-bit, 44.1 kHz, stereo, 00:00");
}

TEST (BitRates, TheQualityListOfEachFormat)
{
    // juce::Array equality compares elements in order, so each list must also come back in this
    // ascending order.
    EXPECT_EQ (bitRatesFor (SaveOptions::mp3), (juce::Array<int> { 128, 192, 256, 320 }));
    EXPECT_EQ (bitRatesFor (SaveOptions::ogg), (juce::Array<int> { 96, 128, 160, 192, 256, 320 }));
    EXPECT_EQ (bitRatesFor (SaveOptions::aac), (juce::Array<int> { 96, 128, 160, 192 }));
    for (int format : { 0, 1, 2, 6, 7 })
        EXPECT_TRUE (bitRatesFor (format).isEmpty());
}

} // namespace
} // namespace lorikeet::batch
