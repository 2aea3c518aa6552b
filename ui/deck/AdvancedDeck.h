#pragma once

#include "ui/deck/DeckBase.h"
#include "ui/lanes/TrackLanes.h"
#include "ui/strip/ChannelStrip.h"

namespace lorikeet::ui
{

/** The multitrack face (1500 x 846): the tape as up to 16 track lanes, a
    channel strip for the selected track and one for the master, over the
    shared deck with REVERSE, AUTO REC and LOOP. */
class AdvancedDeck : public DeckBase
{
public:
    explicit AdvancedDeck (Session& session);
    ~AdvancedDeck() override;

    void zoomBy (double factor) override { lanes.zoomBy (factor); }
    void zoomToFit() override { lanes.zoomToFit(); }

    TrackLanes& getLanes() noexcept { return lanes; }
    ChannelStrip& trackStrip() noexcept { return selectedStrip; }
    ChannelStrip& masterStrip() noexcept { return master; }

    /** The help lines beside the meters, top to bottom. */
    static const juce::StringArray& helpLines();

private:
    void tickFace (double elapsed) override;
    void paintFaceStatic (juce::Graphics& g) override;
    void layOutFace() override;
    std::vector<juce::Component*> controlsBeforeKeys() override { return { &lanes }; }
    std::vector<juce::Component*> controlsAfterKeys() override { return { &selectedStrip, &master }; }

    TrackLanes lanes;
    ChannelStrip selectedStrip, master;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedDeck)
};

} // namespace lorikeet::ui
