// CLEAN UP measured: hum power at its harmonics, the error around repaired
// clicks, the noise floor of hiss-only stretches, and the level of the music
// around them, each before and after.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/CleanUp.h"
#include <juce_audio_formats/juce_audio_formats.h>

#include "support/TestTakes.h"

using namespace lorikeet;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Reads every frame of both channel buffers in one call and returns a copy of the one asked for: 0
// gives the left buffer, any other value the right. The mono takes in this file are read only for
// channel 0.
std::vector<float> channelOf (const Take& take, int channel)
{
    std::vector<float> left ((size_t) take.length()), right ((size_t) take.length());
    float* dest[2] = { left.data(), right.data() };
    take.read (0, take.length(), dest);
    return channel == 0 ? left : right;
}

/** Amplitude (dBFS of a sine's peak) at `hz` over [from, to) seconds, by a
    Hann-windowed Goertzel of the test's own. */
double toneDb (const std::vector<float>& x, double rate, double hz, double from, double to)
{
    // The bounds are sample indices, truncated toward zero. For example, 2.0 s to 9.0 s at 48000
    // Hz gives a = 96000, b = 432000 and n = 336000 samples. The caller must keep b within x.
    const int64_t a = (int64_t) (from * rate), b = (int64_t) (to * rate);
    const int64_t n = b - a;
    // The Goertzel recurrence coefficient, 2 cos ω, where ω is the tone's angle per sample.
    const double coeff = 2.0 * std::cos (2.0 * pi * hz / rate);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (int64_t i = 0; i < n; ++i)
    {
        // A Hann window that is 0 at i = 0 and at i = n - 1, and 1 in the middle. It tapers the
        // stretch's ends so that neighbouring tones leak less into the measured bin.
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1));
        // The window's sum is needed to undo its gain. A windowed sine of peak A gives a DFT
        // magnitude of about A · windowSum / 2.
        windowSum += w;
        const double s = (double) x[(size_t) (a + i)] * w + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude of the DFT term at `hz`, taken from the last two states of the
    // recurrence.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // 2 · magnitude / windowSum turns the magnitude back into the sine's peak, so a tone of peak
    // 0.1 reads about -20 dB. The 1e-15 floor keeps log10 finite: a tone that is wholly gone reads
    // about -300 dB.
    return 20.0 * std::log10 (2.0 * std::sqrt (std::max (power, 0.0)) / windowSum + 1.0e-15);
}

// Mean power over [from, to) seconds, in dB. A sine of peak 0.1 has a mean square of 0.005 and
// reads about -23 dB. The 1e-30 floor makes silence read -300 dB instead of minus infinity.
double rmsDb (const std::vector<float>& x, double rate, double from, double to)
{
    double sum = 0.0;
    const auto a = (size_t) (from * rate), b = (size_t) (to * rate);
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * (double) x[i];
    return 10.0 * std::log10 (sum / (double) (b - a) + 1.0e-30);
}

// The largest sample-by-sample difference, in dB. y must be at least as long as x. Identical
// buffers give about -300 dB. The -90 dB bound the tests use allows only differences below about
// 3.2e-5, which is rounding-sized.
double largestDifferenceDb (const std::vector<float>& x, const std::vector<float>& y)
{
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max (worst, (double) std::abs (x[i] - y[i]));
    return 20.0 * std::log10 (worst + 1.0e-15);
}

// Runs the whole clean-up with a progress callback that always answers true, so it never stops
// early. It then checks that the result keeps the source's length, channel count and rate.
std::shared_ptr<Take> runCleanUp (const Take& take, const CleanUpSettings& settings, CleanUpReport& report)
{
    auto result = cleanTake (take, settings, report, [] (double) { return true; });
    EXPECT_NE (result, nullptr);
    EXPECT_EQ (result->length(), take.length());
    EXPECT_EQ (result->numChannels, take.numChannels);
    EXPECT_EQ (result->sampleRate, take.sampleRate);
    return result;
}

// The three tones that music() is made of. The hum tests check each one after cleaning.
const double musicTones[] = { 440.0, 660.0, 1000.0 };

float music (double t)
{
    // Three sines of 0.2 peak each, with phases 0, 1 and 2 radians, so their sum stays well under
    // full scale.
    return 0.2f
           * (float) (std::sin (2.0 * pi * 440.0 * t) + std::sin (2.0 * pi * 660.0 * t + 1.0)
                      + std::sin (2.0 * pi * 1000.0 * t + 2.0));
}

/** Mains hum: the fundamental and four multiples, falling in level. */
float hum (double hz, double t)
{
    // The fundamental is at 0.1 peak (-20 dBFS), falling to 0.01 (-40 dBFS) at the fifth multiple.
    // Each harmonic k is offset by 0.3·k radians.
    const double amplitudes[] = { 0.1, 0.06, 0.04, 0.02, 0.01 };
    double v = 0.0;
    for (int k = 1; k <= 5; ++k)
        v += amplitudes[k - 1] * std::sin (2.0 * pi * k * hz * t + 0.3 * k);
    return (float) v;
}
} // namespace

//==============================================================================
// Hum

struct HumCase
{
    // The frequency the hum is generated at; it may sit off the nominal mains value.
    double humHz;
    // The CleanUpSettings hum choice under test.
    int mode;
    // The whole base frequency that report.humHz must name, 50 or 60.
    int expectedBase;
};

class HumRemoval : public ::testing::TestWithParam<HumCase>
{
};

