// The tape file: round trips, the stored document, hostile archives, and
// failures that must leave the target alone.
#include <gtest/gtest.h>

#include "support/FileSizeLimit.h"
#include "support/Golden.h"
#include "support/OrdinaryUser.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/AudioWriter.h"
#include "formats/TapeFile.h"
#include "formats/ZipWriter.h"
#include "support/TestTakes.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{

using TempFolder = ::test::TempFolder;

/** A golden file of the tape document (tests/formats/golden). */
juce::File golden (const char* name)
{
    // LORIKEET_GOLDEN_FILES is a macro naming the folder, and the file is looked up in it by name.
    return juce::File (LORIKEET_GOLDEN_FILES).getChildFile (name);
}

/** The document a saved tape file holds; empty when it has none. */
juce::String savedDocument (const juce::File& file)
{
    // Relies on createStreamForEntry giving null for the index that getIndexOfFileName returns
    // when there is no tape.xml entry; the result is then an empty string.
    juce::ZipFile zip (file);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName ("tape.xml")));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String();
}

// Lengths and channel counts must match before any samples are compared. At the first different
// sample it reports the channel, the frame and both values once and returns, so a wholly different
// take gives one failure, not millions.
void expectSameContent (const Take& a, const Take& b)
{
    ASSERT_EQ (a.length(), b.length());
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    ASSERT_EQ (a.numChannels, b.numChannels);
    for (int c = 0; c < a.numChannels; ++c)
        for (int64_t i = 0; i < a.length(); ++i)
            if (a.sampleAt (c, i) != b.sampleAt (c, i))
            {
                ADD_FAILURE() << "channel " << c << " frame " << i << ": " << a.sampleAt (c, i) << " vs "
                              << b.sampleAt (c, i);
                return;
            }
}

/** Equal by value, takes by content; takes shared in one are shared in the other. */
void expectSameTape (const TapeState& a, const TapeState& b)
{
    // The rate, nextTrackId and master must match as values; the tracks are then compared one by
    // one in order.
    EXPECT_EQ (a.rate, b.rate);
    EXPECT_EQ (a.nextTrackId, b.nextTrackId);
    EXPECT_TRUE (a.master == b.master);
    ASSERT_EQ (a.tracks.size(), b.tracks.size());
    for (size_t i = 0; i < a.tracks.size(); ++i)
    {
        SCOPED_TRACE ("track " + std::to_string (i));
        const auto& x = a.tracks[i];
        const auto& y = b.tracks[i];
        EXPECT_EQ (x.id, y.id);
        EXPECT_EQ (x.name, y.name);
        EXPECT_EQ (x.takeName, y.takeName);
        EXPECT_EQ (x.offset, y.offset);
        EXPECT_TRUE (x.mix == y.mix);
        EXPECT_TRUE (x.edits == y.edits);
        // A take on one side only fails here, before any content is compared.
        ASSERT_EQ (x.take == nullptr, y.take == nullptr);
        if (x.take != nullptr)
            expectSameContent (*x.take, *y.take);
        // For each earlier track j, the two tapes must agree on whether track i holds j's take:
        // one take on two tracks must still be one take, and different takes must stay apart.
        for (size_t j = 0; j < i; ++j)
        {
            // Only tracks with a take are compared; two tracks without one both hold null and
            // would seem to share.
            if (x.take != nullptr)
            {
                EXPECT_EQ (x.take == a.tracks[j].take, y.take == b.tracks[j].take) << "sharing with track " << j;
            }
        }
    }
}

TapeState richTape()
{
    // 3 seconds and 123 frames at 48000 Hz in two channels, each a sine with its own step. The (f
    // % 7) * 1e-7 term adds at most 6e-7, which the exact comparison still sees.
    auto stereo = test::makeTake (
        48000 * 3 + 123, 48000.0, 2,
        [] (int c, int64_t f)
        { return (float) std::sin ((double) f * (c == 0 ? 0.01 : 0.023)) * 0.7f + (float) (f % 7) * 1.0e-7f; });
    // (f * 37) % 200 - 100 runs from -100 to 99, so samples lie between -0.78125 and 0.7734375.
    // This take is at 44100 Hz, not the tape's 48000.
    auto mono = test::makeTake (44100 + 77, 44100.0, 1,
                                [] (int, int64_t f) { return (float) ((f * 37) % 200 - 100) / 128.0f; });

    TapeState tape;
    for (int i = 0; i < 5; ++i)
        tape.addTrack();
    // The take names hold characters XML must escape and characters beyond ASCII. The stereo take
    // goes on tracks 0 and 3, so one take is shared, and one offset is negative.
    tape.putTake (0, stereo, "Take 2024-05-01 <morning> & \"more\"", -4800);
    tape.putTake (1, mono, "Ünïcödé 日本語 'quoted'", 96000);
    tape.putTake (3, stereo, "Take 1 again", 12345);
    tape.tracks.erase (tape.tracks.begin() + 2); // ids 1, 2, 4, 5; nextTrackId 6
    // A nextTrackId of 9 instead of 6, above every id, so a round trip must keep the stored value
    // and not work it out from the ids.
    tape.nextTrackId = 9;

    // Track a gets edits of every kind and every channel setting moved from its default.
    auto& a = tape.tracks[0];
    a.name = "Vocals <lead> & \"harmony\" 'x' \xc3\xa9t\xc3\xa9";
    a.edits.cut (1000, 5000);
    a.edits.reverse (20000, 40000);
    a.edits.addGain (100, 3000, -7.25f);
    a.edits.addGain (60000, 70000, 5.5f);
    a.edits.keepRange (200, 120000);
    a.edits.fadeIn = 4410;
    a.edits.fadeOut = 1234;
    a.edits.fadeInShape = fadeLinear;
    a.edits.fadeOutShape = fadeExponential;
    a.edits.gain = -3.1f;
    a.edits.normalise();
    a.mix.volume = -6.3f;
    a.mix.pan = -0.35f;
    a.mix.mute = true;
    a.mix.speed = 0.85f;
    a.mix.eq = { 3.5f, -2.25f, 2500.0f, 1.125f, true };
    a.mix.comp = { -18.5f, 4.0f, 3.3f, 220.0f, 1.5f };
    a.mix.reverb = { 0.3f, 0.8f, 5.5f, 45.0f, 0.4f, 180.0f, 8000.0f, 0.6f };

    auto& b = tape.tracks[1];
    b.mix.solo = true;
    b.mix.pan = 1.0f;
    b.mix.speed = 2.0f;
    b.edits.reverse (0, b.edits.totalLength());
    b.edits.fadeOutShape = fadeLogEqualPower;
    b.edits.fadeOut = 300;
    b.edits.normalise();

    auto& d = tape.tracks[3];
    d.name = "No take";
    // With its edits reset and no take, this track must still round-trip its negative offset.
    d.edits = TakeEdits();
    d.offset = -77;

    tape.master.volume = -1.7f;
    tape.master.tape = 0.45f;
    tape.master.eq = { -1.0f, 0.5f, 640.0f, 2.0f, false };
    tape.master.comp = { -10.0f, 2.5f, 20.0f, 400.0f, 0.75f };
    tape.rate = 48000.0;
    return tape;
}

