// Finding in what the output played the start of a stream that a capture
// joined late: the output's frames, as its monitor gave them, against the
// capture's first frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <juce_core/juce_core.h>

#include "platform/desktop/LateStart.h"

namespace lorikeet
{

namespace
{
using Frames = std::vector<float>; // interleaved stereo
using Outcome = LateStart::Outcome;

Frames silence (int frames)
{
    return Frames ((size_t) frames * 2, 0.0f);
}

/** Never-zero noise, different for each seed. */
Frames noise (int frames, int seed)
{
    juce::Random random (seed);
    Frames f ((size_t) frames * 2);
    for (auto& s : f)
        s = (random.nextBool() ? 1.0f : -1.0f) * (0.05f + 0.4f * random.nextFloat());
    return f;
}

/** A tone of exactly 48 frames a period: it repeats itself bit for bit. */
Frames tone (int frames)
{
    Frames f ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        f[(size_t) i * 2] = f[(size_t) i * 2 + 1] =
            (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (double) (i % 48) / 48.0 + 0.1));
    return f;
}

Frames join (std::initializer_list<Frames> parts)
{
    Frames all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

Frames from (const Frames& f, int frame)
{
    return Frames (f.begin() + frame * 2, f.end());
}

Frames plus (Frames a, const Frames& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

/** The output as a ring that has wrapped: it holds just the played frames,
    after `dropped` frames long gone, so they straddle the ring's end. */
struct Output
{
    Output (const Frames& played, int64_t dropped) : storage (played.size())
    {
        const auto frames = (int64_t) played.size() / 2;
        ring.data = storage.data();
        ring.capacity = frames;
        ring.written = dropped + frames;
        for (int64_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 2; ++c)
                storage[(size_t) ((dropped + i) % frames) * 2 + c] = played[(size_t) i * 2 + c];
        offset = dropped;
    }
    Frames storage;
    FrameRing ring;
    int64_t offset = 0; // where the played frames begin in the ring's count
};

struct Case
{
    const char* name;
    Frames played;   // what the output played
    Frames captured; // what the capture heard of the stream, from its first frame
    Outcome outcome;
    int from = 0, to = 0; // recovered: the played frames that are the missing start
};

void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.name;
}

Case lateCase (const char* name, Frames before, const Frames& stream, int missed, Frames after = {})
{
    const int lead = (int) before.size() / 2;
    return { name, join ({ before, stream, after }), from (stream, missed), Outcome::recovered, lead, lead + missed };
}

std::vector<Case> cases()
{
    const auto a = noise (6000, 1), b = noise (3000, 2);
    std::vector<Case> c;
    c.push_back (lateCase ("AloneItsFirst2400FramesComeFromTheOutput", silence (1000), a, 2400));
    c.push_back (lateCase ("AFewMissingFramesAfterAnotherStreamEnded", join ({ b, silence (200) }), a, 7));
    // A short silence inside the start is part of it.
    c.push_back (
        lateCase ("ItsStartHasAShortSilenceInside", silence (500), join ({ noise (300, 3), silence (20), a }), 1200));
    c.push_back ({ "HeardFromItsFirstFrame", join ({ silence (1000), a }), a, Outcome::whole });
    c.push_back ({ "JoinedInItsLeadingSilence", join ({ silence (1000), silence (300), a }),
                   join ({ silence (200), a }), Outcome::whole });
    // Another program sounds while the new stream starts: not in the output alone.
    c.push_back ({ "AnotherSoundsMeanwhile", plus (join ({ silence (1000), a }), noise (7000, 4)), from (a, 2400),
                   Outcome::wait });
    c.push_back ({ "AnotherSoundsInItsLeadingSilence", join ({ silence (1000), noise (200, 5), silence (100), a }),
                   join ({ silence (200), a }), Outcome::unknown });
    // Sound right up to the stream's start, further back than a start can be.
    c.push_back ({ "SoundAllTheWayBack", join ({ noise (30000, 6), a }), from (a, 2400), Outcome::unknown });
    c.push_back ({ "ASteadyToneCannotBePlaced", join ({ silence (1000), tone (6000) }), from (tone (6000), 2400),
                   Outcome::unknown });
    // The output's monitor has not sent that far yet.
    c.push_back ({ "TheOutputIsBehind", join ({ silence (1000), Frames (a.begin(), a.begin() + 2400 * 2) }),
                   from (a, 2400), Outcome::wait });
    c.push_back ({ "TooLittleHeardYet", join ({ silence (1000), a }),
                   Frames (a.begin() + 2400 * 2, a.begin() + 2440 * 2), Outcome::wait });
    c.push_back ({ "SilentLongEnough", join ({ silence (1000), silence (6000) }), silence (4800), Outcome::whole });
    c.push_back ({ "SilentNotLongEnough", join ({ silence (1000), silence (6000) }), silence (1000), Outcome::wait });
    return c;
}

class LateStartCases : public testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (LateStartCases, FindsWhatTheCaptureMissed)
{
    const auto& c = GetParam();
    const Output output (c.played, 12345);
    const auto found = findLateStart (c.captured.data(), (int64_t) c.captured.size() / 2, 2, output.ring, 24000, 4800);
    EXPECT_EQ ((int) found.outcome, (int) c.outcome);
    if (c.outcome == Outcome::recovered && found.outcome == Outcome::recovered)
    {
        EXPECT_EQ (found.from - output.offset, c.from);
        EXPECT_EQ (found.to - output.offset, c.to);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, LateStartCases, testing::ValuesIn (cases()),
                          [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// A stream that starts while another plays, heard apart and placed: the
// output mixed both (as the server does, one rounding per sum).

struct AmongCase
{
    const char* name;
    int missed;       // frames of the new stream's start its capture missed
    bool otherKnown;  // the playing stream's frames are at hand where the new one starts
    bool thirdSounds; // a third sound nobody heard apart plays too
    Outcome outcome;
};

void PrintTo (const AmongCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlaceAmongCases : public testing::TestWithParam<AmongCase>
{
};

TEST_P (PlaceAmongCases, PlacesTheNewStreamByWhatTheOutputPlayedLessTheOthers)
{
    const auto& c = GetParam();
    const int playingFrom = 1000, newFrom = 5000, total = 12000;
    const auto playing = noise (total - playingFrom, 7);
    const auto added = join ({ silence (1), noise (total - newFrom - 1, 8) }); // its first frame silent, then sound
    auto played = silence (total);
    for (int i = playingFrom; i < total; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            played[(size_t) i * 2 + ch] = playing[(size_t) (i - playingFrom) * 2 + ch];
    for (int i = newFrom; i < total; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            played[(size_t) i * 2 + ch] += added[(size_t) (i - newFrom) * 2 + ch];
    if (c.thirdSounds)
        played = plus (played, noise (total, 9));
    const Output output (played, 777);

    // The playing stream, as its capture holds it: its frame i went into the
    // output's frame i + offset; here its frames from 2000 on, or only up to
    // the new stream's start.
    PlacedStream other;
    other.first = 2000;
    other.count = c.otherKnown ? (int64_t) playing.size() / 2 - other.first : newFrom - playingFrom - other.first - 100;
    other.frames = playing.data() + other.first * 2;
    other.offset = output.offset + playingFrom;

    const auto captured = from (added, c.missed);
    const auto found = placeAmong (captured.data(), (int64_t) captured.size() / 2, 2, output.ring, { other }, 8000);
    EXPECT_EQ ((int) found.outcome, (int) c.outcome);
    if (c.outcome != Outcome::wait && found.outcome != Outcome::wait)
    {
        EXPECT_EQ (found.at - output.offset, newFrom + c.missed);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, PlaceAmongCases,
                          testing::Values (AmongCase { "HeardFromItsFirstFrame", 0, true, false, Outcome::whole },
                                           AmongCase { "ItsStartMissed", 480, true, false, Outcome::unknown },
                                           AmongCase { "TheOtherNotAtHand", 0, false, false, Outcome::wait },
                                           AmongCase { "AThirdSoundUnheard", 0, true, true, Outcome::wait }),
                          [] (const auto& row) { return std::string (row.param.name); });

} // namespace lorikeet
