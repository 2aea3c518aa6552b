#pragma once

#include "ui/deck/DeckBase.h"
#include "ui/waveform/WaveformView.h"
#include "ui/widgets/TapeKnob.h"

namespace lorikeet::ui
{

/** The one-take face (1200 x 780): the waveform of track 1 and three knobs,
    FADE IN, VOLUME and FADE OUT, over the shared deck. */
class SimpleDeck : public DeckBase
{
public:
    explicit SimpleDeck (Session& session);
    ~SimpleDeck() override;

    void zoomBy (double factor) override { waveform.zoomBy (factor, -1.0); }
    void zoomToFit() override { waveform.zoomToFit(); }

    WaveformView& getWaveform() noexcept { return waveform; }
    TapeKnob& fadeInKnob() noexcept { return fadeIn; }
    TapeKnob& volumeKnob() noexcept { return volume; }
    TapeKnob& fadeOutKnob() noexcept { return fadeOut; }

    /** The clock the knobs' undo grouping follows, in seconds (tests set their own). */
    std::function<double()> clock;
    /** Turns of one knob closer together than this are one undo step. */
    static constexpr double groupSeconds = 0.7;

    /** The knobs' mappings: VOLUME in dB (volumeLowestDb..+24), the fades
        in seconds over a kept length of `keptSeconds`. */
    static constexpr double volumeLowestDb = -40.0;
    static TapeKnob::Scale volumeScale();
    static TapeKnob::Scale fadeScale (double keptSeconds);

private:
    void tickFace (double elapsed) override;
    void paintFaceStatic (juce::Graphics& g) override;
    void paintFace (juce::Graphics& g) override;
    void layOutFace() override;
    std::vector<juce::Component*> controlsBeforeKeys() override { return { &waveform }; }
    std::vector<juce::Component*> controlsAfterKeys() override { return { &fadeIn, &volume, &fadeOut }; }
    void setUpKnob (TapeKnob& knob, const juce::String& name, const juce::String& tip,
                    std::function<void (TakeEdits&, double)> apply);

    WaveformView waveform;
    TapeKnob fadeIn, volume, fadeOut;
    const TapeKnob* lastKnob = nullptr;
    double lastKnobEnd = -1.0e9;
    bool knobGestureOpen = false;
    double scaleLength = -1.0;
    juce::String shownValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleDeck)
};

} // namespace lorikeet::ui