// Sample f of channel c is (c + 1) * f / 2048, so every frame differs from the one before it.
std::shared_ptr<Take> makeSmallTake (int64_t frames = 1000, int channels = 2)
{
    return test::makeTake (frames, 48000.0, channels,
                           [] (int c, int64_t f) { return (float) (c + 1) * (float) f / 2048.0f; });
}

juce::MemoryBlock wavBytes (const Take& take)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream mo (block, false);
        EXPECT_EQ (writeTakeWav (take, mo, nullptr), "");
    }
    return block;
}

struct Entry
{
    juce::String name;
    juce::MemoryBlock data;
    int level = 0;
};

/** A zip made entry by entry, to build archives the program would never write. */
void writeZip (const juce::File& file, const std::vector<Entry>& entries)
{
    // The file is deleted first so the stream does not append to an old file, and an ASSERT below
    // ends only this helper.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ZipWriter zip (out);
    for (auto& e : entries)
        ASSERT_TRUE (zip.addEntry (e.name, e.data.getData(), e.data.getSize(), e.level, juce::Time::getCurrentTime()));
    ASSERT_TRUE (zip.finish());
}

// The text as UTF-8 without a terminating zero, deflated at level 9.
Entry textEntry (const juce::String& name, const juce::String& text)
{
    Entry e;
    e.name = name;
    e.data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    e.level = 9;
    return e;
}

/** python3's zipfile: checks every CRC and lists name, method and size. */
juce::String pythonZipListing (const juce::File& file)
{
    // Returns the text "no python" when /usr/bin/python3 is missing, and the caller turns that
    // into a skip.
    if (! juce::File ("/usr/bin/python3").existsAsFile())
        return "no python";
    const auto out = file.getSiblingFile ("listing.txt");
    const juce::String script = "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "bad = z.testzip()\n"
                                "print('bad' if bad else 'ok')\n"
                                "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size)\n";
    const auto scriptFile = file.getSiblingFile ("list.py");
    scriptFile.replaceWithText (script);
    // Paths are put in single quotes for the shell, and the script's errors go to the listing as
    // well, so a failed read shows up as its error text. The first line is "ok" or "bad", followed
    // by one line per entry with its name, method and unpacked size.
    const auto command = "/usr/bin/python3 '" + scriptFile.getFullPathName() + "' '" + file.getFullPathName() + "' > '"
                         + out.getFullPathName() + "' 2>&1";
    std::system (command.toRawUTF8());
    return out.loadFileAsString();
}

//==============================================================================
TEST (TapeFile, RichTapeRoundTripsExactly)
{
    TempFolder tmp;
    const auto tape = richTape();
    const auto file = tmp["rich.lorikeet"];
    std::vector<double> reported;
    // Every progress value is recorded, and the save is never refused.
    ASSERT_EQ (TapeFile::save (tape, file,
                               [&] (double p)
                               {
                                   reported.push_back (p);
                                   return true;
                               }),
               "");
    ASSERT_FALSE (reported.empty());
    // Progress must end at exactly 1.0 and never go back, and no "-part" work file may be left
    // beside the tape.
    EXPECT_EQ (reported.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));
    EXPECT_FALSE (tmp["rich.lorikeet-part"].exists());

    TapeState opened;
    ASSERT_EQ (TapeFile::open (file, opened, nullptr), "");
    expectSameTape (tape, opened);
    EXPECT_EQ (opened.tracks[0].take, opened.tracks[2].take); // one take again

    // and the copy saves to the same archive content
    const auto again = tmp["again.lorikeet"];
    // Saving the opened copy and opening that again must still match the first tape, so nothing
    // drifts on a second round trip.
    ASSERT_EQ (TapeFile::save (opened, again, nullptr), "");
    TapeState twice;
    ASSERT_EQ (TapeFile::open (again, twice, nullptr), "");
    expectSameTape (tape, twice);
}

TEST (TapeFile, ArchiveLayoutIsCheckedByAnIndependentReader)
{
    TempFolder tmp;
    const auto file = tmp["layout.lorikeet"];
    ASSERT_EQ (TapeFile::save (richTape(), file, nullptr), "");
    const auto listing = pythonZipListing (file);
    if (listing == "no python")
        GTEST_SKIP() << "python3 is not installed";
    juce::StringArray lines;
    lines.addLines (listing.trim());
    // One "ok" line and three entries: the shared stereo take once, the mono take, and the
    // document. The track without a take adds no entry.
    ASSERT_EQ (lines.size(), 4) << listing;
    EXPECT_EQ (lines[0], "ok"); // every CRC matches
    // audio in track order, stored (method 0), named after the first track holding it; the document deflated, last
    const int64_t stereoBytes = (48000 * 3 + 123) * 2 * 4;
    // The samples alone are 144123 frames × 2 channels × 4 bytes = 1152984 bytes and 44177 × 4 =
    // 176708 bytes. Each entry's size, the last field of its line, may exceed that only by its WAV
    // header, which must be under 1024 bytes.
    const int64_t monoBytes = (44100 + 77) * 4;
    EXPECT_TRUE (lines[1].startsWith ("audio/1.wav 0 ")) << lines[1];
    EXPECT_GT (lines[1].fromLastOccurrenceOf (" ", false, false).getLargeIntValue(), stereoBytes);
    EXPECT_LT (lines[1].fromLastOccurrenceOf (" ", false, false).getLargeIntValue(), stereoBytes + 1024);
    EXPECT_TRUE (lines[2].startsWith ("audio/2.wav 0 ")) << lines[2];
    EXPECT_LT (lines[2].fromLastOccurrenceOf (" ", false, false).getLargeIntValue(), monoBytes + 1024);
    EXPECT_TRUE (lines[3].startsWith ("tape.xml 8 ")) << lines[3];

    // the audio is 32-bit float at the take's own rate and channel count
    juce::ZipFile zip (file);
    juce::WavAudioFormat wav;
    for (auto [name, rate, channels] :
         { std::tuple<const char*, double, int> { "audio/1.wav", 48000.0, 2 }, { "audio/2.wav", 44100.0, 1 } })
    {
        // true tells JUCE's reader to delete the stream if it cannot open it; otherwise the reader
        // owns the stream.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (zip.createStreamForEntry (zip.getIndexOfFileName (name)), true));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ ((int) reader->numChannels, channels);
    }
}

