// The loudness meter judged by libebur128 on made-up programmes: tones and
// pink noise at several levels, rates and channel counts, the EBU's gating
// programmes with their published readings, and measureLoudness against
// libebur128 reading the very file SAVE writes.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "analysis/Loudness.h"
#include "render/OfflineRender.h"
#include "support/TestTakes.h"
#include "support/Tools.h"
#include "support/Wav.h"

using namespace lorikeet;

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

/** A stretch of programme: `seconds` at `db` (the peak of a tone, or the RMS
    of noise, on each channel; below -200 means digital silence). */
struct Stretch
{
    double seconds;
    double db;
};

enum class Kind
{
    tone1k,
    pink
};

struct Programme
{
    std::vector<float> left, right; // right empty for mono
    double rate = 48000.0;

    int frames() const { return (int) left.size(); }
};

Programme makeProgramme (Kind kind, const std::vector<Stretch>& stretches, double rate, int channels)
{
    Programme p;
    p.rate = rate;
    std::mt19937 gen (1770);
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    double b[7] = {}; // the pink filter's memories
    int64_t frame = 0;
    for (const auto& s : stretches)
    {
        const auto n = (int64_t) std::llround (s.seconds * rate);
        const double gain = s.db < -200.0 ? 0.0 : std::pow (10.0, s.db / 20.0);
        for (int64_t i = 0; i < n; ++i, ++frame)
        {
            double v;
            if (kind == Kind::tone1k)
            {
                v = gain * std::sin (twoPi * 1000.0 * (double) frame / rate);
            }
            else
            {
                // White noise through a pink filter, brought near unit RMS.
                const double w = white (gen);
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
                b[6] = w * 0.115926;
                v = gain * pink * 0.25;
            }
            p.left.push_back ((float) v);
        }
    }
    if (channels == 2)
        p.right = p.left;
    return p;
}

double ourReading (const Programme& p, int chunk = 4096)
{
    LoudnessMeter meter;
    meter.prepare (p.rate);
    const float* r = p.right.empty() ? nullptr : p.right.data();
    for (int at = 0; at < p.frames(); at += chunk)
    {
        const int n = std::min (chunk, p.frames() - at);
        meter.process (p.left.data() + at, r != nullptr ? r + at : nullptr, n);
    }
    return meter.integratedLoudness();
}

/** libebur128's integrated loudness and sample peak of planar channels. */
struct Reference
{
    double lufs = -HUGE_VAL;
    double peak = 0.0;
    bool measured() const { return std::isfinite (lufs); }
};

Reference referenceReading (const float* left, const float* right, int frames, double rate)
{
    const unsigned channels = right != nullptr ? 2u : 1u;
    ebur128_state* st = ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    std::vector<float> interleaved ((size_t) frames * channels);
    for (int i = 0; i < frames; ++i)
    {
        interleaved[(size_t) i * channels] = left[i];
        if (right != nullptr)
            interleaved[(size_t) i * channels + 1] = right[i];
    }
    ebur128_add_frames_float (st, interleaved.data(), (size_t) frames);
    Reference ref;
    ebur128_loudness_global (st, &ref.lufs);
    for (unsigned c = 0; c < channels; ++c)
    {
        double peak = 0.0;
        ebur128_sample_peak (st, c, &peak);
        ref.peak = std::max (ref.peak, peak);
    }
    ebur128_destroy (&st);
    return ref;
}

Reference referenceReading (const Programme& p)
{
    return referenceReading (p.left.data(), p.right.empty() ? nullptr : p.right.data(), p.frames(), p.rate);
}

