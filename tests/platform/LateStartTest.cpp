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

} // namespace lorikeet
