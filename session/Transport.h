#pragma once

#include <functional>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "engine/Player.h"
#include "session/TapeDocument.h"

namespace lorikeet
{

/** Playback as the deck's keys drive it: play, pause, stop, wind, cue and
    loop, a small state machine over the `Player`. It reads the document for
    what there is to play and where the selection is; it never changes the
    tape. Whether a command may run now is the session's business: the
    transport only keeps its own states consistent. Message thread only. */
class Transport
{
public:
    enum class State
    {
        stopped,
        playing,
        paused,
        winding // winding with REW / F.FWD held, or gliding to a cue point
    };

    struct Listener
    {
        virtual ~Listener() = default;
        /** The state, the playhead or the loop changed. */
        virtual void transportChanged() = 0;
    };

    /** `publish` puts the document's tape in the player (the session knows
        what to leave out while recording). */
    Transport (Player& player, const TapeDocument& document, std::function<void()> publish);

    void setListener (Listener* l) noexcept { listener = l; }
    /** The clock winding and cueing follow, in milliseconds (tests set their own). */
    void setClock (std::function<double()> millisecondClock) { clock = std::move (millisecondClock); }

    State state() const noexcept { return current; }
    bool isCueing() const noexcept { return cueing; }
    bool isLoopOn() const noexcept { return loop; }
    /** Looping is on, in the multitrack deck, over a selection. */
    bool loopActive() const noexcept;
    /** Where the deck stands when stopped. */
    DeckPosition playhead() const noexcept { return head; }
    /** Where the deck is now: the player's position while playing, the wind or cue position while winding. */
    DeckPosition position() const;
    /** The playhead, or the player's position while playing (where a recording joins). */
    DeckPosition playheadNow() const;
    /** How fast the reels turn: 1 playing, +-4..16 winding, +-14 cueing, 0 else. */
    double reelSpeed() const;

    void play();
    /** PAUSE in playback: holds, or carries on when held. */
    void pause();
    void stop();
    /** Wind keys: pressing starts winding (-1 back, +1 on), releasing ends it;
        a tap shorter than 250 ms moves 5 seconds. */
    void startWinding (int direction);
    void stopWinding();
    /** Glides the playhead to a position. */
    void cueTo (DeckPosition target);
    /** Home: to the content's start, or to 0 when already there. */
    void goToStart();
    /** End: to the content's end. */
    void goToEnd();
    void setLoop (bool on);
    /** Moves the playhead (seeks while playing). */
    void setPlayhead (DeckPosition position);

    /** Stops playback and winding, keeping where it stood (before an edit, a recording or a job). */
    void halt();
    /** Stops playback only (winding goes on). */
    void stopPlayback();
    /** Ends winding and cueing where they are. */
    void resetWinding();
    /** Puts the playhead somewhere without cueing (after a cut, a recording). */
    void placePlayhead (DeckPosition position) noexcept { head = position; }
    /** Carries on playing from a new place (the tape under it changed). */
    void jumpPlaying (DeckPosition from, DeckPosition to);
    /** The end the player stops (or loops) at, after the selection or loop changed. */
    void recomputeEnd();

    /** One tick of the session's timer: notices the end of playback and moves winding and cueing. */
    void tick();

private:
    double nowMs() const;
    double windSpeed() const;
    double cuePosition() const;
    void advanceWinding();
    void changed();

    Player& player;
    const TapeDocument& document;
    std::function<void()> publish;
    Listener* listener = nullptr;
    std::function<double()> clock;

    State current = State::stopped;
    DeckPosition head;
    bool loop = false;

    int windDirection = 0;
    bool resumeAfterWind = false;
    bool cueing = false;
    DeckPosition windTarget, windOrigin;
    double windStartMs = 0.0, windDurationMs = 0.0, windPressMs = 0.0, windLastTickMs = 0.0;
    double woundPosition = 0.0;

    JUCE_DECLARE_NON_COPYABLE (Transport)
};

} // namespace lorikeet