struct Case
{
    const char* name;
    Kind kind;
    std::vector<Stretch> stretches;
    double rate;
    int channels;
    double published; // the reading the programme is known to give; NAN when only libebur128 judges
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class LoudnessAgainstReference : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (LoudnessAgainstReference, AgreesWithLibebur128AndThePublishedReading)
{
    const auto& c = GetParam();
    const auto programme = makeProgramme (c.kind, c.stretches, c.rate, c.channels);
    const double ours = ourReading (programme);
    const auto ref = referenceReading (programme);

    ASSERT_TRUE (ref.measured());
    EXPECT_NEAR (ours, ref.lufs, 0.05);
    if (! std::isnan (c.published))
    {
        EXPECT_NEAR (ours, c.published, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Programmes, LoudnessAgainstReference,
    ::testing::Values (
        // Steady 1 kHz tones: a stereo tone reads its peak level, a mono one 3.01 dB less.
        Case { "FullScaleStereoTone", Kind::tone1k, { { 5.0, 0.0 } }, 48000.0, 2, 0.0 },
        Case { "StereoToneAt20", Kind::tone1k, { { 5.0, -20.0 } }, 48000.0, 2, -20.0 },
        Case { "MonoToneAt20", Kind::tone1k, { { 5.0, -20.0 } }, 48000.0, 1, -23.0 },
        Case { "StereoToneAt20At44k", Kind::tone1k, { { 5.0, -20.0 } }, 44100.0, 2, -20.0 },
        Case { "MonoToneAt40At96k", Kind::tone1k, { { 5.0, -40.0 } }, 96000.0, 1, -43.0 },
        Case { "StereoToneAt60At96k", Kind::tone1k, { { 5.0, -60.0 } }, 96000.0, 2, -60.0 },
        // Pink noise: most of its energy is where K-weighting differs from flat.
        Case { "PinkStereoLoud", Kind::pink, { { 8.0, -10.0 } }, 48000.0, 2, NAN },
        Case { "PinkMonoMedium", Kind::pink, { { 8.0, -25.0 } }, 44100.0, 1, NAN },
        Case { "PinkStereoQuietAt96k", Kind::pink, { { 8.0, -45.0 } }, 96000.0, 2, NAN },
        Case { "PinkStereoAt44k", Kind::pink, { { 8.0, -18.0 } }, 44100.0, 2, NAN },
        // The EBU's gating programmes (stereo 1 kHz tones): each reads -23.0.
        Case { "Ebu23Steady", Kind::tone1k, { { 20.0, -23.0 } }, 48000.0, 2, -23.0 },
        Case { "Ebu33Steady", Kind::tone1k, { { 20.0, -33.0 } }, 48000.0, 2, -33.0 },
        Case { "EbuQuietEdgesAreGatedOut",
               Kind::tone1k,
               { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } },
               48000.0,
               2,
               -23.0 },
        Case { "EbuBelowTheAbsoluteGate",
               Kind::tone1k,
               { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } },
               48000.0,
               2,
               -23.0 },
        Case {
            "EbuLouderMiddle", Kind::tone1k, { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, 48000.0, 2, -23.0 },
        Case { "LoudQuietLoud", Kind::tone1k, { { 10.0, -20.0 }, { 10.0, -30.0 }, { 10.0, -20.0 } }, 48000.0, 2, NAN },
        // A quiet programme whose relative gate falls below -70: the stretch at
        // -71 passes the relative gate but not the absolute one, and must stay out.
        Case { "BetweenTheGatesStaysOut", Kind::tone1k, { { 10.0, -62.0 }, { 30.0, -71.0 } }, 48000.0, 2, -62.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Loudness, NothingToMeasureBelowFourSubBlocksOrTheGates)
{
    struct NoReading
    {
        const char* name;
        std::vector<Stretch> stretches;
    };
    const NoReading cases[] = {
        { "0.35 s of tone", { { 0.35, -20.0 } } },
        { "digital silence", { { 3.0, -300.0 } } },
        { "a tone under -70 LUFS", { { 3.0, -75.0 } } },
    };
    for (const auto& c : cases)
    {
        const auto p = makeProgramme (Kind::tone1k, c.stretches, 48000.0, 2);
        EXPECT_EQ (ourReading (p), LoudnessResult::noMeasurement) << c.name;
        EXPECT_FALSE (referenceReading (p).measured()) << c.name;
    }

    // Half a second is enough.
    const auto half = makeProgramme (Kind::tone1k, { { 0.5, -20.0 } }, 48000.0, 2);
    EXPECT_NEAR (ourReading (half), referenceReading (half).lufs, 0.05);
}

TEST (Loudness, TheReadingDoesNotDependOnHowTheSamplesArrive)
{
    const auto p = makeProgramme (Kind::pink, { { 3.0, -20.0 }, { 2.0, -35.0 } }, 44100.0, 2);
    const double whole = ourReading (p, p.frames());
    for (int chunk : { 1, 441, 1237, 4096 })
        EXPECT_NEAR (ourReading (p, chunk), whole, 1e-9) << chunk;
}

TEST (Loudness, IntegrationFollowsBothGatesOnSubBlockPowers)
{
    // Mean squares per 100 ms: loudness L has power 10^((L + 0.691) / 10).
    auto power = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
    std::vector<double> p (40, power (-20.0));
    EXPECT_NEAR (LoudnessMeter::integrate (p), -20.0, 1e-9);

    p.resize (3);
    EXPECT_EQ (LoudnessMeter::integrate (p), LoudnessResult::noMeasurement);

    // 40 sub-blocks at -30 then 400 at -55: the -55 stretch is more than
    // 10 LU under the gated level and drops out; only the blocks that straddle
    // the step pull the reading a little down.
    std::vector<double> q (40, power (-30.0));
    q.insert (q.end(), 400, power (-55.0));
    const double gated = LoudnessMeter::integrate (q);
    EXPECT_LT (gated, -30.0);
    EXPECT_GT (gated, -30.3);

    // 100 sub-blocks at -62 then 300 at -71: the relative gate (about -72)
    // would let the -71 blocks in, the absolute gate keeps them out. Counting
    // them would read about -66.6.
    std::vector<double> quiet (100, power (-62.0));
    quiet.insert (quiet.end(), 300, power (-71.0));
    EXPECT_NEAR (LoudnessMeter::integrate (quiet), -62.0, 0.1);
}

//==============================================================================
// measureLoudness reads what SAVE writes.

namespace
{
juce::AudioBuffer<float> readAll (const juce::File& f)
{
    return ::test::readWavFile (f);
}

/** A take with a tune of a few partials that swells and fades. */
std::shared_ptr<Take> tuneTake (double seconds, double rate)
{
    return lorikeet::test::makeTake ((int64_t) (seconds * rate), rate, 2,
                                     [rate] (int ch, int64_t f)
                                     {
                                         const double t = (double) f / rate;
                                         const double swell = 0.5 + 0.5 * std::sin (twoPi * 0.3 * t);
                                         const double tone = 0.3 * std::sin (twoPi * 220.0 * t)
                                                             + 0.15 * std::sin (twoPi * 1760.0 * t + ch)
                                                             + 0.05 * std::sin (twoPi * 7040.0 * t);
                                         return (float) (swell * tone);
                                     });
}

struct ScopeCase
{
    const char* name;
    MixRenderer::Scope scope;
    int trackIndex;
};
} // namespace

TEST (Loudness, MeasuresExactlyWhatSaveWrites)
{
    ::test::TempFolder folder;

    TapeState tape;
    tape.addTrack();
    tape.addTrack();
    tape.putTake (0, tuneTake (6.0, 44100.0), "One", 0);
    tape.putTake (1, tuneTake (4.0, 44100.0), "Two", 30000);
    tape.tracks[0].mix.speed = 0.8f;
    tape.tracks[0].mix.reverb.mix = 0.3f;
    tape.tracks[0].mix.reverb.decay = 0.5f;
    tape.tracks[1].mix.comp.threshold = -20.0f;
    tape.tracks[1].mix.pan = 0.5f;
    tape.tracks[1].mix.eq.high = 6.0f;
    tape.tracks[1].mix.mute = true; // a stem ignores mute
    tape.master.tape = 0.6f;
    tape.master.eq.low = 4.0f;

    const ScopeCase cases[] = {
        { "the one-take deck's take", MixRenderer::Scope::firstTake, 0 },
        { "the mix", MixRenderer::Scope::fullMix, 0 },
        { "a muted track alone", MixRenderer::Scope::oneTrack, 1 },
    };
    for (const auto& c : cases)
    {
        const int id = tape.tracks[(size_t) c.trackIndex].id;
        const FrameRange range { 1000, 200000 };
        SaveOptions options;
        options.format = SaveOptions::wavFloat;
        const auto file = folder[juce::String (c.name) + ".wav"];
        ASSERT_EQ (saveMix (tape, c.scope, id, range, file, options, {}), "") << c.name;
        const auto written = readAll (file);
        const auto ref = referenceReading (written.getReadPointer (0), written.getReadPointer (1),
                                           written.getNumSamples(), renderRateForSave (tape, c.scope));

        const auto ours = measureLoudness (tape, c.scope, id, range, {});
        EXPECT_FALSE (ours.cancelled);
        ASSERT_TRUE (ref.measured()) << c.name;
        EXPECT_NEAR (ours.lufs, ref.lufs, 0.05) << c.name;
        EXPECT_NEAR (ours.peak, ref.peak, 1e-6) << c.name;
    }
}

TEST (Loudness, ProgressCanStopTheMeasurement)
{
    TapeState tape = lorikeet::test::tapeWithTake (tuneTake (3.0, 48000.0));
    double last = 0.0;
    int calls = 0;
    const auto stopped = measureLoudness (tape, MixRenderer::Scope::firstTake, 0, { 0, 144000 },
                                          [&] (double f)
                                          {
                                              EXPECT_GT (f, last);
                                              last = f;
                                              return ++calls < 3;
                                          });
    EXPECT_TRUE (stopped.cancelled);
    EXPECT_EQ (stopped.lufs, LoudnessResult::noMeasurement);
    EXPECT_GT (stopped.peak, 0.0f);

    calls = -1000;
    last = 0.0;
    const auto whole = measureLoudness (tape, MixRenderer::Scope::firstTake, 0, { 0, 144000 },
                                        [&] (double f)
                                        {
                                            last = f;
                                            return true;
                                        });
    EXPECT_FALSE (whole.cancelled);
    EXPECT_EQ (last, 1.0);
    EXPECT_GT (whole.lufs, -30.0);
}
