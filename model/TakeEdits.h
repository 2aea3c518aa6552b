#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

class Take;

/** A piece of the take's source in playing order. Take positions; end is
    exclusive. A reversed segment plays from end - 1 down to start. */
struct Segment
{
    int64_t start = 0;
    int64_t end = 0;
    bool reversed = false;

    int64_t length() const noexcept { return end - start; }
    bool operator== (const Segment& o) const noexcept
    {
        return start == o.start && end == o.end && reversed == o.reversed;
    }
    bool operator!= (const Segment& o) const noexcept { return ! (*this == o); }
};

/** A volume change over a stretch of edit time; from/to are edit positions,
    to exclusive. */
struct GainChange
{
    int64_t from = 0;
    int64_t to = 0;
    float db = 0.0f;

    bool operator== (const GainChange& o) const noexcept { return from == o.from && to == o.to && db == o.db; }
    bool operator!= (const GainChange& o) const noexcept { return ! (*this == o); }
};

enum FadeShape
{
    fadeLinear = 0,
    fadeSCurve = 1,
    fadeLogEqualPower = 2,
    fadeExponential = 3
};

/** The non-destructive edit list of one take. Edit time is the segments laid
    end to end; only [trimIn, trimOut) is heard. */
struct TakeEdits
{
    std::vector<Segment> segments;
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    int64_t fadeIn = 0;
    int64_t fadeOut = 0;
    int fadeInShape = fadeSCurve;
    int fadeOutShape = fadeSCurve;
    float gain = 0.0f; // dB, -60..+24
    std::vector<GainChange> gains;

    static constexpr float minDb = -60.0f;
    static constexpr float maxDb = 24.0f;

    /** The fresh edit list for a take of n frames. */
    static TakeEdits forLength (int64_t n);

    int64_t totalLength() const noexcept;
    int64_t keptLength() const noexcept { return trimOut - trimIn; }

    /** The take position played at edit position p, or -1 outside. */
    int64_t sourcePosition (int64_t p) const noexcept;

    /** Edit positions where one segment ends and the next begins. */
    std::vector<int64_t> joinPositions() const;

    /** The db of the gain change with exactly this from and to, else 0. */
    float gainFor (int64_t from, int64_t to) const noexcept;

    /** Linear gain of the kept take at edit position p (fades, overall gain
        and gain changes with their 256-frame ramps). */
    float gainAt (int64_t p) const noexcept;

    void normalise();
    void keepRange (int64_t a, int64_t b);
    void splitAt (int64_t p);
    void cut (int64_t a, int64_t b);
    void reverse (int64_t a, int64_t b);
    void addGain (int64_t from, int64_t to, float db);

    bool operator== (const TakeEdits& o) const noexcept;
    bool operator!= (const TakeEdits& o) const noexcept { return ! (*this == o); }
};

/** 10^(dB/20), 0 at or below -100 dB. */
float dbToGain (float db) noexcept;
/** 20 log10(gain), floored at -100 dB. */
float gainToDb (float gain) noexcept;

/** Fade curve for x (clamped into 0..1); an unknown shape is linear. */
float fadeCurve (int shape, float x) noexcept;
/** "Linear", "S-Curve", "Log (equal power)", "Exponential"; empty for others. */
juce::String fadeShapeName (int shape);

/** Renders n frames of the edited take for edit positions [start, start + n)
    into numOutputs channels. Allocates nothing and takes no lock: safe on the
    audio thread. The result does not depend on how a range is split into calls. */
/* RT context */
void renderEdited (const Take& take, const TakeEdits& edits, int64_t start, int n, float* const* outputs,
                   int numOutputs) noexcept;

/** The smallest and largest sample of one channel over edit positions
    [from, to), through the segments (a reversed one read from its source
    the same), from the take's summaries for long spans; (0, 0) when the
    span holds no frame of the take. Gains are not applied. `summaryOnly`
    reads no sample (see Take::minMax). Any thread that may read the take. */
std::pair<float, float> editedMinMax (const Take& take, const TakeEdits& edits, int channel, int64_t from, int64_t to,
                                      bool summaryOnly = false) noexcept;

/** The largest absolute sample of the kept part with the overall gain at 0 dB
    (fades and gain changes count). 0 for an empty kept part. */
float peakOfEdited (const Take& take, const TakeEdits& edits);

/** CUT's decision between cutting out and trimming (20 ms tolerance). */
struct CutPlan
{
    enum Kind
    {
        cutOut,
        trimEnd,
        trimStart
    } kind = cutOut;
    int64_t amount = 0; // frames taken off by a trim, or cut out of edit time by cutOut (never negative)
    TakeEdits result;   // the edit list afterwards, normalised
};
CutPlan planCut (const TakeEdits& edits, int64_t a, int64_t b, double sampleRate);

} // namespace lorikeet