TEST_P (HumRemoval, HarmonicsDropThirtyDecibelsAndTheMusicStays)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    auto take = test::makeTake ((int64_t) (10.0 * rate), rate, 2,
                                [&] (int ch, int64_t f)
                                {
                                    const double t = (double) f / rate;
                                    // The right channel carries the music at 0.8 of the left's
                                    // level, while the hum is the same in both channels, so each
                                    // channel is checked on its own below.
                                    return music (t) * (ch == 0 ? 1.0f : 0.8f) + hum (c.humHz, t);
                                });
    CleanUpSettings settings;
    settings.hum = c.mode;
    CleanUpReport report;
    auto cleaned = runCleanUp (*take, settings, report);

    EXPECT_EQ (report.humHz, c.expectedBase);
    EXPECT_TRUE (report.humAsked);
    EXPECT_TRUE (report.note.isEmpty());
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto before = channelOf (*take, ch), after = channelOf (*cleaned, ch);
        for (int k = 1; k <= 5; ++k)
        {
            // Measured from 2 s to 9 s of the 10 s take. This leaves out the start, where the
            // notch filters are still settling, and the very end.
            const double drop =
                toneDb (before, rate, k * c.humHz, 2.0, 9.0) - toneDb (after, rate, k * c.humHz, 2.0, 9.0);
            EXPECT_GE (drop, 30.0) << "harmonic " << k << " of " << c.humHz << " Hz, channel " << ch;
        }
        // The music must keep its level within 0.5 dB at each of its three tones, so the notches
        // must be narrow enough to pass 440, 660 and 1000 Hz.
        for (double tone : musicTones)
            EXPECT_NEAR (toneDb (after, rate, tone, 2.0, 9.0), toneDb (before, rate, tone, 2.0, 9.0), 0.5)
                << tone << " Hz";
    }
}

// In find-it mode, 50.2 Hz must still be reported as 50 and 59.7 Hz as 60. The last case asks for
// 60 Hz while the hum sits at 60.3 Hz, and it still expects every harmonic to drop by 30 dB.
INSTANTIATE_TEST_SUITE_P (CleanUp, HumRemoval,
                          ::testing::Values (HumCase { 50.0, CleanUpSettings::humFindIt, 50 },
                                             HumCase { 60.0, CleanUpSettings::humFindIt, 60 },
                                             HumCase { 50.2, CleanUpSettings::humFindIt, 50 },
                                             HumCase { 59.7, CleanUpSettings::humFindIt, 60 },
                                             HumCase { 50.0, CleanUpSettings::hum50, 50 },
                                             HumCase { 60.3, CleanUpSettings::hum60, 60 }));

TEST (CleanUpHum, TheExactFrequencyIsFoundWithinAHundredthOfAHertz)
{
    constexpr double rate = 48000.0;
    for (double hz : { 60.3, 49.76, 50.0 })
    {
        auto take =
            test::makeTake ((int64_t) (12.0 * rate), rate, 1,
                            [&] (int, int64_t f) { return music ((double) f / rate) + hum (hz, (double) f / rate); });
        // A 12-second take must split into exactly six analysis chunks. Both the detection and the
        // refinement work on those chunks.
        const auto chunks = cleanup::analysisChunks (*take);
        ASSERT_EQ (chunks.size(), 6u);
        const int base = cleanup::detectHum (chunks, rate);
        // The base is 60 only within 1 Hz of 60, so 60.3 gives 60. Both 49.76 and 50.0 give 50.
        EXPECT_EQ (base, std::abs (hz - 60.0) < 1.0 ? 60 : 50);
        // The refined frequency must come within 0.01 Hz of the true one, including the
        // off-nominal 60.3 and 49.76 Hz.
        EXPECT_NEAR (cleanup::refineHum (chunks, rate, base), hz, 0.01) << hz;
    }
}

TEST (CleanUpHum, FindItLeavesATakeWithoutHumAsItWas)
{
    constexpr double rate = 44100.0;
    // Music with a low note near (but not on) the mains frequency.
    auto take = test::makeTake ((int64_t) (6.0 * rate), rate, 2,
                                [&] (int, int64_t f)
                                {
                                    const double t = (double) f / rate;
                                    // A 55 Hz tone at 0.1 peak lies 5 Hz from both 50 and 60 Hz.
                                    // Find-it mode must not take it for hum.
                                    return music (t) + 0.1f * (float) std::sin (2.0 * pi * 55.0 * t);
                                });
    CleanUpSettings settings;
    settings.hum = CleanUpSettings::humFindIt;
    CleanUpReport report;
    auto cleaned = runCleanUp (*take, settings, report);
    // A base of 0 means that no hum was found, and the take is returned sample for sample
    // unchanged.
    EXPECT_EQ (report.humHz, 0);
    EXPECT_TRUE (report.humAsked);
    EXPECT_FALSE (report.changedSomething());
    EXPECT_LT (largestDifferenceDb (channelOf (*take, 0), channelOf (*cleaned, 0)), -90.0);
}

TEST (CleanUpHum, AShortTakeCannotBeSearchedButTakesAChosenFrequency)
{
    constexpr double rate = 48000.0;
    // Only 1.5 s long: too short for find-it mode, though long enough for a fixed choice.
    auto take =
        test::makeTake ((int64_t) (1.5 * rate), rate, 1,
                        [&] (int, int64_t f) { return music ((double) f / rate) + hum (50.0, (double) f / rate); });
    const auto before = channelOf (*take, 0);

    CleanUpSettings settings;
    settings.hum = CleanUpSettings::humFindIt;
    CleanUpReport found;
    auto unchanged = runCleanUp (*take, settings, found);
    EXPECT_EQ (found.humHz, 0);
    // The note text is compared exactly, so any change to the wording in the clean-up must be made
    // here too.
    EXPECT_EQ (found.note, "The take is too short to find the hum in: choose 50 HZ or 60 HZ.");
    EXPECT_LT (largestDifferenceDb (before, channelOf (*unchanged, 0)), -90.0);

    settings.hum = CleanUpSettings::hum50;
    CleanUpReport chosen;
    auto cleaned = runCleanUp (*take, settings, chosen);
    EXPECT_EQ (chosen.humHz, 50);
    EXPECT_TRUE (chosen.note.isEmpty());
    const auto after = channelOf (*cleaned, 0);
    // Exactly 50 Hz and its multiples; measured once the notches have settled.
    for (int k = 1; k <= 5; ++k)
        EXPECT_GE (toneDb (before, rate, 50.0 * k, 0.75, 1.5) - toneDb (after, rate, 50.0 * k, 0.75, 1.5), 30.0) << k;
}