TEST (TapeFile, DocumentHasTheStoredNamesInOrder)
{
    TapeState tape;
    tape.addTrack();
    tape.addTrack();
    tape.putTake (0, makeSmallTake (10), "Take <1>", -5);
    tape.tracks[0].name = "A & B";
    tape.tracks[0].edits.reverse (2, 6);
    tape.tracks[0].edits.addGain (1, 3, -2.5f);
    tape.tracks[0].mix.pan = 0.25f;
    tape.master.volume = -0.5f;

    // The document is built directly, naming each track's audio after its id, and compared as
    // text.
    const auto text =
        writeTapeDocument (tape, [] (const Track& t) { return "audio/" + juce::String (t.id) + ".wav"; }).toXmlString();
    // the framework's default XML text format: CR LF line ends, long tags wrapped
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<LorikeetTape version=\"1\" rate=\"48000.0\" nextTrackId=\"3\">\r\n"
        "  <Master volume=\"-0.5\" tape=\"0.0\">\r\n"
        "    <Eq low=\"0.0\" mid=\"0.0\" midHz=\"1000.0\" high=\"0.0\" lowCut=\"0\"/>\r\n"
        "    <Comp threshold=\"0.0\" ratio=\"3.0\" attack=\"10.0\" release=\"150.0\" makeup=\"0.0\"/>\r\n"
        "  </Master>\r\n"
        "  <Track id=\"1\" name=\"A &amp; B\" takeName=\"Take &lt;1&gt;\" offset=\"-5\"\r\n"
        "         audio=\"audio/1.wav\">\r\n"
        "    <Mix volume=\"0.0\" pan=\"0.25\" mute=\"0\" solo=\"0\" speed=\"1.0\">\r\n"
        "      <Reverb mix=\"0.0\" size=\"0.699999988079071\" decay=\"3.5\" preDelay=\"30.0\"\r\n"
        "              damping=\"0.5\" lowCut=\"150.0\" highCut=\"9000.0\" width=\"1.0\"/>\r\n"
        "      <Eq low=\"0.0\" mid=\"0.0\" midHz=\"1000.0\" high=\"0.0\" lowCut=\"0\"/>\r\n"
        "      <Comp threshold=\"0.0\" ratio=\"3.0\" attack=\"10.0\" release=\"150.0\" makeup=\"0.0\"/>\r\n"
        "    </Mix>\r\n"
        "    <Edit trimIn=\"0\" trimOut=\"10\" fadeIn=\"0\" fadeOut=\"0\" fadeInShape=\"1\"\r\n"
        "          fadeOutShape=\"1\" gain=\"0.0\">\r\n"
        "      <Segment start=\"0\" end=\"2\" reversed=\"0\"/>\r\n"
        "      <Segment start=\"2\" end=\"6\" reversed=\"1\"/>\r\n"
        "      <Segment start=\"6\" end=\"10\" reversed=\"0\"/>\r\n"
        "      <Gain from=\"1\" to=\"3\" db=\"-2.5\"/>\r\n"
        "    </Edit>\r\n"
        "  </Track>\r\n"
        "  <Track id=\"2\" name=\"Track 2\" takeName=\"\" offset=\"0\">\r\n"
        "    <Mix volume=\"0.0\" pan=\"0.0\" mute=\"0\" solo=\"0\" speed=\"1.0\">\r\n"
        "      <Reverb mix=\"0.0\" size=\"0.699999988079071\" decay=\"3.5\" preDelay=\"30.0\"\r\n"
        "              damping=\"0.5\" lowCut=\"150.0\" highCut=\"9000.0\" width=\"1.0\"/>\r\n"
        "      <Eq low=\"0.0\" mid=\"0.0\" midHz=\"1000.0\" high=\"0.0\" lowCut=\"0\"/>\r\n"
        "      <Comp threshold=\"0.0\" ratio=\"3.0\" attack=\"10.0\" release=\"150.0\" makeup=\"0.0\"/>\r\n"
        "    </Mix>\r\n"
        "    <Edit trimIn=\"0\" trimOut=\"0\" fadeIn=\"0\" fadeOut=\"0\" fadeInShape=\"1\"\r\n"
        "          fadeOutShape=\"1\" gain=\"0.0\"/>\r\n"
        "  </Track>\r\n"
        "</LorikeetTape>\r\n";
    // nextTrackId is 3 after two tracks. reverse (2, 6) on the 10-frame take leaves three
    // segments: 0..2, then 2..6 reversed, then 6..10. The second track has no take, so it has no
    // audio attribute, an empty takeName and an empty edit list. 0.699999988079071 is the float
    // 0.7 written as a double.
    EXPECT_EQ (text, expected);

    // the saved archive holds exactly this document, kept as a golden file too
    TempFolder tmp;
    // The saved archive's tape.xml must equal this text byte for byte, and the golden file keeps
    // it.
    ASSERT_EQ (TapeFile::save (tape, tmp["g.lorikeet"], nullptr), "");
    juce::ZipFile zip (tmp["g.lorikeet"]);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName ("tape.xml")));
    ASSERT_NE (in, nullptr);
    const auto saved = in->readEntireStreamAsString();
    EXPECT_EQ (saved, expected);
    EXPECT_TRUE (::test::matchesGolden (golden ("tape.xml"), saved));
}

TEST (TapeFile, RichDocumentMatchesItsGoldenFile)
{
    // Every kind of value the document holds: names that need escaping and
    // characters beyond ASCII, an edit list with cuts, reversals, gains and
    // fades, every channel processor, a shared take, a track without a take and
    // the master. The document has no times or paths, so nothing in it is left
    // out of the comparison.
    TempFolder tmp;
    ASSERT_EQ (TapeFile::save (richTape(), tmp["rich.lorikeet"], nullptr), "");
    const auto saved = savedDocument (tmp["rich.lorikeet"]);
    // A saved text that starts with the XML declaration shows tape.xml was found, since
    // savedDocument gives an empty string without it.
    ASSERT_TRUE (saved.startsWith ("<?xml")) << saved;
    EXPECT_TRUE (::test::matchesGolden (golden ("rich-tape.xml"), saved));
}

TEST (TapeFile, SharedTakeIsOneEntryAndTrackWithoutTakeHasNoAudio)
{
    TempFolder tmp;
    TapeState tape;
    for (int i = 0; i < 3; ++i)
        tape.addTrack();
    auto take = makeSmallTake();
    tape.putTake (0, take, "shared", 0);
    tape.putTake (2, take, "shared", 0);
    tape.tracks[1].edits.segments = { { 5, 9, true } }; // stored as it is: no take to fit it to
    tape.tracks[1].edits.trimOut = 4;
    const auto file = tmp["shared.lorikeet"];
    ASSERT_EQ (TapeFile::save (tape, file, nullptr), "");

    juce::ZipFile zip (file);
    // Two entries: one WAV for the take on tracks 0 and 2, then the document at index 1.
    ASSERT_EQ (zip.getNumEntries(), 2);
    EXPECT_EQ (zip.getEntry (0)->filename, "audio/1.wav");
    const auto doc = juce::ValueTree::fromXml (zip.createStreamForEntry (1)->readEntireStreamAsString());
    EXPECT_EQ (tapeAudioNameOf (doc, 0), "audio/1.wav");
    // The document's children are Master and then the tracks, so child 2 is the second track, the
    // one without a take, and it has no audio attribute.
    EXPECT_FALSE (doc.getChild (2).hasProperty ("audio"));
    EXPECT_EQ (tapeAudioNameOf (doc, 2), "audio/1.wav");

    TapeState opened;
    ASSERT_EQ (TapeFile::open (file, opened, nullptr), "");
    // Opening gives tracks 0 and 2 one take again, and the middle track none.
    EXPECT_EQ (opened.tracks[0].take, opened.tracks[2].take);
    EXPECT_EQ (opened.tracks[1].take, nullptr);
    // Its stored edit list comes back as it was, since there is no take to fit it to.
    EXPECT_TRUE (opened.tracks[1].edits == tape.tracks[1].edits);
}

