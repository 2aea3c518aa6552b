// Play, pause and stop as the deck's keys drive them.
#include "session/Session.h"

#include <cmath>

namespace lorikeet
{

FrameRange Session::playContent() const
{
    if (mode == Mode::advanced)
        return tape->extent();
    if (tape->tracks.empty() || ! tape->tracks[0].hasTake())
        return {};
    auto& t = tape->tracks[0];
    const auto start = (int64_t) std::floor ((double) t.edits.trimIn / (double) t.mix.speed);
    const auto end = (int64_t) std::ceil ((double) t.edits.trimOut / (double) t.mix.speed) + t.reverbTail (t.take->sampleRate);
    return { start, std::max (start, end) };
}

void Session::recomputePlayerEnd()
{
    const auto content = playContent();
    int64_t end = content.end;
    if (! selection.isEmpty())
    {
        if (mode == Mode::advanced && loop)
            end = std::max (content.end, selection.end) + (int64_t) (tape->rate * 3600.0);
        else if (mode == Mode::simple)
            end = std::min (end, selection.end);
    }
    player.setEnd (end);
}

void Session::play()
{
    if (! deckHasAudio())
        return;
    if (state == State::recording || state == State::recordingPaused || state == State::loading || state == State::busy)
        return;
    if (state == State::playing)
        return;
    resetWinding();

    FrameRange range = playContent();
    if (! selection.isEmpty())
    {
        FrameRange clipped = selection;
        if (mode == Mode::advanced)
            clipped.start = std::max<int64_t> (clipped.start, 0);
        else
        {
            clipped.start = juce::jlimit (range.start, range.end, clipped.start);
            clipped.end = juce::jlimit (range.start, range.end, clipped.end);
        }
        if (! clipped.isEmpty())
        {
            range = clipped;
            if (playhead < clipped.start || playhead >= clipped.end)
                playhead = clipped.start;
        }
    }

    const int64_t start = (playhead >= range.start && playhead < range.end) ? playhead : range.start;
    int64_t end = range.end;
    if (mode == Mode::advanced && loop && ! selection.isEmpty())
        end = std::max (range.end, selection.end) + (int64_t) (tape->rate * 3600.0);
    if (start >= end)
        return;

    publish();
    player.play (start, end);
    state = State::playing;
    sendChangeMessage();
}

void Session::pause()
{
    if (state == State::recording)
    {
        // Nothing reaches the take until it carries on; the take simply
        // continues then, with no gap.
        recorder->setPaused (true);
        state = State::recordingPaused;
        setStatus ("Paused: nothing is kept until you press PAUSE or REC again.");
        return;
    }
    if (state == State::recordingPaused)
    {
        recorder->setPaused (false);
        state = State::recording;
        setStatus ("Recording again.");
        return;
    }
    if (state == State::playing)
    {
        playhead = player.getPosition();
        player.stop();
        state = State::playPaused;
        sendChangeMessage();
    }
    else if (state == State::playPaused)
    {
        state = State::stopped;
        play();
    }
}

void Session::stop()
{
    switch (state)
    {
        case State::recording:
        case State::recordingPaused:
            finishRecording();
            return;
        case State::playing:
            playhead = player.getPosition();
            player.stop();
            state = State::stopped;
            break;
        case State::playPaused:
            state = State::stopped;
            break;
        case State::winding:
            playhead = currentPosition();
            windDirection = 0;
            cueing = false;
            resumeAfterWind = false;
            state = State::stopped;
            break;
        case State::busy:
            cancelJob.store (true);
            return;
        case State::loading:
            if (opening)
                return;   // opening a tape cannot be stopped
            // What has arrived stays on the track.
            loader.stop();
            finishLoad();
            return;
        default:
            return;
    }
    publish();
    sendChangeMessage();
}

//==============================================================================
// Winding and cueing

double Session::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

double Session::windSpeed() const
{
    const double held = (nowMs() - windPressMs) / 1000.0;
    return 4.0 + 12.0 * std::min (held / 1.5, 1.0);
}

double Session::cuePosition() const
{
    const double e = windDurationMs > 0.0 ? juce::jlimit (0.0, 1.0, (nowMs() - windStartMs) / windDurationMs) : 1.0;
    return (double) windOrigin + (double) (windTarget - windOrigin) * e * e * (3.0 - 2.0 * e);
}

void Session::startWinding (int direction)
{
    if (direction == 0 || ! deckHasAudio())
        return;
    if (state == State::recording || state == State::recordingPaused || state == State::busy || state == State::loading)
        return;
    if (state == State::winding && ! cueing)
        return;

    if (state == State::playing)
    {
        playhead = player.getPosition();
        player.stop();
        resumeAfterWind = true;
    }
    else if (state == State::winding && cueing)
    {
        playhead = (int64_t) std::llround (cuePosition());
    }
    cueing = false;
    windDirection = direction > 0 ? 1 : -1;
    windPressMs = windLastTickMs = nowMs();
    windOrigin = playhead;
    woundPosition = (double) playhead;
    state = State::winding;
    sendChangeMessage();
}

void Session::advanceWinding()
{
    const double now = nowMs();
    if (cueing)
        return;
    const double dt = (now - windLastTickMs) / 1000.0;
    windLastTickMs = now;
    woundPosition += windDirection * windSpeed() * dt * deckRate();
    woundPosition = juce::jlimit (0.0, (double) std::max ((int64_t) 0, selectionLimit()), woundPosition);
}

void Session::stopWinding()
{
    if (state != State::winding || cueing || windDirection == 0)
        return;
    advanceWinding();
    const auto limit = std::max ((int64_t) 0, selectionLimit());
    if (nowMs() - windPressMs < 250.0)
        playhead = juce::jlimit ((int64_t) 0, limit, windOrigin + (int64_t) std::llround (windDirection * 5.0 * deckRate()));
    else
        playhead = (int64_t) std::llround (woundPosition);

    windDirection = 0;
    state = State::stopped;
    const bool resume = resumeAfterWind;
    resumeAfterWind = false;
    if (resume)
        play();
    publish();
    sendChangeMessage();
}

void Session::cueTo (int64_t target)
{
    if (! deckHasAudio() || state == State::recording || state == State::recordingPaused || state == State::busy
        || state == State::loading)
        return;
    target = juce::jlimit ((int64_t) 0, std::max ((int64_t) 0, selectionLimit()), target);
    const int64_t from = state == State::winding ? (int64_t) std::llround ((double) currentPosition()) : playhead;
    windDirection = 0;
    resumeAfterWind = false;
    if (target == from)
    {
        playhead = target;
        cueing = false;
        if (state == State::winding)
            state = State::stopped;
        sendChangeMessage();
        return;
    }
    const double seconds = std::abs ((double) (target - from)) / deckRate();
    windOrigin = from;
    windTarget = target;
    windStartMs = nowMs();
    windDurationMs = juce::jlimit (250.0, 900.0, 250.0 + 110.0 * std::log2 (1.0 + seconds));
    cueing = true;
    state = State::winding;
    sendChangeMessage();
}

void Session::goToStart()
{
    if (! deckHasAudio() || state == State::recording || state == State::recordingPaused)
        return;
    const auto start = playContent().start;
    const int64_t at = state == State::playing ? player.getPosition() : currentPosition();
    const int64_t target = at <= start ? 0 : start;
    if (state == State::playing)
    {
        player.seek (target);
        return;
    }
    cueTo (target);
}

void Session::goToEnd()
{
    if (! deckHasAudio() || state == State::recording || state == State::recordingPaused)
        return;
    const auto end = playContent().end;
    if (state == State::playing)
    {
        player.stop();
        playhead = end;
        state = State::stopped;
        publish();
        sendChangeMessage();
        return;
    }
    cueTo (end);
}

} // namespace lorikeet