TEST (CleanUpHum, NotchesStopBelowFortyFivePercentOfTheRate)
{
    constexpr double rate = 8000.0;
    // 71 x 50 = 3550 Hz is below 3600 Hz and notched; 72 x 50 = 3600 Hz is not.
    std::vector<float> x ((size_t) (4.0 * rate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        x[i] = (float) (0.1 * std::sin (2.0 * pi * 3550.0 * t) + 0.1 * std::sin (2.0 * pi * 3600.0 * t));
    }
    const auto before = x;
    // Asks for 100 harmonics, far more than fit under 3600 Hz at this rate, so the rate limit
    // decides where the notches stop.
    cleanup::notchHum (x.data(), (int) x.size(), rate, 50.0, 100);
    EXPECT_GE (toneDb (before, rate, 3550.0, 2.0, 4.0) - toneDb (x, rate, 3550.0, 2.0, 4.0), 30.0);
    // 3600 Hz must pass within 0.1 dB. This shows that no notch was placed at the 45 % limit
    // itself.
    EXPECT_NEAR (toneDb (x, rate, 3600.0, 2.0, 4.0), toneDb (before, rate, 3600.0, 2.0, 4.0), 0.1);
}

namespace
{
/** Music-like material at about -21 dBFS RMS: a new chord of three notes,
    each with a few overtones, every half second, over soft noise. */
float busyMusic (double t)
{
    static const double roots[] = { 110.0, 146.83, 98.0, 130.81, 164.81, 123.47, 87.31, 196.0 };
    // The index of the half-second step. It picks the chord root from the eight in turn and also
    // shifts every partial's phase, so each chord starts differently.
    const int step = (int) (t / 0.5);
    const double root = roots[step % 8];
    double v = 0.0;
    // Three notes at ratios 1, 1.26 and 1.5 of the root. Each has four overtones, with level
    // falling as 1/k.
    for (double ratio : { 1.0, 1.26, 1.5 })
        for (int k = 1; k <= 4; ++k)
            v += 0.056 / k * std::sin (2.0 * pi * root * ratio * k * t + 0.7 * k + step);
    // A deterministic hash of the sample index at 44.1 kHz stands in for random noise, so every
    // run of the test sees the same samples.
    uint32_t h = (uint32_t) std::llround (t * 44100.0) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // The low 16 bits map to [-1, 1). A uniform value has an RMS of 1/√3, so 0.038 of it is about
    // 0.022, or -33 dBFS.
    const double noise = (double) (h & 0xffff) / 32768.0 - 1.0;
    return (float) (v + 0.038 * noise);
}

/** Hum at -40 dBFS: the fundamental at 0.01 and three weaker multiples. */
float quietHum (double hz, double t)
{
    // The fundamental is at 0.01 peak (-40 dBFS), with multiples at 0.005, 0.004 and 0.002.
    return (float) (0.01 * std::sin (2.0 * pi * hz * t) + 0.005 * std::sin (2.0 * pi * 2.0 * hz * t + 0.4)
                    + 0.004 * std::sin (2.0 * pi * 3.0 * hz * t + 0.9) + 0.002 * std::sin (2.0 * pi * 4.0 * hz * t));
}
} // namespace

TEST (CleanUpHum, FindItHearsQuietHumUnderBusyMusic)
{
    constexpr double rate = 44100.0;
    // A frequency of 0 means no hum at all. That pass checks that find-it mode reports 0 and
    // leaves the take untouched.
    for (double hz : { 0.0, 50.0, 60.0 })
    {
        auto take = test::makeTake ((int64_t) (20.0 * rate), rate, 2,
                                    [&] (int, int64_t f)
                                    {
                                        const double t = (double) f / rate;
                                        return busyMusic (t) + (hz > 0.0 ? quietHum (hz, t) : 0.0f);
                                    });
        const auto left = channelOf (*take, 0);
        // Guards the premise that the music sits near -21 dBFS RMS. Without it, the hum-to-music
        // ratio the test relies on would drift unnoticed.
        ASSERT_NEAR (rmsDb (left, rate, 0.0, 20.0), -21.0, 1.5);
        CleanUpSettings settings;
        settings.hum = CleanUpSettings::humFindIt;
        CleanUpReport report;
        auto cleaned = runCleanUp (*take, settings, report);
        EXPECT_EQ (report.humHz, (int) hz) << hz;
        if (hz > 0.0)
            EXPECT_GE (toneDb (left, rate, hz, 2.0, 18.0) - toneDb (channelOf (*cleaned, 0), rate, hz, 2.0, 18.0), 20.0)
                << hz;
        else
            EXPECT_LT (largestDifferenceDb (left, channelOf (*cleaned, 0)), -90.0);
    }
}

//==============================================================================
// Clicks

namespace
{
/** A sustained two-note chord. */
float sustained (double t)
{
    // A 220 Hz note at 0.3 peak with a quieter 330 Hz note at 0.1.
    return (float) (0.3 * std::sin (2.0 * pi * 220.0 * t) + 0.1 * std::sin (2.0 * pi * 330.0 * t + 0.5));
}

/** Adds a click at each position: `ms` long, each sample of random sign and
    0.6 to 1.0 times `level` (the crackle of a record: broadband all through). */
void addClicks (std::vector<float>& x, double rate, double ms, float level, const std::vector<int64_t>& at,
                unsigned seed)
{
    // A fixed seed, so each test adds the same clicks on every run.
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    // The click length in samples, rounded. 0.5 ms at 48000 Hz gives 24 samples; 0.25 ms at 44100
    // Hz gives 11.
    const int length = (int) std::lround (rate * ms / 1000.0);
    for (auto p : at)
        for (int i = 0; i < length; ++i)
            x[(size_t) (p + i)] += level * (value (gen) < 0.0f ? -1.0f : 1.0f) * (0.8f + 0.2f * value (gen));
}

std::shared_ptr<Take> monoTake (const std::vector<float>& x, double rate)
{
    // A one-channel take whose frames are x's samples, in order.
    return test::makeTake ((int64_t) x.size(), rate, 1, [&] (int, int64_t f) { return x[(size_t) f]; });
}

/** The worst, over the clicks, of the RMS difference from `clean` over the
    10 ms around each click (5 ms either side of its start), in dBFS. */
double errorAroundDb (const std::vector<float>& clean, const std::vector<float>& repaired, double rate,
                      const std::vector<int64_t>& at)
{
    double worst = 0.0;
    // Half the window, in samples: 240 at 48000 Hz, so each click is measured over 480 samples.
    // Every click needs at least this much of the signal on either side of it.
    const int64_t reach = (int64_t) (rate * 0.005);
    for (auto p : at)
    {
        double sum = 0.0;
        for (int64_t i = p - reach; i < p + reach; ++i)
            sum += std::pow ((double) clean[(size_t) i] - (double) repaired[(size_t) i], 2.0);
        // Keeps the largest mean-square error among the clicks, so a single poorly repaired click
        // fails the test.
        worst = std::max (worst, sum / (double) (2 * reach));
    }
    return 10.0 * std::log10 (worst + 1.0e-30);
}
} // namespace

struct ClickCase
{
    int level;
    double rate;
    double clickMs;
};

class ClickRepair : public ::testing::TestWithParam<ClickCase>
{
};

TEST_P (ClickRepair, IsolatedClicksInAChordAreRemoved)
{
    const auto c = GetParam();
    std::vector<float> clean ((size_t) (4.0 * c.rate));
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = sustained ((double) i / c.rate);
    std::vector<int64_t> at;
    for (double seconds : { 0.5, 1.157, 1.875, 2.708, 3.125 })
        at.push_back ((int64_t) (seconds * c.rate));
    auto clicked = clean;
    addClicks (clicked, c.rate, c.clickMs, 0.2f, at, 7);
    // Before any repair, the clicks must stand out by more than -35 dB. Otherwise the -50 dB check
    // after repair would prove nothing.
    ASSERT_GT (errorAroundDb (clean, clicked, c.rate, at), -35.0);

    CleanUpSettings settings;
    settings.clicks = c.level;
    CleanUpReport report;
    auto repaired = runCleanUp (*monoTake (clicked, c.rate), settings, report);
    // Exactly one repair for each of the five clicks: none missed and none counted twice.
    EXPECT_EQ (report.clicksFixed, (int) at.size());
    const auto after = channelOf (*repaired, 0);
    EXPECT_LT (errorAroundDb (clean, after, c.rate, at), -50.0);
    // Away from the clicks nothing moves.
    const auto quiet = (size_t) (3.3 * c.rate);
    EXPECT_LT (largestDifferenceDb (std::vector<float> (clicked.begin() + (ptrdiff_t) quiet, clicked.end()),
                                    std::vector<float> (after.begin() + (ptrdiff_t) quiet, after.end())),
               -90.0);
}

// All three strengths are tried at 48 kHz with 24-sample clicks. Medium is also tried at 44.1 kHz
// with clicks of 11 samples.
INSTANTIATE_TEST_SUITE_P (CleanUp, ClickRepair,
                          ::testing::Values (ClickCase { CleanUpSettings::clicksLight, 48000.0, 0.5 },
                                             ClickCase { CleanUpSettings::clicksMedium, 48000.0, 0.5 },
                                             ClickCase { CleanUpSettings::clicksHeavy, 48000.0, 0.5 },
                                             ClickCase { CleanUpSettings::clicksMedium, 44100.0, 0.25 }));

struct Untouched
{
    // Shown in failure messages, and used, without its spaces, as the test's name.
    const char* name;
    std::function<float (double)> signal;
};

class ClickRepairLeavesAlone : public ::testing::TestWithParam<Untouched>
{
};

TEST_P (ClickRepairLeavesAlone, MusicIsNotRepaired)
{
    constexpr double rate = 48000.0;
    const auto& c = GetParam();
    std::vector<float> x ((size_t) (3.0 * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = c.signal ((double) i / rate);
    auto take = monoTake (x, rate);

    CleanUpSettings settings;
    // Clean material is tried at clicksHeavy, and it still must come through with no repair at
    // all.
    settings.clicks = CleanUpSettings::clicksHeavy;
    CleanUpReport report;
    auto after = runCleanUp (*take, settings, report);
    EXPECT_EQ (report.clicksFixed, 0) << c.name;
    EXPECT_LT (largestDifferenceDb (x, channelOf (*after, 0)), -90.0) << c.name;
}

namespace
{
float noiseAt (double t)
{
    // Deterministic white-ish noise from the time.
    const auto n = (uint32_t) std::llround (t * 48000.0);
    // The same hash as busyMusic's noise, but indexed at 48 kHz. It gives repeatable noise in [-1,
    // 1).
    uint32_t h = n * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return (float) ((double) (h & 0xffff) / 32768.0 - 1.0);
}
} // namespace

INSTANTIATE_TEST_SUITE_P (
    CleanUp, ClickRepairLeavesAlone,
    ::testing::Values (
        Untouched { "sine", [] (double seconds) { return 0.5f * (float) std::sin (2.0 * pi * 440.0 * seconds); } },
        Untouched { "snare",
                    [] (double seconds)
                    {
                        // A noise burst from 1.2 s at 0.8 peak, decaying with an 80 ms time
                        // constant. Its sharp, noisy onset must not be read as a click.
                        const double hit = seconds - 1.2;
                        return hit < 0.0 ? 0.0f : 0.8f * noiseAt (seconds) * (float) std::exp (-hit / 0.08);
                    } },
        Untouched { "kick",
                    [] (double seconds)
                    {
                        const double hit = seconds - 1.0;
                        // The phase term 1.2·(1 - e^(-hit/0.02)) adds 60·e^(-hit/0.02) Hz to the
                        // 55 Hz sine. The pitch therefore starts at 115 Hz and falls to 55 Hz
                        // within a few tens of milliseconds, while the level decays with a 250 ms
                        // time constant.
                        return hit < 0.0 ? 0.0f
                                         : 0.9f
                                               * (float) (std::sin (2.0 * pi
                                                                    * (55.0 * hit
                                                                       + 60.0 * (1.0 - std::exp (-hit / 0.02)) * 0.02))
                                                          * std::exp (-hit / 0.25));
                    } },
        Untouched { "note onset over a tone",
                    [] (double seconds)
                    {
                        const double hit = seconds - 1.5;
                        const float bed = 0.1f * (float) std::sin (2.0 * pi * 220.0 * seconds);
                        // An 880 Hz note at 0.5 peak starts at 1.5 s over a 220 Hz bed at 0.1. Its
                        // sudden onset must be left as it is.
                        return bed
                               + (hit < 0.0
                                      ? 0.0f
                                      : 0.5f * (float) (std::sin (2.0 * pi * 880.0 * hit) * std::exp (-hit / 0.4)));
                    } }),
    [] (const auto& testInfo)
    {
        juce::String name (testInfo.param.name);
        // Test names may hold only letters, digits and underscores, so the spaces are removed:
        // "note onset over a tone" becomes "noteonsetoveratone".
        return name.removeCharacters (" ").toStdString();
    });

TEST (CleanUpClicks, AClickNearABlockEdgeIsRepairedAndCountedOnce)
{
    // Minute-long blocks with a second of margin: each of these clicks lies
    // in one block proper and in the neighbouring block's margin.
    constexpr double rate = 48000.0;
    std::vector<float> clean ((size_t) (62.0 * rate));
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = sustained ((double) i / rate);
    // 59.99 s falls just before the minute boundary and 60.3 s just after it. Both must be mended
    // and counted once each, and neither counted a second time through the margin.
    const std::vector<int64_t> at = { (int64_t) (59.99 * rate), (int64_t) (60.3 * rate) };
    auto clicked = clean;
    addClicks (clicked, rate, 0.5, 0.2f, at, 11);

    CleanUpSettings settings;
    settings.clicks = CleanUpSettings::clicksMedium;
    CleanUpReport report;
    auto repaired = runCleanUp (*monoTake (clicked, rate), settings, report);
    EXPECT_EQ (report.clicksFixed, 2);
    EXPECT_LT (errorAroundDb (clean, channelOf (*repaired, 0), rate, at), -50.0);
}

TEST (CleanUpClicks, AGapIsFilledFromBothSides)
{
    constexpr double rate = 48000.0;
    std::vector<float> clean (4096);
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = sustained ((double) i / rate);
    auto x = clean;
    // Overwrites 48 samples, [2000, 2048), with a flat 0.7. fillGap must rebuild them from the
    // chord on either side to within -60 dB (0.001).
    std::fill (x.begin() + 2000, x.begin() + 2048, 0.7f);
    cleanup::Workspace workspace;
    workspace.fillGap (x.data(), 2000, 2048);
    EXPECT_LT (largestDifferenceDb (clean, x), -60.0);

    // A fit needs more than twice its order of samples with some energy in them.
    double a[24];
    // 48 samples are not more than twice an order of 24, so this fit is refused. Silence is
    // refused too, and 1024 samples of the chord fit.
    EXPECT_FALSE (cleanup::fitPredictor (clean.data(), 48, 24, a));
    const std::vector<float> silence (1024, 0.0f);
    EXPECT_FALSE (cleanup::fitPredictor (silence.data(), 1024, 24, a));
    EXPECT_TRUE (cleanup::fitPredictor (clean.data(), 1024, 24, a));
}

//==============================================================================
// Hiss

namespace
{
constexpr double hissRate = 48000.0;
// -60 dBFS RMS, which gives the normal distribution a standard deviation of 0.001.
constexpr double hissLevelDb = -60.0;

/** Gaussian hiss at -60 dBFS RMS throughout; a 1 kHz tone at -20 dBFS peak
    from 4 s on. */
std::shared_ptr<Take> hissyTake (double seconds, int channels)
{
    // A fixed seed, so the hiss is the same on every run.
    std::mt19937 gen (5);
    std::normal_distribution<float> noise (0.0f, (float) std::pow (10.0, hissLevelDb / 20.0));
    const auto frames = (int64_t) (seconds * hissRate);
    // Two values per frame, whatever the channel count. Channel c reads entry f·2 + c, so channel
    // 0's hiss is the same in a mono and a stereo take.
    std::vector<float> values ((size_t) (frames * 2));
    for (auto& v : values)
        v = noise (gen);
    // The noise vector is captured by value, so the sample function keeps its own copy once
    // hissyTake returns.
    return test::makeTake (frames, hissRate, channels,
                           [values] (int c, int64_t f)
                           {
                               const double t = (double) f / hissRate;
                               // A 1 kHz tone at 0.1 peak (-20 dBFS) starts at 4 s. The first four
                               // seconds hold hiss only.
                               const float tone = t >= 4.0 ? 0.1f * (float) std::sin (2.0 * pi * 1000.0 * t) : 0.0f;
                               return values[(size_t) (f * 2 + c)] + tone;
                           });
}
} // namespace

struct HissCase
{
    // The reduction asked for, in dB. The floor of the hiss-only stretch must drop by this much.
    float reduction;
    // When true, the profile is to be learned from 1 s to 3 s, inside the hiss-only stretch,
    // rather than from the quietest parts.
    bool fromSelection;
};

class HissReduction : public ::testing::TestWithParam<HissCase>
{
};

TEST_P (HissReduction, TheFloorDropsByWhatTheSettingPromises)
{
    const auto c = GetParam();
    auto take = hissyTake (10.0, 2);
    CleanUpSettings settings;
    settings.hissReduction = c.reduction;
    if (c.fromSelection)
    {
        settings.hissFrom = (int64_t) (1.0 * hissRate);
        settings.hissTo = (int64_t) (3.0 * hissRate);
    }
    CleanUpReport report;
    auto cleaned = runCleanUp (*take, settings, report);
    EXPECT_TRUE (report.hissReduced);
    EXPECT_EQ (report.hissFromSelection, c.fromSelection);
    // Whichever way the profile is learned, the floor it reports must lie within 0.5 dB of the
    // generated -60 dBFS.
    EXPECT_NEAR (report.hissFloorDb, hissLevelDb, 0.5);
    EXPECT_TRUE (report.note.isEmpty()) << report.note;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto before = channelOf (*take, ch), after = channelOf (*cleaned, ch);
        // The hiss-only stretch.
        const double drop = rmsDb (before, hissRate, 0.5, 3.5) - rmsDb (after, hissRate, 0.5, 3.5);
        EXPECT_NEAR (drop, c.reduction, 1.0) << "channel " << ch; // measured: 6.0, 12.0, 17.8 dB
        // The tone above the hiss.
        EXPECT_NEAR (toneDb (after, hissRate, 1000.0, 5.0, 9.5), toneDb (before, hissRate, 1000.0, 5.0, 9.5), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P (CleanUp, HissReduction,
                          ::testing::Values (HissCase { 6.0f, false }, HissCase { 12.0f, false },
                                             HissCase { 18.0f, false }, HissCase { 12.0f, true },
                                             HissCase { 18.0f, true }));

struct LearningCase
{
    const char* name;
    std::function<std::shared_ptr<Take>()> take;
    double selectFrom, selectTo; // seconds; equal for none
    // `learned` is what learnHissProfile must return and what report.hissReduced must show.
    // `fromSelection` is whether the selection, not the quietest parts, supplied the profile.
    bool learned, fromSelection;
    // The exact note expected in the report; empty when none is expected.
    const char* note;
};

class HissLearning : public ::testing::TestWithParam<LearningCase>
{
};

TEST_P (HissLearning, WhereTheProfileComesFrom)
{
    const auto& c = GetParam();
    auto take = c.take();
    CleanUpSettings settings;
    settings.hissReduction = 12.0f;
    settings.hissFrom = (int64_t) (c.selectFrom * take->sampleRate);
    settings.hissTo = (int64_t) (c.selectTo * take->sampleRate);
    CleanUpReport report;
    HissProfile profile;
    cleanup::Workspace workspace;
    EXPECT_EQ (cleanup::learnHissProfile (*take, settings, 0.0, 8, report, profile, workspace), c.learned) << c.name;
    EXPECT_EQ (report.hissReduced, c.learned);
    EXPECT_EQ (report.hissFromSelection, c.fromSelection);
    EXPECT_EQ (report.note, juce::String (c.note));
    if (c.learned)
    {
        // One profile per channel of the take, each HissProfile::bins long.
        ASSERT_EQ ((int) profile.channels.size(), take->numChannels);
        EXPECT_EQ (profile.channels[0].size(), (size_t) HissProfile::bins);
    }
}

INSTANTIATE_TEST_SUITE_P (
    CleanUp, HissLearning,
    ::testing::Values (
        LearningCase { "quiet parts", [] { return hissyTake (6.0, 1); }, 0.0, 0.0, true, false, "" },
        LearningCase { "a selection of 0.3 s", [] { return hissyTake (6.0, 2); }, 1.0, 1.3, true, true, "" },
        LearningCase { "a selection of 0.1 s", [] { return hissyTake (6.0, 2); }, 1.0, 1.1, true, false,
                       "(The selection was too short to learn the hiss from - half a second or more is best - so the "
                       "quietest parts were used.)" },
        LearningCase { "a selection shorter than a frame",
                       []
                       {
                           // A 0.22 s selection at 8000 Hz is 1760 samples. Here learning fails
                           // outright instead of falling back, and fromSelection still reads true.
                           return test::makeTake (8000 * 3, 8000.0, 1,
                                                  [] (int, int64_t f)
                                                  { return 0.001f * noiseAt ((double) f / 8000.0); });
                       },
                       1.0, 1.22, false, true,
                       "The selection is too short to learn the hiss from: select half a second or more of it." },
        LearningCase { "silence but for a little music",
                       []
                       {
                           return test::makeTake (48000 * 4, 48000.0, 2,
                                                  [] (int, int64_t f) {
                                                      // Zero everywhere except 14336 samples (about 0.3 s)
                                                      // of a loud tone starting at sample 49152. There is
                                                      // no hiss at all to learn from.
                                                      return f >= 49152 && f < 49152 + 7 * 2048
                                                                 ? 0.3f * (float) std::sin (0.05 * (double) f)
                                                                 : 0.0f;
                                                  });
                       },
                       0.0, 0.0, false, false, "There is too little of the take to learn the hiss from." },
        LearningCase { "quiet parts at -35 dBFS",
                       []
                       {
                           return test::makeTake (48000 * 4, 48000.0, 1,
                                                  [] (int, int64_t f)
                                                  {
                                                      // A sine whose RMS is -35 dBFS.
                                                      return (float) (std::pow (10.0, -35.0 / 20.0) * std::sqrt (2.0)
                                                                      * std::sin (0.1 * (double) f));
                                                  });
                       },
                       0.0, 0.0, false, false,
                       "The quietest parts are too loud to be hiss (-35 dBFS): select a stretch with only the hiss in "
                       "it, then CLEAN UP again." }),
    [] (const auto& testInfo)
    {
        juce::String name (testInfo.param.name);
        // Spaces, dots and hyphens each become an underscore, to make valid test names.
        return name.replaceCharacters (" .-", "___").toStdString();
    });

TEST (CleanUpHiss, NoBinFallsBelowTheFloorGain)
{
    // Hiss-only input at -12 dB: the output keeps at least a quarter of the
    // input in every bin (measured on the averaged magnitude spectrum).
    auto take = hissyTake (3.9, 1);
    CleanUpSettings settings;
    settings.hissReduction = 12.0f;
    CleanUpReport report;
    auto cleaned = runCleanUp (*take, settings, report);
    ASSERT_TRUE (report.hissReduced);

    cleanup::Workspace workspace;
    std::vector<float> before ((size_t) HissProfile::bins, 0.0f), after ((size_t) HissProfile::bins, 0.0f);
    const auto x = channelOf (*take, 0), y = channelOf (*cleaned, 0);
    // Skips 24000 samples (0.5 s) at each end. It steps 1024 samples at a time and stops while a
    // full 2048 samples remain before that end margin.
    for (size_t at = 24000; at + 2048 < x.size() - 24000; at += 1024)
    {
        workspace.addMagnitudes (x.data() + at, before.data());
        workspace.addMagnitudes (y.data() + at, after.data());
    }
    // 10^(-12/20) is about 0.251, the quarter promised above. The 0.9 leaves room for the
    // averaging's spread.
    const float floorGain = std::pow (10.0f, -12.0f / 20.0f);
    // The four bins at each end of the spectrum are left out of the check.
    for (int k = 4; k < HissProfile::bins - 4; ++k)
        EXPECT_GE (after[(size_t) k], before[(size_t) k] * floorGain * 0.9f) << "bin " << k;
}

TEST (CleanUpHiss, CleanHighsKeepTheirLevelWhileTheHissDrops)
{
    // Music-like material: sustained tones across the spectrum, the highs
    // quiet as in most recordings yet well above a faint hiss (-60 dBFS RMS),
    // which is alone for the first three seconds.
    struct Tone
    {
        double hz, peakDb;
    };
    // From -20 dBFS at 196 Hz down to -50 dBFS at 11840 Hz. The quietest tone is still about 10 dB
    // above the hiss's -60 dBFS RMS.
    const Tone tones[] = { { 196.0, -20.0 },  { 523.0, -24.0 },  { 1318.0, -30.0 },  { 3136.0, -36.0 },
                           { 6271.0, -42.0 }, { 8372.0, -45.0 }, { 10548.0, -48.0 }, { 11840.0, -50.0 } };
    std::mt19937 gen (11);
    std::normal_distribution<float> noise (0.0f, (float) std::pow (10.0, -60.0 / 20.0));
    const auto frames = (int64_t) (12.0 * hissRate);
    std::vector<float> hiss ((size_t) frames);
    for (auto& v : hiss)
        v = noise (gen);
    auto take = test::makeTake (frames, hissRate, 1,
                                [&] (int, int64_t f)
                                {
                                    const double t = (double) f / hissRate;
                                    double v = hiss[(size_t) f];
                                    // Before 3 s, only the hiss is present, so the profile has a
                                    // hiss-only stretch to learn from.
                                    if (t >= 3.0)
                                        for (const auto& tone : tones)
                                            v += std::pow (10.0, tone.peakDb / 20.0)
                                                 * std::sin (2.0 * pi * tone.hz * t + tone.hz * 0.001);
                                    return (float) v;
                                });

    CleanUpSettings settings;
    settings.hissReduction = 12.0f;
    CleanUpReport report;
    auto cleaned = runCleanUp (*take, settings, report);
    ASSERT_TRUE (report.hissReduced);
    const auto before = channelOf (*take, 0), after = channelOf (*cleaned, 0);

    const double drop = rmsDb (before, hissRate, 0.5, 2.5) - rmsDb (after, hissRate, 0.5, 2.5);
    EXPECT_NEAR (drop, 12.0, 0.5);
    for (const auto& tone : tones)
        EXPECT_NEAR (toneDb (after, hissRate, tone.hz, 4.0, 11.5), toneDb (before, hissRate, tone.hz, 4.0, 11.5), 0.5)
            << tone.hz << " Hz";
}

TEST (CleanUpHiss, TheHumIsNotchedOutBeforeTheHissIsLearned)
{
    // Hiss at -60 dBFS under a strong 50 Hz hum, with music in the first and
    // last seconds so the quietest parts lie where the notches have settled.
    auto hissOnly = hissyTake (6.0, 1);
    auto take =
        test::makeTake (hissOnly->length(), hissRate, 1,
                        [&] (int, int64_t f)
                        {
                            const double t = (double) f / hissRate;
                            const float bed = t < 1.0 || t >= 5.0 ? music (t) : 0.0f;
                            // A 50 Hz hum at 0.05 peak has an RMS of about 0.035, or -29 dBFS, far
                            // above the -60 dBFS hiss.
                            return hissOnly->sampleAt (0, f) + bed + 0.05f * (float) std::sin (2.0 * pi * 50.0 * t);
                        });
    CleanUpSettings settings;
    settings.hissReduction = 6.0f;
    cleanup::Workspace workspace;
    HissProfile profile;

    CleanUpReport notched;
    // Passing 50 Hz notches the hum before learning, so the floor found is the hiss, within 3 dB
    // of -60 dBFS.
    ASSERT_TRUE (cleanup::learnHissProfile (*take, settings, 50.0, 8, notched, profile, workspace));
    EXPECT_NEAR (notched.hissFloorDb, hissLevelDb, 3.0);

    CleanUpReport withHum; // the hum itself, -29 dBFS, would pass for the hiss
    // With no hum frequency given, the quietest parts are dominated by the hum, so the floor reads
    // about -29 dBFS and learning fails.
    EXPECT_FALSE (cleanup::learnHissProfile (*take, settings, 0.0, 8, withHum, profile, workspace));
    EXPECT_NEAR (withHum.hissFloorDb, -29.0, 1.0);
}

TEST (CleanUp, StopsWhenAsked)
{
    // 130 s of hiss, long enough to span several minute-long blocks.
    auto take = hissyTake (130.0, 2);
    CleanUpSettings settings;
    settings.clicks = CleanUpSettings::clicksLight;
    CleanUpReport report;
    int calls = 0;
    double last = 0.0;
    auto result = cleanTake (*take, settings, report,
                             [&] (double p)
                             {
                                 EXPECT_GE (p, last);
                                 last = p;
                                 // The first call answers true and the second false, so exactly
                                 // two progress reports are expected, and the work must end as
                                 // soon as it is told to stop.
                                 return ++calls < 2; // the first block's report asks it to stop
                             });
    EXPECT_EQ (result, nullptr);
    EXPECT_EQ (calls, 2);
    // The progress after the first 60 s of 130: 0.02 + 0.98 · 60 / 130, which is about 0.4723.
    EXPECT_NEAR (last, 0.02 + 0.98 * 60.0 / 130.0, 1.0e-9);
}

//==============================================================================
// Click repair never makes things worse

namespace
{
/** A steady three-note chord scaled so its peak is `peak`. */
std::vector<float> loudChord (double rate, double seconds, float peak)
{
    std::vector<float> x ((size_t) (seconds * rate));
    float largest = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        x[i] = (float) (std::sin (2.0 * pi * 196.0 * t) + 0.7 * std::sin (2.0 * pi * 246.94 * t + 0.4)
                        + 0.5 * std::sin (2.0 * pi * 293.66 * t + 1.1));
        // The largest absolute value before scaling. The loop below divides by it, so the chord's
        // peak lands on `peak`.
        largest = std::max (largest, std::abs (x[i]));
    }
    for (auto& v : x)
        v = std::round (v * peak / largest * 32767.0f) / 32767.0f;
    return x;
}

std::vector<float> loudSine (double rate, double seconds, float peak)
{
    std::vector<float> x ((size_t) (seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::round (32767.0f * peak * (float) std::sin (2.0 * pi * 1000.0 * (double) i / rate)) / 32767.0f;
    return x;
}

/** Mono 16-bit sound as sox makes it (dithered) from `synth` and the effects
    after it. Empty when sox is missing. */
std::vector<float> soxMade (double rate, const juce::StringArray& synth)
{
    const auto file = juce::File::createTempFile (".wav");
    // The sox command line: no input file (-n), the given rate, 16 bits, one channel, written to
    // the temporary WAV. The effects are appended after it.
    juce::StringArray args {
        "sox", "-n", "-r", juce::String ((int) rate), "-b", "16", "-c", "1", file.getFullPathName()
    };
    args.addArray (synth);
    juce::ChildProcess sox;
    std::vector<float> x;
    // Any failure to start, a run longer than 60 s, or a nonzero exit gives an empty vector. The
    // caller's size check then fails the test.
    if (! sox.start (args) || ! sox.waitForProcessToFinish (60000) || sox.getExitCode() != 0)
        return x;
    juce::WavAudioFormat wav;
    // The reader takes over the stream it is given, and `true` has the format delete the stream if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader != nullptr)
    {
        juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
        // Reads every sample of the file's first channel into the single-channel buffer.
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, false);
        x.assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    }
    file.deleteFile();
    return x;
}

std::vector<float> soxSine (double rate, double seconds, float peak)
{
    // A 1 kHz sine from sox, with its volume scaled by `peak`.
    return soxMade (rate, { "synth", juce::String (seconds), "sine", "1000", "vol", juce::String (peak) });
}

std::vector<float> soxChord (double rate, double seconds, float peak)
{
    // Three sines mixed to mono (remix -), then normalised to `peak` in dB. For 0.79, that is
    // 20·log10(0.79), written "-2.05".
    return soxMade (rate, { "synth", juce::String (seconds), "sine", "196", "sine", "247", "sine", "294", "remix", "-",
                            "gain", "-n", juce::String (20.0 * std::log10 ((double) peak), 2) });
}

float peakOf (const std::vector<float>& x)
{
    float largest = 0.0f;
    for (auto v : x)
        largest = std::max (largest, std::abs (v));
    return largest;
}

struct CleanMaterial
{
    const char* name;
    // Every maker takes the same arguments, so the loop below can build each material at each
    // rate.
    std::vector<float> (*make) (double rate, double seconds, float peak);
};
} // namespace

TEST (CleanUpClicks, CleanMaterialIsNeverRepairedAtAnyLevel)
{
    const CleanMaterial materials[] = {
        { "chord", loudChord }, { "sine", loudSine }, { "sox sine", soxSine }, { "sox chord", soxChord }
    };
    for (double rate : { 44100.0, 48000.0 })
        for (auto& m : materials)
        {
            // Five seconds peaking at 0.79, about -2 dBFS: loud, but never clipped.
            const auto x = m.make (rate, 5.0, 0.79f);
            ASSERT_GT (x.size(), 0u) << m.name;
            for (int level :
                 { CleanUpSettings::clicksLight, CleanUpSettings::clicksMedium, CleanUpSettings::clicksHeavy })
            {
                CleanUpSettings settings;
                settings.clicks = level;
                CleanUpReport report;
                auto after = runCleanUp (*monoTake (x, rate), settings, report);
                EXPECT_EQ (report.clicksFixed, 0) << m.name << " at " << rate << ", level " << level;
                EXPECT_LT (largestDifferenceDb (x, channelOf (*after, 0)), -90.0)
                    << m.name << " at " << rate << ", level " << level;
            }
        }
}

TEST (CleanUpClicks, AClickWithATailOnALoudChordIsTakenOutWithoutAnOvershoot)
{
    constexpr double rate = 48000.0;
    const auto clean = loudChord (rate, 5.0, 0.79f);
    const std::vector<int64_t> at = { (int64_t) (2.3 * rate) };
    // 46 samples at 48000 Hz, about 0.96 ms of crackle.
    const double clickMs = 46.0 * 1000.0 / rate; // 46 samples of crackle
    for (int level : { CleanUpSettings::clicksLight, CleanUpSettings::clicksMedium, CleanUpSettings::clicksHeavy })
    {
        auto clicked = clean;
        addClicks (clicked, rate, clickMs, 0.3f, at, 5);
        // ... with a ringing tail that dies away below the detector's threshold.
        for (int i = 0; i < 64; ++i)
            clicked[(size_t) (at[0] + 46 + i)] += 0.1f * (float) (std::exp (-i / 12.0) * std::cos (0.9 * i));
        CleanUpSettings settings;
        settings.clicks = level;
        CleanUpReport report;
        const auto after = channelOf (*runCleanUp (*monoTake (clicked, rate), settings, report), 0);
        // The repair may not push the peak more than 0.01 above the clean chord's, so there is no
        // overshoot past the 0.79 level.
        EXPECT_LE (peakOf (after), peakOf (clean) + 0.01f) << "level " << level;
        // Whatever was done, nothing is further from the clean chord than the click was.
        EXPECT_LE (errorAroundDb (clean, after, rate, at), errorAroundDb (clean, clicked, rate, at))
            << "level " << level;
        // This relies on clicksLight being below clicksMedium and clicksHeavy. From medium up, the
        // click must be found once and brought within -45 dB.
        if (level >= CleanUpSettings::clicksMedium)
        {
            EXPECT_EQ (report.clicksFixed, 1) << "level " << level;
            EXPECT_LT (errorAroundDb (clean, after, rate, at), -45.0) << "level " << level;
        }
        else
        {
            // LIGHT mends clicks up to 1.5 ms: this one, tail and all, is longer.
            EXPECT_LE (report.clicksFixed, 1) << "level " << level;
        }
    }
}