//==============================================================================
// Values read from a document: defaults, clamps and ids

TapeState readDoc (const juce::String& xml)
{
    // Parses the text and reads it straight into a tape state, with no archive. A parse failure or
    // a refused document is a test failure here.
    TapeState t;
    auto parsed = juce::parseXML (xml);
    EXPECT_NE (parsed, nullptr);
    EXPECT_TRUE (readTapeDocument (juce::ValueTree::fromXml (*parsed), t));
    return t;
}

TEST (TapeFile, MissingElementsAndAttributesTakeTheirDefaults)
{
    // Track id 3 leads to nextTrackId 4, one past the largest id, when the root gives no
    // nextTrackId.
    const auto t = readDoc ("<LorikeetTape><Track id=\"3\"/></LorikeetTape>");
    EXPECT_EQ (t.rate, 48000.0);
    EXPECT_EQ (t.nextTrackId, 4);
    EXPECT_TRUE (t.master == MasterMix());
    ASSERT_EQ (t.tracks.size(), 1u);
    EXPECT_TRUE (t.tracks[0].mix == TrackMix());
    EXPECT_TRUE (t.tracks[0].edits == TakeEdits());
    EXPECT_EQ (t.tracks[0].name, "");
}

TEST (TapeFile, EveryValueIsClampedIntoItsRange)
{
    // Each case puts its XML inside one Track, reads the document and checks that track.
    struct Case
    {
        const char* what;
        juce::String xml; // inside a Track
        std::function<void (const Track&)> check;
    };
    const std::vector<Case> cases = {
        { "NaN gains read as the default",
          "<Mix volume=\"nan\"/><Edit gain=\"NaN\"><Gain from=\"0\" to=\"5\" db=\"nan\"/></Edit>",
          [] (const Track& t)
          {
              // A NaN in any gain, including a gain range's db, reads as 0.
              EXPECT_EQ (t.mix.volume, 0.0f);
              EXPECT_EQ (t.edits.gain, 0.0f);
              ASSERT_EQ (t.edits.gains.size(), 1u);
              EXPECT_EQ (t.edits.gains[0].db, 0.0f);
          } },
        { "infinities read as the default", "<Mix pan=\"inf\" speed=\"-inf\"><Reverb mix=\"1e999\"/></Mix>",
          [] (const Track& t)
          {
              // Infinite values read as defaults too: pan 0, speed 1 and reverb mix 0. Finite
              // values out of range are clamped instead, as the next case shows.
              EXPECT_EQ (t.mix.pan, 0.0f);
              EXPECT_EQ (t.mix.speed, 1.0f);
              EXPECT_EQ (t.mix.reverb.mix, 0.0f);
          } },
        { "out-of-range mix values",
          "<Mix volume=\"99\" pan=\"-5\" speed=\"7\"><Eq low=\"40\" midHz=\"5\" high=\"-40\"/><Comp threshold=\"6\" "
          "ratio=\"0\" attack=\"1e9\" release=\"1\" makeup=\"500\"/><Reverb size=\"2\" decay=\"0\" preDelay=\"-3\" "
          "damping=\"9\" lowCut=\"1\" highCut=\"1e6\" width=\"-1\"/></Mix>",
          [] (const Track& t)
          {
              // Each value is held at the nearer end of its range: volume 12, pan -1 and speed 2.
              // The EQ's low and high gains stay within ±12 and midHz at 200 or more. The
              // compressor's threshold is at most 0, its ratio at least 1.5, attack at most 100,
              // release at least 20 and makeup at most 24. The reverb's values stay within 0..1 or
              // their own limits.
              EXPECT_EQ (t.mix.volume, 12.0f);
              EXPECT_EQ (t.mix.pan, -1.0f);
              EXPECT_EQ (t.mix.speed, 2.0f);
              EXPECT_EQ (t.mix.eq.low, 12.0f);
              EXPECT_EQ (t.mix.eq.midHz, 200.0f);
              EXPECT_EQ (t.mix.eq.high, -12.0f);
              EXPECT_EQ (t.mix.comp.threshold, 0.0f);
              EXPECT_EQ (t.mix.comp.ratio, 1.5f);
              EXPECT_EQ (t.mix.comp.attack, 100.0f);
              EXPECT_EQ (t.mix.comp.release, 20.0f);
              EXPECT_EQ (t.mix.comp.makeup, 24.0f);
              EXPECT_EQ (t.mix.reverb.size, 1.0f);
              EXPECT_EQ (t.mix.reverb.decay, 0.1f);
              EXPECT_EQ (t.mix.reverb.preDelay, 0.0f);
              EXPECT_EQ (t.mix.reverb.damping, 1.0f);
              EXPECT_EQ (t.mix.reverb.lowCut, 20.0f);
              EXPECT_EQ (t.mix.reverb.highCut, 20000.0f);
              EXPECT_EQ (t.mix.reverb.width, 0.0f);
          } },
        { "fade shapes outside 0..3", "<Edit fadeInShape=\"7\" fadeOutShape=\"-2\"/>",
          [] (const Track& t)
          {
              // Shapes are held to 0..3: 7 becomes 3 and -2 becomes 0.
              EXPECT_EQ (t.edits.fadeInShape, 3);
              EXPECT_EQ (t.edits.fadeOutShape, 0);
          } },
        { "gains outside -60..+24", "<Edit gain=\"100\"><Gain from=\"0\" to=\"9\" db=\"-1000\"/></Edit>",
          [] (const Track& t)
          {
              EXPECT_EQ (t.edits.gain, 24.0f);
              EXPECT_EQ (t.edits.gains[0].db, -60.0f);
          } },
        { "negative lengths",
          "<Edit trimIn=\"-10\" trimOut=\"-5\" fadeIn=\"-1\"><Segment start=\"-100\" end=\"-50\"/></Edit>",
          [] (const Track& t)
          {
              // Negative trims, fades and segment bounds all become 0.
              EXPECT_EQ (t.edits.trimIn, 0);
              EXPECT_EQ (t.edits.trimOut, 0);
              EXPECT_EQ (t.edits.fadeIn, 0);
              EXPECT_EQ (t.edits.segments[0].start, 0);
              EXPECT_EQ (t.edits.segments[0].end, 0);
          } },
        { "absurd frame counts",
          "<Edit trimOut=\"99999999999999999999999\"><Segment start=\"0\" end=\"1e300\"/></Edit>",
          [] (const Track& t)
          {
              // Frame counts too large for 64 bits, or written as 1e300, end up no larger than
              // 2^50.
              EXPECT_LE (t.edits.trimOut, int64_t (1) << 50);
              EXPECT_LE (t.edits.segments[0].end, int64_t (1) << 50);
          } },
        { "garbage numbers", "<Mix volume=\"loud\" mute=\"maybe\" solo=\"true\"/>",
          [] (const Track& t)
          {
              // An unreadable number reads as the default; the booleans accept "true" but not
              // "maybe".
              EXPECT_EQ (t.mix.volume, 0.0f);
              EXPECT_FALSE (t.mix.mute);
              EXPECT_TRUE (t.mix.solo);
          } },
        { "only Segment and Gain are read inside Edit",
          "<Edit><Other/><Segment start=\"1\" end=\"2\"/><Gain from=\"0\" to=\"1\" db=\"3\"/></Edit>",
          [] (const Track& t)
          {
              // The unknown Other element is passed over, while the Segment and Gain beside it are
              // kept.
              EXPECT_EQ (t.edits.segments.size(), 1u);
              EXPECT_EQ (t.edits.gains.size(), 1u);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto t = readDoc ("<LorikeetTape><Track id=\"1\">" + c.xml + "</Track></LorikeetTape>");
        ASSERT_EQ (t.tracks.size(), 1u);
        c.check (t.tracks[0]);
    }

    const auto master = readDoc ("<LorikeetTape rate=\"nan\" nextTrackId=\"99999999999\"><Master volume=\"-1e9\" "
                                 "tape=\"3\"><Eq mid=\"nan\"/></Master></LorikeetTape>");
    // A NaN rate becomes the 48000 default, and an 11-digit nextTrackId is held between 1 and
    // 1000000. The master's volume and tape are clamped like a track's values.
    EXPECT_EQ (master.rate, 48000.0);
    EXPECT_LE (master.nextTrackId, 1000000);
    EXPECT_GE (master.nextTrackId, 1);
    EXPECT_EQ (master.master.volume, -60.0f);
    EXPECT_EQ (master.master.tape, 1.0f);
    EXPECT_EQ (master.master.eq.mid, 0.0f);
}

TEST (TapeFile, TrackIdsAreUniqueAndPositive)
{
    // Ids that are repeated, missing, negative, zero or too large are replaced; ids that are fine
    // stay as written.
    const auto t = readDoc ("<LorikeetTape nextTrackId=\"5\">"
                            "<Track id=\"2\" name=\"a\"/><Track id=\"2\" name=\"b\"/><Track name=\"c\"/>"
                            "<Track id=\"-3\" name=\"d\"/><Track id=\"0\" name=\"e\"/><Track id=\"7\" name=\"f\"/>"
                            "<Track id=\"99999999999\" name=\"g\"/></LorikeetTape>");
    ASSERT_EQ (t.tracks.size(), 7u);
    std::set<int> ids;
    for (auto& tr : t.tracks)
    {
        // Every id is positive, used once, and below nextTrackId.
        EXPECT_GT (tr.id, 0);
        EXPECT_TRUE (ids.insert (tr.id).second) << tr.id;
        EXPECT_LT (tr.id, t.nextTrackId);
    }
    EXPECT_EQ (t.tracks[0].id, 2);
    EXPECT_EQ (t.tracks[5].id, 7);
    EXPECT_GT (t.tracks[1].id, 7); // fresh ids come after everything used
}

TEST (TapeFile, AtMostSixteenTracksAreRead)
{
    juce::String xml = "<LorikeetTape>";
    for (int i = 1; i <= 40; ++i)
        xml << "<Track id=\"" << i << "\"/>";
    const auto t = readDoc (xml + "</LorikeetTape>");
    ASSERT_EQ (t.tracks.size(), 16u);
    // Reading keeps the first 16 tracks in document order, so the last one kept has id 16.
    EXPECT_EQ (t.tracks.back().id, 16);
}

//==============================================================================
// Archives the program would never write

struct BadCase
{
    const char* what;
    std::function<void (const juce::File&)> make;
    juce::String message; // empty: opens
    // check runs only when the open succeeds.
    std::function<void (const TapeState&)> check = nullptr;
};

std::vector<BadCase> badCases()
{
    // One track named Drums with the given audio name and any extra child elements.
    auto tapeXml = [] (const juce::String& audio, const juce::String& extra = {}) {
        return "<LorikeetTape><Track id=\"1\" name=\"Drums\" audio=\"" + audio + "\">" + extra
               + "</Track></LorikeetTape>";
    };
    // Writes the WAV, stored, under the given entry name, followed by the document.
    auto withAudio = [] (const juce::String& xml, const juce::String& entryName, juce::MemoryBlock wav)
    {
        return [=] (const juce::File& f)
        {
            Entry audio { entryName, wav, 0 };
            writeZip (f, { audio, textEntry ("tape.xml", xml) });
        };
    };
    const auto smallWav = wavBytes (*makeSmallTake (1000));

    // a WAV header that claims far more frames than it holds
    auto truncated = smallWav;
    // 1000 stereo float frames take 8000 bytes. Cutting 900 × 8 = 7200 bytes leaves the header and
    // 100 frames, while the header still claims 1000.
    truncated.setSize (smallWav.getSize() - 900 * 8);
    auto lying = smallWav;
    {
        // the data chunk's size field says 0xFFFFFFF0 bytes
        auto* d = static_cast<char*> (lying.getData());
        // Scans from 12, past the RIFF header, and stops at the first "data". The bytes after it
        // are left alone, so all 1000 frames are still there.
        for (size_t i = 12; i + 8 <= lying.getSize(); ++i)
            if (std::memcmp (d + i, "data", 4) == 0)
            {
                const uint32_t huge = 0xFFFFFFF0u;
                std::memcpy (d + i + 4, &huge, 4);
                break;
            }
    }
    juce::MemoryBlock hugeChunk;
    {
        // A RIFF and WAVE header whose first chunk, "smpl", claims 0xFFFFFF00 bytes and holds 64
        // zeros. There is no format chunk and no data chunk.
        juce::MemoryOutputStream mo (hugeChunk, false);
        mo.write ("RIFF", 4);
        mo.writeInt (1000);
        mo.write ("WAVE", 4);
        mo.write ("smpl", 4);
        mo.writeInt ((int) 0xFFFFFF00u);
        mo.writeRepeatedByte (0, 64);
    }
    juce::MemoryBlock zeroRate = smallWav;
    {
        auto* d = static_cast<char*> (zeroRate.getData());
        for (size_t i = 12; i + 16 <= zeroRate.getSize(); ++i)
            if (std::memcmp (d + i, "fmt ", 4) == 0)
            {
                std::memset (d + i + 12, 0, 4); // sample rate
                break;
            }
    }
    juce::String deep = "<LorikeetTape>";
    // 5000 nested Track start tags, none of them ever closed.
    for (int i = 0; i < 5000; ++i)
        deep << "<Track>";

    // the same WAV with 32767 channels in its header (about 8 GB per block if believed)
    juce::MemoryBlock manyChannels = smallWav;
    {
        auto* d = static_cast<char*> (manyChannels.getData());
        // In the WAV layout, the channel count sits 10 bytes after the "fmt " id, behind the chunk
        // size and the format tag.
        for (size_t i = 12; i + 12 <= manyChannels.getSize(); ++i)
            if (std::memcmp (d + i, "fmt ", 4) == 0)
            {
                const uint16_t channels = 32767;
                std::memcpy (d + i + 10, &channels, 2);
                break;
            }
    }
    // six channels: only the first two are read
    juce::MemoryBlock sixChannels;
    {
        // The writer takes the stream, and the scope destroys the writer so the WAV is finished
        // before sixChannels is used. Channel ch at frame i holds (ch + 1) * 0.1 + i * 1e-4.
        auto* out = new juce::MemoryOutputStream (sixChannels, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out, 48000.0, 6, 32, {}, 0));
        juce::AudioBuffer<float> b (6, 500);
        for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 500; ++i)
                b.setSample (ch, i, (float) (ch + 1) * 0.1f + (float) i * 1.0e-4f);
        writer->writeFromAudioSampleBuffer (b, 0, 500);
    }
    // an audio entry marked as a symbolic link in the archive's directory
    const auto asLink = [=] (const juce::File& f)
    {
        writeZip (f, { Entry { "audio/1.wav", smallWav, 0 }, textEntry ("tape.xml", tapeXml ("audio/1.wav")) });
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        auto* d = static_cast<uint8_t*> (bytes.getData());
        // Every directory record of audio/1.wav gets linkAttributes in its external attributes at
        // offset 38. In archives made on Unix, the upper 16 bits of that field hold the file mode.
        for (size_t i = 0; i + 46 <= bytes.getSize(); ++i)
            if (std::memcmp (d + i, "PK\x01\x02", 4) == 0 && std::memcmp (d + i + 46, "audio/1.wav", 11) == 0)
            {
                const uint32_t linkAttributes = 0120777u << 16;
                std::memcpy (d + i + 38, &linkAttributes, 4);
            }
        f.replaceWithData (bytes.getData(), bytes.getSize());
    };

    const auto missing = juce::String ("The audio of Drums is missing from the tape.");
    const auto unreadableAudio = juce::String ("The audio of Drums could not be read.");
    // Files that are not a zip, or that have no entry named exactly tape.xml, are not tapes, and a
    // bad tape.xml cannot be read. Audio names that leave audio/, change case or add a letter
    // count as missing, and a damaged WAV is unreadable. Other damage is clamped into a tape that
    // opens.
    return {
        { "not a zip", [] (const juce::File& f) { f.replaceWithText ("hello, not a zip"); },
          "t.lorikeet is not a Lorikeet tape." },
        { "an empty file", [] (const juce::File& f) { f.create(); }, "t.lorikeet is not a Lorikeet tape." },
        { "a zip without tape.xml",
          [] (const juce::File& f) { writeZip (f, { textEntry ("other.xml", "<LorikeetTape/>") }); },
          "t.lorikeet is not a Lorikeet tape." },
        { "tape.xml in another case",
          [] (const juce::File& f) { writeZip (f, { textEntry ("TAPE.XML", "<LorikeetTape/>") }); },
          "t.lorikeet is not a Lorikeet tape." },
        { "another root", [] (const juce::File& f) { writeZip (f, { textEntry ("tape.xml", "<Tape/>") }); },
          "t.lorikeet could not be read." },
        { "corrupt XML", [] (const juce::File& f) { writeZip (f, { textEntry ("tape.xml", "<LorikeetTape><Track") }); },
          "t.lorikeet could not be read." },
        { "binary junk as tape.xml",
          [] (const juce::File& f)
          {
              // WAV bytes stored under the document's name.
              Entry e { "tape.xml", wavBytes (*makeSmallTake (50)), 0 };
              writeZip (f, { e });
          },
          "t.lorikeet could not be read." },
        { "a deeply nested document", [deep] (const juce::File& f) { writeZip (f, { textEntry ("tape.xml", deep) }); },
          "t.lorikeet could not be read." },
        { "entity declarations",
          [] (const juce::File& f)
          { writeZip (f, { textEntry ("tape.xml", "<!DOCTYPE a [<!ENTITY x \"xx\">]><LorikeetTape/>") }); },
          "t.lorikeet could not be read." },
        { "a processing instruction inside the document",
          [] (const juce::File& f)
          { writeZip (f, { textEntry ("tape.xml", "<LorikeetTape><?pi?>text</LorikeetTape>") }); },
          "t.lorikeet could not be read." },
        { "a rate of zero",
          [] (const juce::File& f) { writeZip (f, { textEntry ("tape.xml", "<LorikeetTape rate=\"0\"/>") }); },
          "t.lorikeet could not be read." },
        { "a negative rate",
          [] (const juce::File& f) { writeZip (f, { textEntry ("tape.xml", "<LorikeetTape rate=\"-44100\"/>") }); },
          "t.lorikeet could not be read." },
        { "a speed of zero",
          [] (const juce::File& f)
          {
              // Zero and negative speeds are refused. When values are read alone, though, an
              // infinite speed reads as the default and 7 is clamped to 2.
              writeZip (f, { textEntry ("tape.xml",
                                        "<LorikeetTape><Track id=\"1\"><Mix speed=\"0\"/></Track></LorikeetTape>") });
          },
          "t.lorikeet could not be read." },
        { "a negative speed",
          [] (const juce::File& f)
          {
              writeZip (f,
                        { textEntry ("tape.xml",
                                     "<LorikeetTape><Track id=\"1\"><Mix speed=\"-1.5\"/></Track></LorikeetTape>") });
          },
          "t.lorikeet could not be read." },
        { "audio marked as a link", asLink, missing },
        { "a WAV claiming 32767 channels", withAudio (tapeXml ("audio/1.wav"), "audio/1.wav", manyChannels),
          unreadableAudio },
        { "a six-channel WAV", withAudio (tapeXml ("audio/1.wav"), "audio/1.wav", sixChannels), "",
          [] (const TapeState& t)
          {
              // Only the first two of the six channels are kept; at frame 499 they hold 0.1 +
              // 0.0499 and 0.2 + 0.0499.
              ASSERT_NE (t.tracks[0].take, nullptr);
              const auto& take = *t.tracks[0].take;
              EXPECT_EQ (take.numChannels, 2);
              EXPECT_EQ (take.length(), 500);
              EXPECT_FLOAT_EQ (take.sampleAt (0, 499), 0.1f + 499.0e-4f);
              EXPECT_FLOAT_EQ (take.sampleAt (1, 499), 0.2f + 499.0e-4f);
          } },
        { "a missing audio entry",
          [=] (const juce::File& f) { writeZip (f, { textEntry ("tape.xml", tapeXml ("audio/1.wav")) }); }, missing },
        { "audio ../x.wav", withAudio (tapeXml ("../x.wav"), "../x.wav", smallWav), missing },
        { "audio /etc/x.wav", withAudio (tapeXml ("/etc/x.wav"), "/etc/x.wav", smallWav), missing },
        { "audio audio/../../x.wav", withAudio (tapeXml ("audio/../../x.wav"), "audio/../../x.wav", smallWav),
          missing },
        { "audio in another case", withAudio (tapeXml ("audio/1.WAV"), "audio/1.WAV", smallWav), missing },
        { "audio with a letter", withAudio (tapeXml ("audio/1a.wav"), "audio/1a.wav", smallWav), missing },
        { "audio that is not a WAV",
          withAudio (tapeXml ("audio/1.wav"), "audio/1.wav", textEntry ("x", "not audio at all").data),
          unreadableAudio },
        { "a WAV with a rate of zero", withAudio (tapeXml ("audio/1.wav"), "audio/1.wav", zeroRate), unreadableAudio },
        { "a WAV chunk claiming 4 GB", withAudio (tapeXml ("audio/1.wav"), "audio/1.wav", hugeChunk), unreadableAudio },
        { "a WAV cut short",
          withAudio (tapeXml ("audio/1.wav", "<Edit trimOut=\"1000\"><Segment start=\"0\" end=\"1000\"/></Edit>"),
                     "audio/1.wav", truncated),
          "",
          [] (const TapeState& t)
          {
              ASSERT_NE (t.tracks[0].take, nullptr);
              // The take is as long as the frames actually there, 100, and the edit list that
              // claims 1000 frames is fitted to it.
              EXPECT_EQ (t.tracks[0].take->length(), 100);
              EXPECT_EQ (t.tracks[0].edits.trimOut, 100); // the edit list fits the take
              EXPECT_EQ (t.tracks[0].edits.segments[0].end, 100);
          } },
        { "a WAV claiming 10^9 frames", withAudio (tapeXml ("audio/1.wav"), "audio/1.wav", lying), "",
          [] (const TapeState& t)
          {
              ASSERT_NE (t.tracks[0].take, nullptr);
              // The length comes from the 1000 frames held, not from the size field.
              EXPECT_EQ (t.tracks[0].take->length(), 1000);
          } },
        { "segments beyond the take and 1e12 frames",
          withAudio (tapeXml ("audio/1.wav",
                              "<Edit trimIn=\"-4\" trimOut=\"1000000000000\" fadeIn=\"1000000000000\"><Segment "
                              "start=\"500\" end=\"1000000000000\"/></Edit>"),
                     "audio/1.wav", smallWav),
          "",
          [] (const TapeState& t)
          {
              // The segment from 500 is cut at the take's 1000 frames, leaving 500 frames in all,
              // so trimOut falls to 500 and the fade to at most that. A negative trimIn does not
              // stop the open.
              const auto& e = t.tracks[0].edits;
              ASSERT_EQ (e.segments.size(), 1u);
              EXPECT_EQ (e.segments[0].end, 1000);
              EXPECT_EQ (e.trimOut, 500);
              EXPECT_LE (e.fadeIn, 500);
          } },
        { "duplicate ids keep both takes",
          [=] (const juce::File& f)
          {
              // Both tracks claim id 1 but name different entries; the second is given a new id
              // and keeps its own 300-frame mono take.
              Entry a { "audio/1.wav", smallWav, 0 };
              Entry b { "audio/2.wav", wavBytes (*makeSmallTake (300, 1)), 0 };
              writeZip (f, { a, b,
                             textEntry ("tape.xml", "<LorikeetTape><Track id=\"1\" audio=\"audio/1.wav\"/><Track "
                                                    "id=\"1\" audio=\"audio/2.wav\"/></LorikeetTape>") });
          },
          "",
          [] (const TapeState& t)
          {
              ASSERT_EQ (t.tracks.size(), 2u);
              EXPECT_NE (t.tracks[0].id, t.tracks[1].id);
              EXPECT_EQ (t.tracks[0].take->length(), 1000);
              EXPECT_EQ (t.tracks[1].take->length(), 300);
              EXPECT_EQ (t.tracks[1].take->numChannels, 1);
          } },
        { "40 tracks",
          [=] (const juce::File& f)
          {
              // 40 tracks name one entry: 16 are read, and all of them share one take.
              juce::String xml = "<LorikeetTape>";
              for (int i = 1; i <= 40; ++i)
                  xml << "<Track id=\"" << i << "\" audio=\"audio/1.wav\"/>";
              writeZip (f, { Entry { "audio/1.wav", smallWav, 0 }, textEntry ("tape.xml", xml + "</LorikeetTape>") });
          },
          "",
          [] (const TapeState& t)
          {
              EXPECT_EQ (t.tracks.size(), 16u);
              EXPECT_EQ (t.tracks[15].take, t.tracks[0].take);
          } },
        { "a deflated audio entry",
          [=] (const juce::File& f) {
              writeZip (f, { Entry { "audio/1.wav", smallWav, 9 }, textEntry ("tape.xml", tapeXml ("audio/1.wav")) });
          },
          "The audio of Drums is compressed in the tape file; Lorikeet reads only uncompressed tape audio." },
    };
}

