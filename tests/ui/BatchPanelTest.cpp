// The batch convert window: the status line and summaries, the rows' state
// texts, QUALITY per format, a run on small WAV files held by a recording
// (the controls that would change the list are greyed meanwhile), the
// question on closing during a run, the quit question of the desk, and OPEN
// OUTPUT FOLDER before anything was converted. The conversion itself belongs
// to the converter's own tests.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/AudioWriter.h"
#include "support/Tools.h"
#include "ui/Desk.h"
#include "ui/batch/BatchConvertPanel.h"
#include "ui/batch/BatchConvertWindow.h"

namespace lorikeet::ui
{

namespace
{
using batch::BatchEntry;

/** A short 16-bit WAV of a quiet tone. */
void writeWav (const juce::File& file, int channels, double seconds = 0.5, double rate = 44100.0)
{
    // JUCE's file output stream starts at the end of a file that already exists, so deleting first
    // makes each call write a fresh WAV.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
    // If the writer could not be made, ASSERT returns here while the unique_ptr still owns the
    // stream and deletes it.
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it now
    // For example, 0.5 seconds at 44100 gives 22050 frames.
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (channels, frames);
    // Amplitude 0.1, with each channel's step growing with its number, so the channels differ from
    // each other.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.1f * std::sin ((float) i * 0.05f * (float) (ch + 1)));
    // The writer is destroyed when the function returns, which completes the file before anyone
    // reads it.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
}

/** Runs the message loop (the panel's timer polls the converter) until
    `done`, for at most `limitMs`; false when it never came. */
template <typename Condition>
bool pumpUntil (Condition done, double limitMs = 60000.0)
{
    // A deadline on the high-resolution millisecond counter; the default of 60 seconds gives slow
    // conversions room.
    const auto until = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;
        // Short 5 ms passes keep the condition checked often, while the panel's timer still gets
        // to run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

batch::FileFacts stereoFacts()
{
    batch::FileFacts facts;
    facts.ok = true;
    facts.formatName = "WAV";
    facts.sampleRate = 48000.0;
    facts.numChannels = 2;
    // 48000 frames a second for 205 seconds, which rowDescription shows as 03:25.
    facts.length = 48000 * 205;
    facts.bitsPerSample = 24;
    return facts;
}

// Builds a row for /music/Song.wav in the given state. More than two channels marks it as needing
// a mixdown, and six channels also set a channel mask, which is what the "(5.1)" in a row's state
// text goes with.
BatchEntry entryIn (int state, const juce::String& note = {}, double progress = 0.0, int channels = 2)
{
    BatchEntry entry;
    entry.file = juce::File ("/music/Song.wav");
    entry.facts = stereoFacts();
    entry.facts.numChannels = channels;
    entry.facts.needsMixdown = channels > 2;
    entry.facts.channelMask = channels == 6 ? 0x3F : 0;
    entry.state = state;
    entry.note = note;
    entry.progress = progress;
    return entry;
}
} // namespace

//==============================================================================
// The texts

TEST (BatchTexts, StatusLineFollowsWhatTheConverterDoes)
{
    using batchText::StatusFacts;
    struct Case
    {
        StatusFacts facts;
        const char* expected;
    };
    // The converting cases give 0.317 as 31% and 0.9999 as 99%, so the percentage is cut down, not
    // rounded; the recording case replaces the progress with the waiting line, and an idle list
    // says how many files it holds, with "file" for one.
    const Case cases[] = {
        { { true, false, false, 0, 0, 0.0, "Added 2 files.", 2 }, "Adding files..." },
        { { false, true, false, 2, 5, 0.317, "", 5 }, "Converting 2 of 5 - 31%" },
        { { false, true, false, 5, 5, 0.9999, "", 5 }, "Converting 5 of 5 - 99%" },
        { { false, true, true, 1, 3, 0.2, "", 3 },
          "Waiting: Lorikeet is recording. Converting goes on by itself when the recording stops." },
        { { false, false, true, 0, 0, 0.0, "Converted 3 files.", 3 }, "Converted 3 files." },
        { { false, false, false, 0, 0, 0.0, "", 0 }, "Add files or a folder, or drop files here." },
        { { false, false, false, 0, 0, 0.0, "", 1 }, "1 file. Choose a format and press CONVERT ALL." },
        { { false, false, false, 0, 0, 0.0, "", 4 }, "4 files. Choose a format and press CONVERT ALL." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (batchText::status (c.facts), c.expected);
}

TEST (BatchTexts, AddSummaryCountsEachKindOnce)
{
    struct Case
    {
        batch::Converter::AddCounts counts;
        const char* expected;
    };
    // Added files are always named, even at 0; every other count appears only when it is above
    // zero, with singular or plural wording to match.
    const Case cases[] = {
        { { 1, 0, 0, 0 }, "Added 1 file." },
        { { 0, 3, 0, 0 }, "Added 0 files, 3 already on the list." },
        { { 4, 1, 1, 1 },
          "Added 4 files, 1 already on the list, 1 can't be converted (it says why), 1 file that is not a sound file "
          "was passed over." },
        { { 5, 0, 2, 3 },
          "Added 5 files, 2 can't be converted (they say why), 3 files that are not sound files were passed over." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (batchText::addSummary (c.counts), c.expected);
}

TEST (BatchTexts, RunSummaryNamesOnlyWhatHappened)
{
    struct Case
    {
        int converted, failed, cancelled, unreadable;
        const char* expected;
    };
    // Converted is always named; failed, cancelled and unreadable appear only when nonzero, and
    // the hover hint follows only a failed or unreadable count, never cancelled alone.
    const Case cases[] = {
        { 1, 0, 0, 0, "Converted 1 file." },
        { 3, 0, 0, 0, "Converted 3 files." },
        { 2, 0, 3, 0, "Converted 2 files, 3 cancelled." },
        { 2, 1, 0, 0, "Converted 2 files, 1 failed. Hover over a file for why." },
        { 0, 0, 0, 2, "Converted 0 files, 2 could not be read. Hover over a file for why." },
        { 4, 1, 2, 1, "Converted 4 files, 1 failed, 2 cancelled, 1 could not be read. Hover over a file for why." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (batchText::runSummary (c.converted, c.failed, c.cancelled, c.unreadable), c.expected);
}

TEST (BatchTexts, RowStateAndTipPerState)
{
    struct Case
    {
        BatchEntry entry;
        bool downmix, recording;
        const char* state;
        const char* tip;
    };
    // A six-channel waiting row asks for the switch while downmix is off and says it is mixed down
    // once it is on. Progress 0.426 shows as 42%, recording replaces the converting text, and a
    // note shows after "Done" and as the tip.
    const Case cases[] = {
        { entryIn (BatchEntry::waiting), false, false, "Waiting", "" },
        { entryIn (BatchEntry::waiting, {}, 0.0, 6), false, false, "Needs MIX DOWN TO STEREO",
          "It has 6 channels. Turn the switch on to mix it to stereo; otherwise it is left out." },
        { entryIn (BatchEntry::waiting, {}, 0.0, 6), true, false, "Waiting; 6 channels (5.1): mixed down to stereo",
          "" },
        { entryIn (BatchEntry::cantConvert, "It holds no audio."), false, false, "Can't convert",
          "It holds no audio." },
        { entryIn (BatchEntry::converting, {}, 0.426), false, false, "Converting  42%", "" },
        { entryIn (BatchEntry::converting, {}, 0.426), false, true, "Waiting while Lorikeet records", "" },
        { entryIn (BatchEntry::done), false, false, "Done", "" },
        { entryIn (BatchEntry::done, "Resampled to 48 kHz"), false, false, "Done; Resampled to 48 kHz",
          "Resampled to 48 kHz" },
        { entryIn (BatchEntry::failed, "The converted file could not be read back."), false, false, "Failed",
          "The converted file could not be read back." },
        { entryIn (BatchEntry::cancelled, "Not converted: the batch was cancelled."), false, false, "Cancelled",
          "Not converted: the batch was cancelled." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (batchText::rowState (c.entry, c.downmix, c.recording), c.state);
        EXPECT_EQ (batchText::rowTip (c.entry, c.downmix), c.tip) << c.state;
    }
}

TEST (BatchTexts, RowDescriptionInCapitalsKeepsKilohertz)
{
    // Formats and channel words come in capitals while "kHz" keeps its case; 205 seconds gives
    // 03:25.
    EXPECT_EQ (batchText::rowDescription (stereoFacts()), "WAV 24-BIT, 48 kHz, STEREO, 03:25");

    // Only a reason is set, with no format facts, and this counts as unreadable.
    batch::FileFacts unreadable;
    unreadable.reason = "APE files can't be read by Lorikeet.";
    EXPECT_TRUE (batchText::isUnreadable (unreadable));
    EXPECT_EQ (batchText::rowDescription (unreadable), "UNREADABLE");

    // Read, but with nothing in it: described, not unreadable.
    auto empty = stereoFacts();
    // Unlike the one above, this keeps its format facts, and even with ok false and a reason it is
    // not counted unreadable.
    empty.ok = false;
    empty.length = 0;
    empty.reason = "It holds no audio.";
    EXPECT_FALSE (batchText::isUnreadable (empty));
}

//==============================================================================
// The panel

class BatchPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The session keeps its settings in the test's temporary folder, so stored format, rate
        // and downmix do not leak between tests.
        session = std::make_unique<Session> (false, folder["test.settings"]);
        in = folder["in"];
        // The output folder is deliberately not created; one test checks that the panel does not
        // create it just to show it.
        out = folder["out"];
        in.createDirectory();
    }

    void TearDown() override
    {
        // Window and panel are destroyed before the session they were built on.
        window = nullptr;
        panel = nullptr;
        session = nullptr;
    }

    void makePanel()
    {
        panel = std::make_unique<BatchConvertPanel> (*session);
        wire (*panel);
    }

    void makeWindow()
    {
        // The callback counts how often the window tells its owner it has closed.
        window = std::make_unique<BatchConvertWindow> (*session, [this] { ++closedCalls; });
        // ask records title, message and both button texts and keeps the yes action; never calling
        // pendingYes plays the no answer.
        window->ask = [this] (const juce::String& title, const juce::String& message, const juce::String& yes,
                              const juce::String& no, std::function<void()> action)
        {
            questions.add (title + " | " + message + " [" + yes + " / " + no + "]");
            pendingYes = std::move (action);
        };
        wire (window->getPanel());
    }

    // Replaces what the panel would reach outside the test (recording state, desktop opening, the
    // file chooser) and sets the destination and a starting format.
    void wire (BatchConvertPanel& p)
    {
        p.isRecording = [this] { return recording; };
        p.openInDesktop = [this] (const juce::File& f, DesktopOpener::Callback done)
        {
            opened.add (f.getFullPathName());
            // done runs at once with openOutcome, so each test picks whether opening succeeds.
            done (openOutcome);
        };
        p.runChooser = [this] (const BatchConvertPanel::ChooserRequest& request,
                               std::function<void (const juce::Array<juce::File>&)> done)
        {
            requests.push_back (request);
            done (chooserAnswer);
        };
        p.setDestination (out);
        p.setFormat (SaveOptions::wav16);
    }

    /** Three small stereo WAV files in `in`. */
    juce::StringArray threeFiles()
    {
        // The names differ between natural order, where Track 2 comes before Track 10, and plain
        // text order.
        juce::StringArray paths;
        for (auto name : { "Track 1.wav", "Track 2.wav", "Track 10.wav" })
        {
            writeWav (in.getChildFile (name), 2);
            paths.add (in.getChildFile (name).getFullPathName());
        }
        return paths;
    }

    bool addedAll (BatchConvertPanel& p)
    {
        // Adding runs in the background; this waits, for 60 seconds at most, until the panel says
        // it is no longer adding.
        return pumpUntil ([&p] { return ! p.isAdding(); });
    }

    /** Starts a run that a recording holds at its first file. */
    void startHeldRun (BatchConvertPanel& p)
    {
        // With recording true the converter takes up its first file and then holds; the wait ends
        // once any row reports converting.
        recording = true;
        p.start();
        ASSERT_TRUE (pumpUntil (
            [&p]
            {
                for (int row = 0; row < p.numRows(); ++row)
                    if (p.entryAt (row).state == BatchEntry::converting)
                        return true;
                return false;
            }));
    }

    ::test::TempFolder folder;
    juce::File in, out;
    std::unique_ptr<Session> session;
    std::unique_ptr<BatchConvertPanel> panel;
    std::unique_ptr<BatchConvertWindow> window;
    bool recording = false;
    juce::StringArray opened, questions;
    DesktopOpener::Outcome openOutcome { true, {} };
    std::vector<BatchConvertPanel::ChooserRequest> requests;
    juce::Array<juce::File> chooserAnswer;
    std::function<void()> pendingYes;
    int closedCalls = 0;
};

TEST_F (BatchPanelTest, QualityShowsOnlyForFormatsWithBitRates)
{
    // A stored 300 is on none of the lists; the cases expect 320 for MP3 and OGG and 192 for AAC.
    session->getSettings().setInt (Settings::Keys::batchKbps, 300);
    makePanel();

    struct Case
    {
        int format;
        bool quality;
        juce::StringArray items;
        int selected;
        const char* note;
    };
    const Case cases[] = {
        { SaveOptions::wav16, false, {}, 0, "Uncompressed: no quality to choose. Keeps every file's sample rate." },
        { SaveOptions::wavFloat, false, {}, 0, "Uncompressed: no quality to choose. Keeps every file's sample rate." },
        { SaveOptions::flac24, false, {}, 0, "Lossless: no quality to choose. Keeps every file's sample rate." },
        { SaveOptions::mp3,
          true,
          { "128 kbps", "192 kbps", "256 kbps", "320 kbps" },
          320,
          "MP3 takes 32, 44.1 or 48 kHz: other rates are resampled (each file says)." },
        { SaveOptions::ogg,
          true,
          { "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps", "320 kbps" },
          320,
          "Keeps every file's sample rate." },
        { SaveOptions::aac,
          true,
          { "96 kbps", "128 kbps", "160 kbps", "192 kbps" },
          192,
          "AAC takes 44.1 or 48 kHz: other rates are resampled (each file says)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        // Chosen as the user does, in the box.
        panel->getFormatBox().setSelectedId (c.format + 1, juce::sendNotificationSync);
        // Format box ids are the format number plus one, since JUCE combo boxes do not allow id 0;
        // choosing synchronously also stores the format in the settings.
        EXPECT_EQ (panel->getFormat(), c.format);
        EXPECT_EQ (session->getSettings().getInt (Settings::Keys::batchFormat, -1), c.format);
        EXPECT_EQ (panel->isQualityShown(), c.quality);
        juce::StringArray items;
        for (int i = 0; i < panel->getQualityBox().getNumItems(); ++i)
            items.add (panel->getQualityBox().getItemText (i));
        if (c.quality)
        {
            EXPECT_EQ (items, c.items);
            // Quality item ids are the kilobit rates themselves, so the selected id equals the
            // chosen rate.
            EXPECT_EQ (panel->getQualityBox().getSelectedId(), c.selected);
            EXPECT_EQ (panel->chosenSettings().kbps, c.selected);
        }
        EXPECT_EQ (batchText::qualityNote (panel->getFormat()), c.note);
    }

    // A rate chosen in the box is kept, and a panel opened later starts there.
    panel->getFormatBox().setSelectedId (SaveOptions::mp3 + 1, juce::sendNotificationSync);
    panel->getQualityBox().setSelectedId (192, juce::sendNotificationSync);
    EXPECT_EQ (session->getSettings().getInt (Settings::Keys::batchKbps, -1), 192);
    // A new panel on the same session reads the format and rate back from the settings.
    panel = std::make_unique<BatchConvertPanel> (*session);
    EXPECT_EQ (panel->getFormat(), SaveOptions::mp3);
    EXPECT_EQ (panel->getQualityBox().getSelectedId(), 192);
}

TEST_F (BatchPanelTest, FormatBoxListsTheFormatsInOrder)
{
    makePanel();
    juce::StringArray items;
    for (int i = 0; i < panel->getFormatBox().getNumItems(); ++i)
        items.add (panel->getFormatBox().getItemText (i));
    EXPECT_EQ (items, juce::StringArray ({ "WAV 16-bit", "WAV 24-bit", "WAV 32-bit float", "FLAC 16-bit", "FLAC 24-bit",
                                           "MP3", "OGG", "AAC" }));
}

TEST_F (BatchPanelTest, DroppedFilesAreAddedAndSummarised)
{
    makePanel();
    EXPECT_EQ (panel->statusText(), "Add files or a folder, or drop files here.");

    const auto paths = threeFiles();
    in.getChildFile ("notes.txt").replaceWithText ("not sound");
    EXPECT_TRUE (panel->isInterestedInFileDrag (paths));
    panel->fileDragEnter (paths, 10, 200);
    // Entering a drag lights the drop area, and the drop itself puts it out again.
    EXPECT_TRUE (panel->isDropLit());
    // Dropping the folder rather than its files adds the sound files in it and counts notes.txt as
    // passed over.
    panel->filesDropped ({ in.getFullPathName() }, 10, 200);
    EXPECT_FALSE (panel->isDropLit());
    ASSERT_TRUE (addedAll (*panel));
    // tick brings the finished adding into the panel's rows and status.
    panel->tick();

    EXPECT_EQ (panel->statusText(), "Added 3 files, 1 file that is not a sound file was passed over.");
    ASSERT_EQ (panel->numRows(), 3);
    // In natural order: Track 2 before Track 10.
    EXPECT_EQ (panel->entryAt (1).file.getFileName(), "Track 2.wav");
    EXPECT_EQ (panel->rowState (0), "Waiting");

    // The same files again, by another way.
    panel->addFiles (paths);
    // The same three paths again: none is added and all three count as already on the list.
    ASSERT_TRUE (addedAll (*panel));
    panel->tick();
    EXPECT_EQ (panel->statusText(), "Added 0 files, 3 already on the list.");

    // REMOVE takes the chosen rows off; the status then says what is left.
    panel->getList().selectRow (0);
    // The click is posted, so the loop below delivers it before the row count is checked.
    panel->getKey (BatchConvertPanel::removeKey).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (panel->numRows(), 2);
    EXPECT_EQ (panel->statusText(), "2 files. Choose a format and press CONVERT ALL.");
}

TEST_F (BatchPanelTest, AddFilesUsesOneChooserForSeveralFiles)
{
    makePanel();
    threeFiles();
    // Two of the three files are chosen in one request that allows several files and no folder.
    chooserAnswer = { in.getChildFile ("Track 1.wav"), in.getChildFile ("Track 2.wav") };
    panel->chooseFiles();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Add sound files");
    EXPECT_TRUE (requests[0].multiple);
    EXPECT_FALSE (requests[0].folder);
    ASSERT_TRUE (addedAll (*panel));
    panel->tick();
    EXPECT_EQ (panel->numRows(), 2);
    // The folder the files were chosen from is stored as the next starting place.
    EXPECT_EQ (session->getSettings().getFolder (Settings::Keys::batchSourceFolder), in);
}

TEST_F (BatchPanelTest, TheMixdownSwitchDecidesWhatAManyChannelFileSays)
{
    makePanel();
    writeWav (in.getChildFile ("Surround.wav"), 6);
    panel->addFiles ({ in.getChildFile ("Surround.wav").getFullPathName() });
    ASSERT_TRUE (addedAll (*panel));
    panel->tick();
    ASSERT_EQ (panel->numRows(), 1);

    // Set directly to off; the click on the switch then turns it on, stores that in the settings
    // and changes the row's texts.
    panel->setDownmix (false);
    EXPECT_EQ (panel->rowState (0), "Needs MIX DOWN TO STEREO");
    EXPECT_EQ (panel->rowTip (0),
               "It has 6 channels. Turn the switch on to mix it to stereo; otherwise it is left out.");
    panel->getDownmixSwitch().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (session->getSettings().getBool (Settings::Keys::batchDownmix, false));
    EXPECT_EQ (panel->rowState (0), "Waiting; 6 channels (5.1): mixed down to stereo");
    EXPECT_EQ (panel->rowTip (0), "");
}

TEST_F (BatchPanelTest, ARunHeldByARecordingGreysWhatWouldChangeTheList)
{
    makePanel();
    const auto paths = threeFiles();
    // With downmix off this six-channel file cannot be converted; it sorts after Track 10 as row 3
    // and is the one failure at the end.
    writeWav (in.getChildFile ("Track 11 surround.wav"), 6);
    panel->addFiles ({ in.getFullPathName() });
    ASSERT_TRUE (addedAll (*panel));
    panel->setDownmix (false);
    panel->tick();
    ASSERT_EQ (panel->numRows(), 4);

    using K = BatchConvertPanel;
    // The four keys that change the list, which must all be greyed while a run is in progress.
    const K::Key listKeys[] = { K::addFilesKey, K::addFolderKey, K::removeKey, K::clearKey };
    for (auto key : listKeys)
        EXPECT_TRUE (panel->getKey (key).isEnabled()) << key;
    EXPECT_FALSE (panel->getKey (K::cancelKey).isEnabled());

    startHeldRun (*panel);
    panel->tick();
    EXPECT_TRUE (panel->isConverting());
    EXPECT_EQ (panel->statusText(),
               "Waiting: Lorikeet is recording. Converting goes on by itself when the recording stops.");
    EXPECT_EQ (panel->rowState (0), "Waiting while Lorikeet records");

    for (auto key : listKeys)
    {
        EXPECT_FALSE (panel->getKey (key).isEnabled()) << key;
        EXPECT_TRUE (panel->getKey (key).getTooltip().startsWith ("Not while converting")) << key;
    }
    EXPECT_FALSE (panel->getKey (K::convertKey).isEnabled());
    EXPECT_TRUE (panel->getKey (K::cancelKey).isEnabled());
    EXPECT_FALSE (panel->getFormatBox().isEnabled());
    EXPECT_FALSE (panel->getDownmixSwitch().isEnabled());
    // Drags are refused during a run, just as the keys are.
    EXPECT_FALSE (panel->isInterestedInFileDrag ({ paths[0] }));

    // Nothing reaches the list meanwhile, by any way in.
    writeWav (in.getChildFile ("Late.wav"), 2);
    // Every way in is tried during the run; afterwards the list still has four rows and no add has
    // started.
    panel->addFiles ({ in.getChildFile ("Late.wav").getFullPathName() });
    panel->getList().selectRow (1);
    panel->removeSelected();
    panel->clearList();
    panel->tick();
    EXPECT_EQ (panel->numRows(), 4);
    EXPECT_FALSE (panel->isAdding());

    // The recording ends: the run goes on by itself and finishes.
    recording = false;
    // With recording off the held run goes on without any further call and finishes.
    ASSERT_TRUE (pumpUntil ([this] { return ! panel->isConverting(); }));
    panel->tick();
    // Three files converted; the six-channel file failed, having been left out with downmix off.
    EXPECT_EQ (panel->statusText(), "Converted 3 files, 1 failed. Hover over a file for why.");
    for (auto name : { "Track 1.wav", "Track 2.wav", "Track 10.wav" })
        EXPECT_TRUE (out.getChildFile (name).existsAsFile()) << name;
    EXPECT_EQ (panel->rowState (3), "Failed");
    for (auto key : listKeys)
    {
        EXPECT_TRUE (panel->getKey (key).isEnabled()) << key;
        EXPECT_FALSE (panel->getKey (key).getTooltip().startsWith ("Not while")) << key;
    }
    EXPECT_FALSE (panel->getKey (K::cancelKey).isEnabled());
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ paths[0] }));
}

TEST_F (BatchPanelTest, OpenOutputFolderBeforeAnythingWasConverted)
{
    makePanel();
    ASSERT_FALSE (out.exists());
    panel->getKey (BatchConvertPanel::openFolderKey).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_FALSE (out.exists()); // not made just to be looked at
    EXPECT_TRUE (panel->statusText().startsWith ("Nothing converted yet")) << panel->statusText();
    EXPECT_TRUE (panel->statusText().contains (out.getFullPathName()));

    // Once it is there it opens; when the desktop cannot open it, the status line says where it is.
    out.createDirectory();
    // A failing outcome with a reason; after the loop the status shows couldNotOpen's text for the
    // folder.
    openOutcome = { false, "xdg-open is not installed" };
    panel->openOutputFolder();
    // The opener is called at once, while its outcome reaches the status line only after the loop
    // below.
    EXPECT_EQ (opened, juce::StringArray (out.getFullPathName()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (panel->statusText(), DesktopOpener::couldNotOpen ("The output folder", out));
}

TEST_F (BatchPanelTest, ClosingDuringARunAsksFirst)
{
    makeWindow();
    EXPECT_EQ (window->getName(), "Batch Convert - Lorikeet");
    auto& p = window->getPanel();
    threeFiles();
    p.addFiles ({ in.getFullPathName() });
    ASSERT_TRUE (addedAll (p));
    startHeldRun (p);

    // With a run in progress, closing only asks, and the window stays open.
    window->closeButtonPressed();
    ASSERT_EQ (questions.size(), 1);
    EXPECT_EQ (questions[0], "Batch Convert | Stop converting and close? The files done so far are kept; the one "
                             "being converted is left out. [Stop and close / Keep converting]");

    // "Keep converting": nothing happens.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Not calling pendingYes plays "Keep converting": the run goes on and the owner is not told.
    EXPECT_TRUE (p.isConverting());
    EXPECT_FALSE (window->isClosed());
    EXPECT_EQ (closedCalls, 0);

    // "Stop and close": the run stops, the window closes and tells its owner.
    ASSERT_TRUE (pendingYes);
    // Stopping and closing marks the window closed at once; the run's end and the owner's callback
    // follow through the message loop.
    pendingYes();
    EXPECT_TRUE (window->isClosed());
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.isConverting(); }));
    ASSERT_TRUE (pumpUntil ([this] { return closedCalls > 0; }));
    EXPECT_EQ (closedCalls, 1);
    // Track 1 was the file held mid-conversion, so it is left out and no output file is written
    // for it.
    EXPECT_FALSE (out.getChildFile ("Track 1.wav").existsAsFile());
}

TEST_F (BatchPanelTest, ClosingWithoutARunClosesAtOnce)
{
    makeWindow();
    window->closeButtonPressed();
    EXPECT_TRUE (questions.isEmpty());
    EXPECT_TRUE (window->isClosed());
    ASSERT_TRUE (pumpUntil ([this] { return closedCalls > 0; }));
}

TEST_F (BatchPanelTest, TheDeskAsksAboutARunningBatchOnQuitting)
{
    Desk desk (*session, false);
    // The face's batch hook has to exist before calling it opens the window through the desk.
    ASSERT_TRUE (desk.face().onBatchConvert);
    desk.face().onBatchConvert(); // LOAD > Batch Convert files...
    ASSERT_NE (desk.batchConvertWindow(), nullptr);
    auto& p = desk.batchConvertWindow()->getPanel();
    wire (p);
    // With no run in progress the face gives no reason to ask before quitting.
    EXPECT_TRUE (desk.face().quitReasons().isEmpty());

    threeFiles();
    p.addFiles ({ in.getFullPathName() });
    ASSERT_TRUE (addedAll (p));
    startHeldRun (p);

    juce::StringArray asked;
    std::function<void()> yes;
    // The face's ask is replaced after the desk exists, so the quit question lands in asked.
    desk.face().ask = [&] (const juce::String& message, const juce::String&, std::function<void()> action)
    {
        asked.add (message);
        yes = std::move (action);
    };
    int quits = 0;
    // requestQuit asks first; its callback runs only when the yes action is called.
    desk.requestQuit ([&quits] { ++quits; });
    ASSERT_EQ (asked.size(), 1);
    EXPECT_TRUE (asked[0].contains ("Batch Convert is converting files: closing stops it.")) << asked[0];
    EXPECT_EQ (quits, 0);

    ASSERT_TRUE (yes);
    yes();
    EXPECT_EQ (quits, 1);
    // The desk lets the window (and the panel in it) go once the run has stopped.
    juce::Component::SafePointer<BatchConvertPanel> panelLeft (&p);
    // The SafePointer becomes null once the panel is deleted, so this wait also accepts a panel
    // that is already gone.
    ASSERT_TRUE (pumpUntil ([&panelLeft] { return panelLeft == nullptr || ! panelLeft->isConverting(); }));
    ASSERT_TRUE (pumpUntil ([&desk] { return desk.batchConvertWindow() == nullptr; }));
}

TEST_F (BatchPanelTest, AnUnreadableFileIsMarkedInRed)
{
    makePanel();
    // Text under an .ape name; the file is reported as a format Lorikeet can't read, not as a
    // broken sound file.
    in.getChildFile ("Old.ape").replaceWithText ("MAC not really");
    panel->addFiles ({ in.getChildFile ("Old.ape").getFullPathName() });
    ASSERT_TRUE (addedAll (*panel));
    panel->tick();
    ASSERT_EQ (panel->numRows(), 1);
    EXPECT_EQ (panel->rowState (0), "Can't convert");
    EXPECT_EQ (panel->rowTip (0), "APE files can't be read by Lorikeet.");
    EXPECT_EQ (panel->statusText(), "Added 1 file, 1 can't be converted (it says why).");

    // Counts pixels within 12 of the given red on each of the three channels, which allows for
    // smoothing at edges.
    const auto countRed = [] (const juce::Image& image)
    {
        const juce::Colour red (0xFFB3241E);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += std::abs (c.getRed() - red.getRed()) < 12 && std::abs (c.getGreen() - red.getGreen()) < 12
                                 && std::abs (c.getBlue() - red.getBlue()) < 12
                             ? 1
                             : 0;
            }
        return count;
    };
    auto& list = panel->getList();
    // More than 20 such pixels means the unreadable row is drawn in that red.
    EXPECT_GT (countRed (list.createComponentSnapshot (list.getLocalBounds())), 20);

    // A readable file's row has none of it.
    panel->clearList();
    writeWav (in.getChildFile ("Fine.wav"), 2);
    panel->addFiles ({ in.getChildFile ("Fine.wav").getFullPathName() });
    ASSERT_TRUE (addedAll (*panel));
    panel->tick();
    // After the list is cleared and a readable file added, the same snapshot has none of that red.
    EXPECT_EQ (countRed (list.createComponentSnapshot (list.getLocalBounds())), 0);
}

TEST_F (BatchPanelTest, ControlsAndRowsHaveTitles)
{
    makePanel();
    // Every key from 0 up to numKeys must carry a title for screen readers.
    for (int key = 0; key < BatchConvertPanel::numKeys; ++key)
        EXPECT_TRUE (panel->getKey ((BatchConvertPanel::Key) key).getTitle().isNotEmpty()) << key;
    EXPECT_EQ (panel->getFormatBox().getTitle(), "Format");
    EXPECT_EQ (panel->getQualityBox().getTitle(), "Quality");
    EXPECT_EQ (panel->getList().getTitle(), "Files");
    EXPECT_EQ (panel->getFolderLabel().getTitle(), "Save into");
    EXPECT_EQ (panel->getFolderLabel().getText(), out.getFullPathName());

    writeWav (in.getChildFile ("Song.wav"), 2, 1.0, 48000.0);
    panel->addFiles ({ in.getChildFile ("Song.wav").getFullPathName() });
    ASSERT_TRUE (addedAll (*panel));
    panel->tick();
    auto* model = panel->getList().getModel();
    ASSERT_NE (model, nullptr);
    // A row's accessible name joins file name, description and state, with the description in
    // normal case rather than the capitals of rowDescription.
    EXPECT_EQ (model->getNameForRow (0), "Song.wav, WAV 16-bit, 48 kHz, stereo, 00:01: Waiting");
}

} // namespace lorikeet::ui
