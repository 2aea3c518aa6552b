#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "model/Take.h"

namespace lorikeet
{

/** What CLEAN UP is asked to take out of a take. */
struct CleanUpSettings
{
    enum HumMode
    {
        humOff = 0,
        humFindIt = 1,
        hum50 = 2,
        hum60 = 3
    };
    enum ClickLevel
    {
        clicksOff = 0,
        clicksLight = 1,
        clicksMedium = 2,
        clicksHeavy = 3
    };

    int hum = humOff;
    int humHarmonics = 8; // how many multiples of the mains frequency get a notch
    int clicks = clicksOff;
    float hissReduction = 0.0f; // dB: 0 (off), 6, 12 or 18
    int64_t hissFrom = 0;       // take positions of the stretch to learn the hiss from;
    int64_t hissTo = 0;         // equal when there is none

    bool anythingChosen() const noexcept { return hum != humOff || clicks != clicksOff || hissReduction > 0.0f; }
};

/** What CLEAN UP did, filled by the job and read when it completes. */
struct CleanUpReport
{
    int humHz = 0; // mains frequency taken out (50 or 60), 0 if none
    bool humAsked = false;
    int clicksFixed = 0;
    bool hissReduced = false; // a hiss profile was learned and applied
    bool hissFromSelection = false;
    float hissFloorDb = -200.0f; // level of what the profile was learned from, dBFS
    juce::String note;           // an explanation to add to the status, or empty

    /** Whether any of hum, clicks or hiss changed the sound. */
    bool changedSomething() const noexcept { return humHz > 0 || clicksFixed > 0 || hissReduced; }
};

/** The average magnitude spectrum of a take's hiss, per channel. */
struct HissProfile
{
    static constexpr int bins = 1025;
    std::vector<std::vector<float>> channels; // one or two, each `bins` long
    float floorDb = -200.0f;
};

namespace cleanup
{
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder; // 2048
constexpr int hopSize = fftSize / 4;   // 512

/** Mono (left + right) / 2 pieces of about two seconds, evenly spread over
    the take (at most 30), each already multiplied by its Hann window.
    Empty when the take is shorter than one piece. */
std::vector<std::vector<float>> analysisChunks (const Take& take);

/** Goertzel power of a (windowed) chunk at `hz`. */
double goertzelPower (const float* x, int n, double hz, double rate) noexcept;

/** 50 or 60 when a steady mains hum stands out in enough of the chunks, else 0. */
int detectHum (const std::vector<std::vector<float>>& chunks, double rate);

/** The exact frequency within +-0.4 Hz of `base` (0.02 Hz steps) where the
    first three harmonics are strongest over all chunks. */
double refineHum (const std::vector<std::vector<float>>& chunks, double rate, double base);

/** Sets up the notches at the multiples of `hz` below 0.45 x rate (at most
    `harmonics`), with zeroed memories, and runs them over x in place. */
void notchHum (float* x, int n, double rate, double hz, int harmonics) noexcept;

/** How many notches notchHum puts in. */
int notchCount (double rate, double hz, int harmonics) noexcept;

/** Linear prediction of order p fitted to n samples (Hann weighted
    autocorrelation, Levinson-Durbin). On success a[0..p-1] holds the
    coefficients of x[i] ~ sum a[j] x[i - 1 - j]. */
[[nodiscard]] bool fitPredictor (const float* x, int n, int order, double* a) noexcept;

/** Where and how clicks are repaired in one buffer. */
struct ClickRegion
{
    int takeStart = 0, takeEnd = 0;   // the part of the buffer inside the take
    int blockStart = 0, blockEnd = 0; // the block proper
};

class ClickRepairer;
class HissReducer;

/** The reusable working memory of one clean-up (FFT plan, scratch buffers).
    Not thread-safe: one per job. */
class Workspace
{
public:
    Workspace();
    ~Workspace();

    /** Repairs the clicks of one channel buffer in place for a level 1..3;
        returns how many repaired clicks start in the block proper. */
    int repairClicks (float* x, int n, int level, double rate, const ClickRegion& region);

    /** Fills x[a, b) from both sides by linear prediction (needs 512 real
        samples on either side). */
    void fillGap (float* x, int a, int b) noexcept;

    /** Replaces x by its hiss-reduced version (spectral subtraction). */
    void reduceHiss (float* x, int n, const std::vector<float>& profile, float floorGain);

    /** Adds the 1025 bin magnitudes of one windowed 2048-sample frame into `sum`. */
    void addMagnitudes (const float* frame, float* sum);

private:
    std::unique_ptr<ClickRepairer> clicks;
    std::unique_ptr<HissReducer> hiss;
};

/** Learns the hiss per channel from the selection in `settings` or the
    quietest parts, notching out the hum at `humHz` (0: none) first. Fills the
    report's hiss fields and note; false when no profile could be learned. */
[[nodiscard]] bool learnHissProfile (const Take& take, const CleanUpSettings& settings, double humHz, int humHarmonics,
                                     CleanUpReport& report, HissProfile& profile, Workspace& workspace);
} // namespace cleanup

/** Cleans a whole take as `settings` asks and fills `report`. Returns the new
    take (same rate, channels, length and capacity), or nothing when the
    progress callback asked it to stop. Runs on the job thread. */
std::shared_ptr<Take> cleanTake (const Take& take, const CleanUpSettings& settings, CleanUpReport& report,
                                 const std::function<bool (double)>& progress);

} // namespace lorikeet
