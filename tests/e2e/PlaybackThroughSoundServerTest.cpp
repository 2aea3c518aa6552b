// Plays a tape through the real output (the framework's ALSA device, routed by
// the pulse plugin to the test command's private sound server) and records
// the null sink's monitor with parec, the sound server's own recorder.
#include <gtest/gtest.h>

#include <cmath>

#include "session/Session.h"
#include "support/TestTakes.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{

TEST (SoundServer, WhatThePlayerPlaysIsWhatTheSinkHears)
{
    if (! ::test::soundServerRunning())
        GTEST_SKIP() << "no sound server (the test command starts one)";

    auto folder = juce::File::createTempFile ("lorikeet-e2e");
    folder.createDirectory();

    // A signal that aligns unambiguously: a chirp under a slow sine.
    const double rate = 48000.0;
    // 3 s at 48 kHz gives 144000 frames in 2 channels. The right channel is the left one times
    // -0.7, so a swap of the channels would show up in the residual.
    auto take = test::makeTake (
        (int64_t) (rate * 3.0), rate, 2,
        [rate] (int c, int64_t f)
        {
            const double t = (double) f / rate;
            // The frequency term rises with t, so no two stretches of the chirp look alike and an
            // offset cannot match a wrong position.
            return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (200.0 + 300.0 * t) * t)
                            * (c == 0 ? 1.0 : -0.7));
        });

    {
        // The session lives in this inner block, so it is destroyed before the folder is deleted.
        lorikeet::Session session (true, folder.getChildFile ("e2e.settings"), nullptr,
                                   std::make_unique<lorikeet::AudioOutput>());
        ASSERT_FALSE (session.isStatusError()) << session.getStatus();

        const auto raw = folder.getChildFile ("heard.raw");
        juce::ChildProcess parec;
        // exec makes parec replace the shell, so kill() stops parec itself. The format matches the
        // take (float32le, 48000, stereo), so readFloats gets interleaved L/R floats.
        ASSERT_TRUE (parec.start (juce::StringArray { "sh", "-c",
                                                      "exec parec --device=speakers.monitor --format=float32le "
                                                      "--rate=48000 --channels=2 --raw --latency-msec=20 > '"
                                                          + raw.getFullPathName() + "'" },
                                  0));
        // The pause lets parec attach to the monitor before playback, so the take's first frames
        // are recorded.
        juce::Thread::sleep (500);

        session.replaceTape (test::tapeWithTake (take), "e2e", Session::Mode::simple);
        session.play();
        ASSERT_EQ (session.getState(), Session::State::playing);
        // The 3800 ms cover the 3 s take plus the output latency.
        juce::Thread::sleep (3800);
        session.stop();
        juce::Thread::sleep (300);
        parec.kill();
        juce::Thread::sleep (100);

        const auto heard = ::test::readFloats (raw);
        // 3 s of stereo is 288000 floats.
        ASSERT_GT (heard.size(), (size_t) (rate * 2 * 3.0)) << "parec recorded too little";

        // Align by the first sample that is clearly not silence, then refine by
        // searching +-64 frames for the smallest residual.
        size_t first = 0;
        // first counts frames, testing only the left sample of each.
        while (first < heard.size() / 2 && std::abs (heard[first * 2]) < 1.0e-4f)
            ++first;
        double bestErr = 1.0e30;
        long bestShift = 0;
        // The comparison spans take frames 4800 to 100800 (0.1 s to 2.1 s).
        const int64_t compareFrom = 4800, compareCount = 96000; // skip the 4 ms fade-in
        for (long shift = -64; shift <= 64; ++shift)
        {
            double err = 0.0;
            // Sampling every 7th left sample keeps the 129 shifts cheap, at about 13715 points
            // each.
            for (int64_t i = compareFrom; i < compareFrom + compareCount; i += 7)
            {
                const long h = (long) first + shift + (long) i;
                // A shift that reaches outside the recording gets an error of 1e30, so it can
                // never win.
                if (h < 0 || (size_t) h * 2 + 1 >= heard.size())
                {
                    err = 1.0e30;
                    break;
                }
                const double d = heard[(size_t) h * 2] - take->sampleAt (0, i);
                err += d * d;
            }
            if (err < bestErr)
            {
                bestErr = err;
                bestShift = shift;
            }
        }

        double signal = 0.0, residual = 0.0;
        // Here every frame of both channels is checked at the chosen shift.
        for (int64_t i = compareFrom; i < compareFrom + compareCount; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double want = take->sampleAt (c, i);
                const double got = heard[((size_t) ((long) first + bestShift + i)) * 2 + (size_t) c];
                signal += want * want;
                residual += (got - want) * (got - want);
            }
        // At -60 dB the residual energy is one millionth of the signal's: a ratio of 1e-6 gives 10
        // * -6.
        const double db = 10.0 * std::log10 (residual / signal);
        EXPECT_LT (db, -60.0) << "residual " << db << " dB";
    }
    folder.deleteRecursively();
}

} // namespace lorikeet