TEST (TapeFile, HostileArchivesGiveAMessageOrAClampedTape)
{
    for (const auto& c : badCases())
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        // Each archive sits alone in a subfolder, so after opening, the temporary folder must hold
        // only that subfolder and the tape, which shows nothing from the archive was written out.
        const auto sub = tmp["in"];
        sub.createDirectory();
        const auto file = sub.getChildFile ("t.lorikeet");
        c.make (file);
        TapeState out;
        out.addTrack().name = "untouched";
        // Opening goes into a state holding the marker track, and a message must leave that track
        // alone.
        const auto message = TapeFile::open (file, out, nullptr);
        EXPECT_EQ (message, c.message);
        if (message.isNotEmpty())
        {
            ASSERT_EQ (out.tracks.size(), 1u);
            EXPECT_EQ (out.tracks[0].name, "untouched");
        }
        else if (c.check != nullptr)
        {
            c.check (out);
        }
        // nothing was written anywhere near
        juce::Array<juce::File> found;
        tmp.dir.findChildFiles (found, juce::File::findFilesAndDirectories, true);
        EXPECT_EQ (found.size(), 2) << "only the folder and the tape";
        // No file may appear at the absolute path that one case names.
        EXPECT_FALSE (juce::File ("/etc/x.wav").exists());
    }
}

