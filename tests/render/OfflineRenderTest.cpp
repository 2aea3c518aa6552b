/*
 * Tests for saveMix, which renders a tape over a frame range into a sound file. Each test builds a
 * tape around a generated sine take in a throwaway folder, calls saveMix and reads the result
 * back: as raw samples, through the project's reader set and tag readers, or through ffmpeg. An
 * empty returned string means success. Failures are checked for their exact message, for an
 * existing target left as it was, and for the work file from workFileFor being gone. Disk-full
 * cases wrap only the saveMix call in a FileSizeLimit scope, so the limit has ended before the
 * checks read any file.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "render/OfflineRender.h"
#include "support/FileSizeLimit.h"
#include "support/TestTakes.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{

namespace
{
// Gives each test its own folder. The member initializer picks the path before the constructor
// body runs, so createDirectory has a path to make. The destructor deletes the folder and
// everything in it, even when an assertion ends the test early.
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("lorikeet-render");
};

juce::AudioBuffer<float> readAll (const juce::File& f)
{
    return ::test::readWavFile (f);
}

// A 32-bit float WAV, so the read-back samples can be compared with the take's samples for exact
// equality, with no rounding to integer sizes.
SaveOptions floatWav()
{
    SaveOptions o;
    o.format = SaveOptions::wavFloat;
    return o;
}
} // namespace

TEST (OfflineRender, TheMixFileStartsAtTheRangeWithTheMasterDelayRemoved)
{
    TempFolder t;
    auto take = test::makeSineTake (48000);
    TapeState tape = test::tapeWithTake (take, 2);
    // The track starts 1000 frames into the tape, so tape frame f plays take frame f - 1000. With
    // the range starting at 1500, the first saved sample is take sample 500.
    tape.tracks[0].offset = 1000;
    const FrameRange range { 1500, 30000 };
    const auto file = t.folder.getChildFile ("sub/mix.wav"); // a folder that does not exist yet

    EXPECT_EQ (saveMix (tape, MixRenderer::Scope::fullMix, 0, range, file, floatWav(), {}), "");
    const auto b = readAll (file);
    // The range runs from 1500 to 30000, so the file must hold exactly 28500 frames, with nothing
    // added before the range start.
    ASSERT_EQ (b.getNumSamples(), range.length());
    for (int j = 0; j < b.getNumSamples(); ++j)
        ASSERT_EQ (b.getSample (0, j), take->sampleAt (0, range.start + j - 1000)) << j;
    // After a successful save, no work file is left beside the target.
    EXPECT_FALSE (workFileFor (file).exists());
}

TEST (OfflineRender, HalfSpeedTakesTwiceAsLongPlusTheReverbTail)
{
    TempFolder t;
    TapeState tape = test::tapeWithTake (test::makeSineTake (48000));
    tape.tracks[0].mix.speed = 0.5f;
    tape.tracks[0].mix.reverb.mix = 0.3f;
    const auto& track = tape.tracks[0];
    // At speed 0.5 each kept frame lasts two tape frames, so 48000 kept frames need ceil(48000 /
    // 0.5) = 96000 tape frames. The reverb tail is added after that.
    const FrameRange range { 0, (int64_t) std::ceil (track.edits.trimOut / 0.5) + track.reverbTail (48000.0) };
    const auto file = t.folder.getChildFile ("slow.wav");
    EXPECT_EQ (saveMix (tape, MixRenderer::Scope::firstTake, 0, range, file, floatWav(), {}), "");
    EXPECT_EQ (readAll (file).getNumSamples(), 96000 + track.reverbTail (48000.0));
}

TEST (OfflineRender, FailuresLeaveTheTargetAlone)
{
    TempFolder t;
    TapeState tape = test::tapeWithTake (test::makeSineTake (48000 * 5));
    const auto target = t.folder.getChildFile ("keep.wav");
    // The target holds text, not audio, so any overwrite shows up in the later comparisons, even
    // one by a partial file.
    target.replaceWithText ("old");

    // A range whose start equals its end is empty and is refused before anything is written.
    EXPECT_EQ (saveMix (tape, MixRenderer::Scope::firstTake, 0, { 10, 10 }, target, floatWav(), {}),
               "There is nothing to save: the take is empty.");

    int calls = 0;
    // The callback returns true on calls 1 and 2 and false on call 3, and that false cancels the
    // render.
    const auto cancelled = saveMix (tape, MixRenderer::Scope::firstTake, 0, { 0, 48000 * 5 }, target, floatWav(),
                                    [&calls] (double) { return ++calls < 3; });
    EXPECT_EQ (cancelled, cancelMessage);
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_FALSE (workFileFor (target).exists());

    // A disk that fills while saving: the old file stays, the work file goes.
    juce::String full;
    {
        ::test::FileSizeLimit limit (20000);
        // Five seconds of float audio is far more than this limit allows, so the write fails
        // partway through.
        full = saveMix (tape, MixRenderer::Scope::firstTake, 0, { 0, 48000 * 5 }, target, floatWav(), {});
    }
    EXPECT_EQ (full, "Writing the file failed - is the disk full?");
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_FALSE (workFileFor (target).exists());

    // A folder where the file should be: the work file cannot take its name.
    const auto blocked = t.folder.getChildFile ("blocked.wav");
    // The folder is given a file so that it is not empty. The failed save must leave both the
    // folder and its content in place.
    blocked.createDirectory();
    blocked.getChildFile ("inside").replaceWithText ("x");
    const auto error = saveMix (tape, MixRenderer::Scope::firstTake, 0, { 0, 4800 }, blocked, floatWav(), {});
    EXPECT_TRUE (error.startsWith ("The file could not be put in place - is it open in another program? ")) << error;
    EXPECT_FALSE (workFileFor (blocked).exists());
    EXPECT_TRUE (blocked.getChildFile ("inside").exists());
}

} // namespace lorikeet

#include "formats/SongTagReaders.h"
#include "formats/SoundFileReaders.h"

namespace lorikeet
{

TEST (OfflineRender, EveryFormatKeepsTheLengthAndCarriesTheTags)
{
    TempFolder t;
    // 777 frames past a whole second, so a format that pads to a block or frame size would read
    // back longer than it was saved.
    const int64_t length = 48000 + 777;
    TapeState tape = test::tapeWithTake (test::makeSineTake (length));
    SaveOptions options;
    options.tags.title = "Night Drive";
    options.tags.artist = "Ana";
    options.tags.genre = "Synth";
    options.tags.trackNumber = 3;
    juce::AudioFormatManager formats;
    // Registers the project's readers so that the compressed formats can also be opened for the
    // round trip.
    registerReaderSet (formats);
    for (int format : { SaveOptions::wav16, SaveOptions::wav24, SaveOptions::wavFloat, SaveOptions::mp3,
                        SaveOptions::ogg, SaveOptions::aac, SaveOptions::flac16, SaveOptions::flac24 })
    {
        options.format = format;
        // Each format writes its own file, named with that format's extension.
        const auto file = t.folder.getChildFile ("song" + extensionFor (format));
        ASSERT_EQ (saveMix (tape, MixRenderer::Scope::firstTake, 0, { 0, length }, file, options, {}), "") << format;

        // Read back through the reader set: the compressed ones too give back
        // exactly the frames that were saved, encoder delay and padding trimmed.
        auto reader = openSoundFile (formats, file);
        ASSERT_NE (reader, nullptr) << format;
        EXPECT_EQ (reader->lengthInSamples, length) << format;
        EXPECT_EQ (reader->sampleRate, 48000.0) << format;

        // The tags are read from the file together with the metadata the reader collected.
        const auto read = readTags (file, reader->metadataValues);
        EXPECT_EQ (read.title, "Night Drive") << format;
        EXPECT_EQ (read.artist, "Ana") << format;
        EXPECT_EQ (read.trackNumber, 3) << format;
        if (format != SaveOptions::ogg)
        {
            EXPECT_EQ (read.genre, "Synth") << format;
        }
    }
}

} // namespace lorikeet

namespace lorikeet
{

TEST (OfflineRender, TagsThatCannotBeWrittenFailTheSaveAndLeaveTheTargetAlone)
{
    TempFolder t;
    TapeState tape = test::tapeWithTake (test::makeSineTake (48000 * 2));
    SaveOptions options;
    options.tags.title = "Cover Story";
    // A cover far bigger than the audio: the audio fits on the "disk", the tagged copy does not.
    juce::MemoryBlock cover (400000, true);
    static const unsigned char jpeg[] = { 0xff, 0xd8, 0xff, 0xe0 };
    cover.copyFrom (jpeg, 0, sizeof (jpeg));
    options.tags.cover = cover;

    for (int format : { SaveOptions::mp3, SaveOptions::aac, SaveOptions::flac16 })
    {
        options.format = format;
        const auto target = t.folder.getChildFile ("tagged" + extensionFor (format));
        target.replaceWithText ("old");
        juce::String error;
        {
            ::test::FileSizeLimit limit (300000);
            error = saveMix (tape, MixRenderer::Scope::firstTake, 0, { 0, 48000 * 2 }, target, options, {});
        }
        // The message begins with the failed step and ends by naming the file that was not saved.
        EXPECT_TRUE (error.startsWith ("The tags could not be written")) << format << ": " << error;
        EXPECT_TRUE (error.endsWith (target.getFileName() + " was not saved.")) << error;
        EXPECT_EQ (target.loadFileAsString(), "old") << format;
        // No partial files matching the .lorikeet-part pattern may be left in the folder after the
        // tags fail.
        EXPECT_EQ (t.folder.findChildFiles (juce::File::findFiles, false, "*.lorikeet-part*").size(), 0) << format;
    }
}

TEST (OfflineRender, AnMp3AskedForAtALowRateStillKeepsItsExactLength)
{
    TempFolder t;
    const int64_t length = 48000 * 2 + 321;
    TapeState tape = test::tapeWithTake (test::makeSineTake (length));
    SaveOptions options;
    options.format = SaveOptions::mp3;
    // 32 kbps is asked for. The check below shows the saved file has a different rate.
    options.kbps = 32;
    const auto file = t.folder.getChildFile ("low.mp3");
    ASSERT_EQ (saveMix (tape, MixRenderer::Scope::firstTake, 0, { 0, length }, file, options, {}), "");

    // Judged by ffmpeg: the rate went up to the lowest one with room for the
    // tag frame, and the decoded length is the saved one.
    const auto stream = ::test::probeFirstAudioStream (file);
    EXPECT_EQ (stream["bit_rate"].toString().getIntValue(), 64000);
    const auto raw = t.folder.getChildFile ("low.raw");
    // Decodes to one channel of raw 32-bit little-endian floats, so the raw file's size divided by
    // 4 gives the decoded frame count.
    ASSERT_EQ (::test::run ({ "/usr/bin/ffmpeg", "-v", "error", "-i", file.getFullPathName(), "-ac", "1", "-f", "f32le",
                              raw.getFullPathName() },
                            true)
                   .exitCode,
               0);
    // 96000 + 321 = 96321 frames must come out, with no encoder delay or padding left in.
    EXPECT_EQ (raw.getSize() / 4, length);
}

} // namespace lorikeet
