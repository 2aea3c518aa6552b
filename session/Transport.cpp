/*
 * Runs the deck's playback state machine over a Player. Its states are stopped, playing, paused
 * and winding, where winding covers both holding a wind key and gliding to a cue point. While
 * stopped or paused the position is kept in head, and while playing it is read from the Player.
 * While winding it is worked out from a millisecond clock: from elapsed time and wind speed, or
 * along an eased curve toward the cue target. The session's timer must call tick for the end of
 * playback, key winding and cue glides to move on. publish is called before play starts and after
 * stops, and changed() tells the listener.
 */
#include "session/Transport.h"

#include <cmath>

namespace lorikeet
{

namespace
{
/** A loop plays on past the content's end for an hour before it would stop. */
int64_t loopRunOn (double rate)
{
    // At 48000 frames a second the run-on is 172,800,000 frames.
    return (int64_t) (rate * 3600.0);
}
} // namespace

Transport::Transport (Player& p, const TapeDocument& doc, std::function<void()> publishTape)
    : player (p),
      document (doc),
      publish (std::move (publishTape))
{
}

bool Transport::loopActive() const noexcept
{
    // Looping only counts in the multitrack deck and over a non-empty selection, even when loop is
    // on.
    return loop && document.multitrack() && ! document.selection().isEmpty();
}

DeckPosition Transport::position() const
{
    if (current == State::playing)
        return DeckPosition (player.getPosition());
    // While winding, the position is not stored but worked out from the clock, then rounded to
    // whole frames: the eased cue curve when cueing, else the wound position.
    if (current == State::winding)
        return DeckPosition ((int64_t) std::llround (cueing ? cuePosition() : woundPosition));
    return head;
}

DeckPosition Transport::playheadNow() const
{
    return current == State::playing ? DeckPosition (player.getPosition()) : head;
}

double Transport::reelSpeed() const
{
    switch (current)
    {
        case State::playing: return 1.0;
        case State::winding:
            if (cueing)
                return windTarget < windOrigin ? -14.0 : 14.0;
            return windDirection * windSpeed();
        default: return 0.0;
    }
}

void Transport::changed()
{
    if (listener != nullptr)
        listener->transportChanged();
}

//==============================================================================
// Play, pause, stop

void Transport::recomputeEnd()
{
    // In the multitrack deck with loop on, the end lies an hour past the later of the content's
    // end and the selection's end. In the single-track deck, a selection can only bring the end
    // earlier.
    const auto content = document.playContent();
    int64_t end = content.end.frames;
    const auto selection = document.selection();
    if (! selection.isEmpty())
    {
        if (document.multitrack() && loop)
            end = std::max (content.end, selection.end).frames + loopRunOn (document.tape()->rate);
        else if (! document.multitrack())
            end = std::min (end, selection.end.frames);
    }
    player.setEnd (end);
}

void Transport::play()
{
    if (current == State::playing)
        return;
    resetWinding();

    // The range starts as the content and becomes the selection when one is set and is not empty
    // after clipping. The multitrack deck only keeps the selection from starting below 0, while
    // the single-track deck clamps both of its ends into the content. A playhead outside the
    // selection jumps to its start.
    DeckRange range = document.playContent();
    const auto selection = document.selection();
    if (! selection.isEmpty())
    {
        DeckRange clipped = selection;
        if (document.multitrack())
            clipped.start = DeckPosition::max (clipped.start, {});
        else
        {
            clipped.start = DeckPosition::clamp (clipped.start, range.start, range.end);
            clipped.end = DeckPosition::clamp (clipped.end, range.start, range.end);
        }
        if (! clipped.isEmpty())
        {
            range = clipped;
            if (head < clipped.start || head >= clipped.end)
                head = clipped.start;
        }
    }

    // A playhead outside the range plays from the range's start. With nothing left to play, the
    // call returns and the state is unchanged.
    const auto start = range.contains (head) ? head : range.start;
    auto end = range.end;
    if (document.multitrack() && loop && ! selection.isEmpty())
        end = DeckPosition::max (range.end, selection.end) + loopRunOn (document.tape()->rate);
    if (start >= end)
        return;

    // The tape is published before the player starts, so the player holds the document's current
    // content.
    publish();
    player.play (start.frames, end.frames);
    current = State::playing;
    changed();
}

void Transport::pause()
{
    if (current == State::playing)
    {
        head = DeckPosition (player.getPosition());
        player.stop();
        current = State::paused;
        changed();
    }
    else if (current == State::paused)
    {
        // Pressed while paused, PAUSE resumes through play. The state is set to stopped first, so
        // if play finds nothing to play the deck is left stopped rather than paused.
        current = State::stopped;
        play();
    }
}

void Transport::stop()
{
    switch (current)
    {
        case State::playing:
            head = DeckPosition (player.getPosition());
            player.stop();
            current = State::stopped;
            break;
        case State::paused: current = State::stopped; break;
        case State::winding:
            // position is read before the wind fields are cleared, since its result depends on
            // cueing and the wound position.
            head = position();
            windDirection = 0;
            cueing = false;
            resumeAfterWind = false;
            current = State::stopped;
            break;
        // Stop while already stopped neither publishes nor notifies.
        default: return;
    }
    publish();
    changed();
}

void Transport::halt()
{
    stopPlayback();
    resetWinding();
}

void Transport::stopPlayback()
{
    if (current == State::playing)
        head = DeckPosition (player.getPosition());
    // The player is stopped in every state, but a winding state is left as it is.
    player.stop();
    if (current == State::playing || current == State::paused)
        current = State::stopped;
}

void Transport::resetWinding()
{
    windDirection = 0;
    resumeAfterWind = false;
    cueing = false;
    if (current == State::winding)
        current = State::stopped;
}

void Transport::jumpPlaying (DeckPosition from, DeckPosition to)
{
    player.play (from.frames, to.frames);
}

void Transport::setLoop (bool on)
{
    loop = on;
    publish();
    if (current == State::playing)
        recomputeEnd();
    changed();
}

void Transport::setPlayhead (DeckPosition p)
{
    // Positions are clamped between 0 and the selection limit, which counts as 0 when it is
    // negative.
    p = DeckPosition::clamp (p, {}, DeckPosition::max ({}, document.selectionLimit()));
    if (current == State::playing)
    {
        // While playing, a seek to or past the player's end is ignored, but the listener is still
        // told.
        if (p.frames < player.getEndPosition())
            player.seek (p.frames);
    }
    else
    {
        head = p;
        resetWinding();
    }
    changed();
}

//==============================================================================
// Winding and cueing

double Transport::nowMs() const
{
    // A clock set through setClock takes the place of the high-resolution millisecond counter.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

double Transport::windSpeed() const
{
    const double held = (nowMs() - windPressMs) / 1000.0;
    // Speed grows linearly from 4 to 16 over the first 1.5 seconds held: 0.75 s gives 10, and 1.5
    // s or more gives 16.
    return 4.0 + 12.0 * std::min (held / 1.5, 1.0);
}

double Transport::cuePosition() const
{
    // e is the share of the glide's time gone, eased by e²(3 − 2e) so the glide starts and ends
    // slowly: e = 0.25 gives 0.156 and e = 0.5 gives 0.5. A duration of 0 puts the position at the
    // target at once.
    const double e = windDurationMs > 0.0 ? juce::jlimit (0.0, 1.0, (nowMs() - windStartMs) / windDurationMs) : 1.0;
    return (double) windOrigin.frames + (double) (windTarget - windOrigin) * e * e * (3.0 - 2.0 * e);
}

void Transport::startWinding (int direction)
{
    if (direction == 0)
        return;
    // A second key press while already winding by key is ignored. A press during a cue takes over
    // from where the glide has reached.
    if (current == State::winding && ! cueing)
        return;

    if (current == State::playing)
    {
        head = DeckPosition (player.getPosition());
        player.stop();
        // Winding out of playback remembers to play again when the key is released.
        resumeAfterWind = true;
    }
    else if (current == State::winding && cueing)
    {
        head = DeckPosition ((int64_t) std::llround (cuePosition()));
    }
    cueing = false;
    windDirection = direction > 0 ? 1 : -1;
    windPressMs = windLastTickMs = nowMs();
    windOrigin = head;
    woundPosition = (double) head.frames;
    current = State::winding;
    changed();
}

void Transport::advanceWinding()
{
    const double now = nowMs();
    // While cueing, the position comes from cuePosition, so no wound position is built up.
    if (cueing)
        return;
    const double dt = (now - windLastTickMs) / 1000.0;
    windLastTickMs = now;
    // Frames move on by speed times elapsed seconds times the deck rate: at speed 10, 20 ms and
    // 48000 frames a second that is 9600 frames. The result is clamped between 0 and the selection
    // limit.
    woundPosition += windDirection * windSpeed() * dt * document.deckRate();
    woundPosition =
        juce::jlimit (0.0, (double) std::max ((int64_t) 0, document.selectionLimit().frames), woundPosition);
}

void Transport::stopWinding()
{
    if (current != State::winding || cueing || windDirection == 0)
        return;
    advanceWinding();
    const auto limit = DeckPosition::max ({}, document.selectionLimit());
    // A release within 250 ms of the press counts as a tap and moves five seconds from the origin.
    // At 48000 frames a second that is ±240000 frames, clamped to the limit.
    if (nowMs() - windPressMs < 250.0)
        head = DeckPosition::clamp (windOrigin + (int64_t) std::llround (windDirection * 5.0 * document.deckRate()), {},
                                    limit);
    else
        head = DeckPosition ((int64_t) std::llround (woundPosition));

    windDirection = 0;
    current = State::stopped;
    const bool resume = resumeAfterWind;
    resumeAfterWind = false;
    // A wind begun during playback plays on from where the wind stopped.
    if (resume)
        play();
    publish();
    changed();
}

void Transport::cueTo (DeckPosition target)
{
    target = DeckPosition::clamp (target, {}, DeckPosition::max ({}, document.selectionLimit()));
    const auto from = current == State::winding ? position() : head;
    windDirection = 0;
    resumeAfterWind = false;
    // Cueing to where the deck already stands ends any winding at once instead of starting a
    // glide.
    if (target == from)
    {
        head = target;
        cueing = false;
        if (current == State::winding)
            current = State::stopped;
        changed();
        return;
    }
    const double seconds = std::abs ((double) (target - from)) / document.deckRate();
    windOrigin = from;
    windTarget = target;
    windStartMs = nowMs();
    // The glide lasts 250 ms plus 110 ms per doubling of one plus the distance in seconds, kept
    // within 250 to 900 ms. A distance of 1 second takes 360 ms, and 63 seconds or more takes 900
    // ms.
    windDurationMs = juce::jlimit (250.0, 900.0, 250.0 + 110.0 * std::log2 (1.0 + seconds));
    cueing = true;
    current = State::winding;
    changed();
}

void Transport::goToStart()
{
    const auto start = document.playContent().start;
    const auto at = current == State::playing ? DeckPosition (player.getPosition()) : position();
    // At or before the content's start, Home goes to 0, otherwise to the start. While playing it
    // seeks instead of gliding.
    const auto target = at <= start ? DeckPosition() : start;
    if (current == State::playing)
    {
        player.seek (target.frames);
        return;
    }
    cueTo (target);
}

void Transport::goToEnd()
{
    const auto end = document.playContent().end;
    // While playing, End stops at once and sets the playhead to the content's end, without a
    // glide.
    if (current == State::playing)
    {
        player.stop();
        head = end;
        current = State::stopped;
        publish();
        changed();
        return;
    }
    cueTo (end);
}

//==============================================================================

void Transport::tick()
{
    if (current == State::playing)
    {
        // When the player reports that it has finished, the playhead is set to the player's end
        // position.
        if (player.consumeFinished())
        {
            head = DeckPosition (player.getEndPosition());
            current = State::stopped;
            publish();
            changed();
        }
        return;
    }
    if (current == State::winding)
    {
        if (cueing)
        {
            // A glide ends once its duration has passed, landing exactly on the target.
            if (nowMs() - windStartMs >= windDurationMs)
            {
                head = windTarget;
                cueing = false;
                current = State::stopped;
                publish();
            }
        }
        else
        {
            advanceWinding();
        }
        // Each tick while winding notifies the listener, so it can follow the moving position.
        changed();
    }
}

} // namespace lorikeet