TEST (TapeFile, RegressionInputsNeverCrash)
{
    // LORIKEET_TAPE_REGRESSIONS names a folder of saved inputs. Each must open or give a message
    // without crashing, and any that opens has at most 16 tracks, with trims inside its take.
    const auto folder = juce::File (LORIKEET_TAPE_REGRESSIONS);
    auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << "no inputs in " << folder.getFullPathName();
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        TapeState out;
        const auto message = TapeFile::open (f, out, nullptr);
        if (message.isEmpty())
        {
            EXPECT_LE (out.tracks.size(), 16u);
            for (auto& t : out.tracks)
            {
                if (t.take != nullptr)
                {
                    EXPECT_LE (t.edits.trimOut, t.edits.totalLength());
                }
            }
        }
    }
}

//==============================================================================
// Saving: failures and cancels leave the target as it was

TEST (TapeFile, CancelledSaveLeavesTheOldTapeAndNoWorkFile)
{
    TempFolder tmp;
    const auto file = tmp["keep.lorikeet"];
    file.replaceWithText ("the old tape");
    TapeState tape;
    tape.addTrack();
    tape.putTake (0, makeSmallTake (200000), "t", 0);
    int calls = 0;
    // The callback allows the first ask and refuses the second, so the save stops partway. The old
    // tape must be untouched and must be the only thing in the folder.
    EXPECT_EQ (TapeFile::save (tape, file, [&] (double) { return ++calls < 2; }), cancelMessage);
    EXPECT_EQ (file.loadFileAsString(), "the old tape");
    EXPECT_FALSE (tmp["keep.lorikeet-part"].exists());
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (TapeFile, CancelledOpenLeavesTheTapeAlone)
{
    TempFolder tmp;
    TapeState tape;
    tape.addTrack();
    tape.putTake (0, makeSmallTake (200000), "t", 0);
    ASSERT_EQ (TapeFile::save (tape, tmp["c.lorikeet"], nullptr), "");
    TapeState out;
    // A callback that always refuses stops at the first ask, before any track is added.
    EXPECT_EQ (TapeFile::open (tmp["c.lorikeet"], out, [] (double) { return false; }), "Opening was cancelled.");
    EXPECT_TRUE (out.tracks.empty());
}

TEST (TapeFile, SaveFailuresNameTheProblemAndLeaveNoWorkFile)
{
    TempFolder tmp;
    TapeState tape;
    tape.addTrack();
    tape.putTake (0, makeSmallTake (1000), "t", 0);

    // the folder cannot be made: a file stands where it should be
    tmp["plain"].replaceWithText ("x");
    // A file named plain stands where the target's folder must go, so that folder cannot be made.
    const auto inFile = tmp["plain"].getChildFile ("t.lorikeet");
    EXPECT_EQ (TapeFile::save (tape, inFile, nullptr),
               "The folder could not be made: " + tmp["plain"].getFullPathName());

    // the target cannot be replaced: a folder with that name holds a file
    const auto blocked = tmp["blocked.lorikeet"];
    // A non-empty folder has the target's name, so the tape cannot take its place, and the file
    // inside must survive.
    blocked.createDirectory();
    blocked.getChildFile ("inside").replaceWithText ("keep me");
    EXPECT_EQ (TapeFile::save (tape, blocked, nullptr),
               "The tape could not be put in place - is it open in another program? " + blocked.getFullPathName());
    EXPECT_EQ (blocked.getChildFile ("inside").loadFileAsString(), "keep me");
    EXPECT_FALSE (tmp["blocked.lorikeet-part"].exists());
}

TEST (TapeFile, AFullDiskLeavesTheOldTapeAndNoWorkFile)
{
    TempFolder tmp;
    TapeState tape;
    tape.addTrack();
    tape.putTake (0, makeSmallTake (200000), "t", 0);
    const auto target = tmp["full.lorikeet"];
    target.replaceWithText ("the old tape");
    ASSERT_EQ (TapeFile::save (tape, tmp["whole.lorikeet"], nullptr), "");
    // The size of a whole save sets the limits below; rlim_t is the POSIX resource-limit type.
    const auto size = (rlim_t) tmp["whole.lorikeet"].getSize();

    // Full in the middle of the audio, and full only for the archive's last bytes.
    for (rlim_t limit : { size / 2, size - 20 })
    {
        // Half the size stops the write in the middle of the audio, and size - 20 lets all but the
        // last 20 bytes through. Either way the old tape stays and no work file is left.
        juce::String error;
        {
            ::test::FileSizeLimit full (limit);
            error = TapeFile::save (tape, target, nullptr);
        }
        EXPECT_EQ (error, "Writing the tape failed - is the disk full?") << (int) limit;
        EXPECT_EQ (target.loadFileAsString(), "the old tape");
        EXPECT_FALSE (tmp["full.lorikeet-part"].exists());
    }
}

TEST (TapeFile, ReadOnlyFolderIsReported)
{
    TempFolder tmp;
    const auto folder = tmp["ro"];
    folder.createDirectory();
    ASSERT_TRUE (folder.setReadOnly (true));
    TapeState tape;
    tape.addTrack();
    tape.putTake (0, makeSmallTake (1000), "t", 0);
    const auto target = folder.getChildFile ("t.lorikeet");
    const auto expected = "The tape could not be saved there: " + folder.getFullPathName();

    // asOrdinaryUser gives no value when it cannot switch to an ordinary user, and the test is
    // then skipped. A privileged user could write into a read-only folder whatever its mode.
    const auto held = ::test::asOrdinaryUser ([&] { return TapeFile::save (tape, target, nullptr) == expected; });
    if (! held.has_value())
        GTEST_SKIP() << "could not become an ordinary user";
    EXPECT_TRUE (*held) << "the save did not report " << expected;
    // The folder is made writable again and must be empty, so the failed save left nothing in it.
    folder.setReadOnly (false);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

//==============================================================================
TEST (TapeFile, ZipCrcMatchesTheStandardAndCombines)
{
    const char* text = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for the nine ASCII digits 1 to 9.
    EXPECT_EQ (crc32Update (0, text, 9), 0xCBF43926u);
    // A fixed seed gives the same bytes on every run.
    juce::Random rng (7);
    std::vector<uint8_t> bytes (100003);
    for (auto& b : bytes)
        b = (uint8_t) rng.nextInt (256);
    const auto whole = crc32Update (0, bytes.data(), bytes.size());
    // Cuts at 0 and at the full size each give an empty half. The whole CRC must come both from
    // combining the two halves' CRCs with the second half's length and from carrying on with the
    // first half's CRC over the rest.
    for (size_t cut : { size_t (0), size_t (1), size_t (7), size_t (65536), size_t (100002), bytes.size() })
    {
        const auto a = crc32Update (0, bytes.data(), cut);
        const auto b = crc32Update (0, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ (crc32Combine (a, b, (int64_t) (bytes.size() - cut)), whole) << cut;
        EXPECT_EQ (crc32Update (a, bytes.data() + cut, bytes.size() - cut), whole) << cut;
    }

    // Every length and alignment around the folding steps (64-byte blocks,
    // 16-byte tails, the bytes left over) agrees with zlib's own CRC.
    for (size_t offset : { size_t (0), size_t (1), size_t (13) })
        for (size_t length = 0; length < 400; ++length)
        {
            // Offsets 1 and 13 start off the data's alignment, and the nonzero starting value
            // 0x12345678 must be carried as zlib carries it, for every length below 400.
            const auto* p = bytes.data() + offset;
            ASSERT_EQ (crc32Update (0x12345678u, p, length), (uint32_t)::crc32 (0x12345678u, p, (uInt) length))
                << offset << " " << length;
        }
}

TEST (TapeFile, StandaloneTakeWavRoundTrips)
{
    TempFolder tmp;
    for (int channels : { 1, 2 })
    {
        auto take = makeSmallTake (70000, channels);
        const auto f = tmp["t.wav"];
        ASSERT_EQ (writeTakeWav (*take, f, nullptr), "");
        auto back = readTakeWav (f);
        ASSERT_NE (back, nullptr);
        expectSameContent (*take, *back);
        // The read-back take's capacity must be 48000 * 86400 = 4147200000 frames, one day at 48
        // kHz.
        EXPECT_EQ (back->capacity, (int64_t) (48000.0 * 86400.0));
    }
    // A file that does not exist gives null.
    EXPECT_EQ (readTakeWav (tmp["none.wav"]), nullptr);
}

} // namespace
} // namespace lorikeet
