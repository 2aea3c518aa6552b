// Records the test command's private sound server for real: what paplay
// plays into the null sink comes back bit for bit, the take file is a valid
// WAV while the recording runs, and a recorder killed mid-take leaves a file
// that holds all but its last seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"
#include "support/TestSignals.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{

namespace
{
constexpr double rate = 48000.0;

/** A signal that aligns one way only. */
std::vector<float> signal (int frames)
{
    return ::test::chirpOverSteps (frames, rate, 12345);
}

juce::File writeRaw (const juce::File& folder, const std::vector<float>& interleaved)
{
    const auto f = folder.getChildFile ("play.raw");
    f.replaceWithData (interleaved.data(), interleaved.size() * sizeof (float));
    return f;
}

/** The take file's frames when it is a 32-bit float WAV (else none), and the
    length its header gives (-1 when it cannot be read). */
juce::AudioBuffer<float> readFloatWav (const juce::File& f, int64_t& length)
{
    const auto wav = ::test::readWav (f);
    length = wav.length;
    if (! wav.readable || wav.bits != 32 || ! wav.floatSamples)
        return {};
    return wav.audio;
}

/** Where the played signal starts in what was heard (the first clearly
    non-silent frame, refined to the exact match), or -1. */
int64_t alignment (const float* heardLeft, int64_t heardFrames, const std::vector<float>& played)
{
    int64_t first = 0;
    while (first < heardFrames && std::abs (heardLeft[first]) < 1.0e-6f)
        ++first;
    for (int64_t shift = std::max<int64_t> (0, first - 64); shift < std::min (heardFrames, first + 64); ++shift)
    {
        bool same = true;
        for (int i = 0; i < 2000 && same; ++i)
            same = shift + i < heardFrames && heardLeft[shift + i] == played[(size_t) i * 2];
        if (same)
            return shift;
    }
    return -1;
}
} // namespace

TEST (RecordFromSoundServer, WhatIsPlayedComesBackBitForBitAndTheFileIsReadableMeanwhile)
{
    if (! test::soundServerRunning())
        GTEST_SKIP() << "no sound server (the test command starts one)";
    test::TempFolder temp;
    const int frames = (int) (rate * 3.0);
    const auto played = signal (frames);
    const auto raw = writeRaw (temp.dir, played);

    auto system = AudioCaptureSystem::createDefault();
    LoopbackRecorder recorder (*system);
    const auto takeFile = temp["take.wav"];
    ASSERT_EQ (recorder.start ({}, takeFile, false, {}), "");

    juce::ChildProcess player;
    ASSERT_TRUE (player.start (juce::StringArray { "paplay", "--raw", "--format=float32le", "--rate=48000",
                                                   "--channels=2", raw.getFullPathName() }));
    // Half way: the file on disk is already a float WAV holding all but the last seconds.
    juce::Thread::sleep (2500);
    int64_t soFar = 0;
    readFloatWav (takeFile, soFar);
    const auto takeNow = recorder.take()->length();
    EXPECT_GT (soFar, 0);
    EXPECT_GE (soFar, takeNow - (int64_t) (rate * 2.2)) << "the file lags the take by more than its flush period";

    ASSERT_TRUE (player.waitForProcessToFinish (15000));
    juce::Thread::sleep (500);
    recorder.stop();
    EXPECT_EQ (recorder.status().glitchCount, 0);

    int64_t length = 0;
    const auto heard = readFloatWav (takeFile, length);
    ASSERT_EQ (length, recorder.take()->length());
    ASSERT_EQ (heard.getNumChannels(), 2);
    const auto start = alignment (heard.getReadPointer (0), length, played);
    ASSERT_GE (start, 0) << "the played signal was not found bit for bit";
    ASSERT_GE (length - start, frames);
    int differences = 0;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            differences += heard.getSample (c, (int) start + i) != played[(size_t) i * 2 + (size_t) c];
    EXPECT_EQ (differences, 0);
}

TEST (RecordFromSoundServer, AKilledRecorderLeavesAllButTheLastSecondsOnDisk)
{
    if (! test::soundServerRunning())
        GTEST_SKIP() << "no sound server (the test command starts one)";
    test::TempFolder temp;
    const auto takeFile = temp["killed.wav"];
    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (juce::StringArray { LORIKEET_RECORD_PROBE, takeFile.getFullPathName() }));

    // The take file appears when it listens; from then on the sink's monitor
    // streams all the time, silence included.
    auto now = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    const double launched = now();
    while (! takeFile.existsAsFile() && now() - launched < 8.0)
        juce::Thread::sleep (5);
    ASSERT_TRUE (takeFile.existsAsFile()) << probe.readAllProcessOutput();
    const double listening = now();
    juce::Thread::sleep (5000);
    const double ranFor = now() - listening;
    ASSERT_TRUE (probe.kill()); // SIGKILL: nothing is finished or flushed on the way out
    probe.waitForProcessToFinish (5000);

    int64_t length = 0;
    const auto heard = readFloatWav (takeFile, length);
    ASSERT_EQ (heard.getNumChannels(), 2) << "not a readable 32-bit float WAV after the kill";
    EXPECT_GE ((double) length / rate, ranFor - 2.0 - 0.3);
    EXPECT_LE ((double) length / rate, ranFor + 0.5);
}

} // namespace lorikeet
