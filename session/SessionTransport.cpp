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
        case State::playing:
            playhead = player.getPosition();
            player.stop();
            state = State::stopped;
            break;
        case State::playPaused:
            state = State::stopped;
            break;
        case State::winding:
            resetWinding();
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

} // namespace lorikeet
