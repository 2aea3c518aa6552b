// The session's edit, track, mode and album-divider commands.
#include "session/Session.h"

#include <cmath>

#include "settings/Formatting.h"

namespace lorikeet
{

namespace
{
bool isRunningWork (Session::State s)
{
    return s == Session::State::recording || s == Session::State::recordingPaused || s == Session::State::loading
        || s == Session::State::busy;
}
} // namespace

juce::String Session::lengthText (int64_t frames) const
{
    auto* t = currentTrackPtr();
    const double rate = (t != nullptr && t->hasTake()) ? t->take->sampleRate : tape->rate;
    return formatTapeTime ((double) frames / rate, true);
}

FrameRange Session::selectionAsEditRange() const
{
    auto* t = currentTrackPtr();
    if (t == nullptr)
        return {};
    return selectionToEditRange (*t, mode == Mode::advanced, tape->rate, selection.start, selection.end);
}

int64_t Session::selectionLimit() const
{
    int64_t limit = deckLength();
    if (mode == Mode::advanced)
        limit = std::max (limit, tape->extent().end);
    return limit;
}

//==============================================================================
// Selection commands

std::optional<FrameRange> Session::selectionForEdit (const char* dragMessage)
{
    if (! canEditTake())
        return std::nullopt;
    if (selection.isEmpty())
    {
        setStatus (dragMessage);
        return std::nullopt;
    }
    return selectionAsEditRange();
}

void Session::cutSelection()
{
    const auto chosen = selectionForEdit ("Drag across the waveform to choose what to cut.");
    if (! chosen)
        return;
    const auto range = *chosen;
    auto* track = currentTrackPtr();
    const auto plan = planCut (track->edits, range.start, range.end, track->take->sampleRate);
    const bool wasPlaying = state == State::playing;

    if (plan.kind == CutPlan::cutOut)
    {
        // Where the deck should stand afterwards.
        int64_t position = currentPosition();
        if (mode == Mode::simple)
        {
            const int64_t lo = juce::jlimit ((int64_t) 0, track->edits.totalLength(), range.start);
            const int64_t hi = juce::jlimit ((int64_t) 0, track->edits.totalLength(), range.end);
            int64_t e = deckToEdit (position);
            if (e >= hi)
                e -= (hi - lo);
            else if (e > lo)
                e = lo;
            position = (int64_t) std::llround ((double) e / (double) track->mix.speed);
        }

        applyEdits (plan.result);
        selection = {};
        publish();
        if (wasPlaying && mode == Mode::simple)
        {
            const int64_t from = std::max (position, takeStartOnDeck());
            if (from < takeEndOnDeck())
                player.play (from, takeEndOnDeck());
        }
        else if (! wasPlaying)
        {
            playhead = position;
        }
        setStatus ("Cut " + lengthText (range.length()) + ". Ctrl+Z puts it back.");
        return;
    }

    applyEdits (plan.result);
    selection = {};
    publish();
    if (mode == Mode::simple)
    {
        const int64_t position = juce::jlimit (takeStartOnDeck(), std::max (takeStartOnDeck(), takeEndOnDeck()), currentPosition());
        if (wasPlaying)
        {
            if (position < takeEndOnDeck())
                player.play (position, takeEndOnDeck());
        }
        else
        {
            playhead = position;
        }
    }
    setStatus ("Took " + lengthText (std::max<int64_t> (0, plan.amount))
               + (plan.kind == CutPlan::trimEnd ? " off the end" : " off the start")
               + ". It is greyed out - drag the bracket back out to bring it back.");
}

void Session::keepSelection()
{
    const auto chosen = selectionForEdit ("Drag across the waveform to choose what to keep.");
    if (! chosen)
        return;
    const auto range = *chosen;
    TakeEdits edits = currentTrackPtr()->edits;
    edits.keepRange (range.start, range.end);
    applyEdits (edits);
    selection = {};
    publish();
    if (mode == Mode::simple && state != State::playing)
        playhead = juce::jlimit (takeStartOnDeck(), std::max (takeStartOnDeck(), takeEndOnDeck()), playhead);
    setStatus ("Kept " + lengthText (currentTrackPtr()->edits.keptLength())
               + ". The rest is greyed out - drag the edges to bring it back.");
}

void Session::changeSelectionVolume (float stepDb)
{
    const auto chosen = selectionForEdit ("Drag across the waveform to choose what to turn up or down.");
    if (! chosen)
        return;
    const auto range = *chosen;
    if (range.start == range.end)
        return;
    TakeEdits edits = currentTrackPtr()->edits;
    edits.addGain (range.start, range.end, stepDb);
    applyEdits (edits);
    const float g = currentTrackPtr()->edits.gainFor (range.start, range.end);
    juce::String text;
    if (std::abs (g) < 0.05f)
        text = "back as it was";
    else
        text = (g > 0.0f ? "+" : "") + juce::String (g, 1) + " dB";
    setStatus ("The selection is " + text + ".");
}

void Session::reverseSelection()
{
    const auto chosen = selectionForEdit ("Drag across the waveform to choose what to reverse.");
    if (! chosen)
        return;
    const auto range = *chosen;
    TakeEdits edits = currentTrackPtr()->edits;
    edits.reverse (range.start, range.end);
    applyEdits (edits);
    setStatus ("Reversed " + lengthText (range.length()) + ". REVERSE again turns it back.");
}

void Session::selectAll()
{
    if (! deckHasAudio())
        return;
    if (mode == Mode::advanced)
    {
        auto* t = currentTrackPtr();
        const auto range = (t != nullptr && t->hasKeptAudio()) ? t->extent (tape->rate) : tape->extent();
        setSelection (range.start, range.end);
        return;
    }
    const int64_t start = takeStartOnDeck();
    setSelection (start, std::max (start, keptEndOnDeck()));
}

void Session::setSelection (int64_t start, int64_t end)
{
    const int64_t limit = selectionLimit();
    start = juce::jlimit ((int64_t) 0, std::max ((int64_t) 0, limit), start);
    end = juce::jlimit ((int64_t) 0, std::max ((int64_t) 0, limit), end);
    end = std::max (end, start);
    if (start == selection.start && end == selection.end)
        return;
    const bool loopWasActive = loop && mode == Mode::advanced && ! selection.isEmpty();
    selection = { start, end };
    publish();
    if (loopWasActive && selection.isEmpty())
        recomputePlayerEnd();
    sendChangeMessage();
}

void Session::setPlayhead (int64_t position)
{
    if (! deckHasAudio() || state == State::recording || state == State::recordingPaused)
        return;
    position = juce::jlimit ((int64_t) 0, std::max ((int64_t) 0, selectionLimit()), position);
    if (state == State::playing)
    {
        if (position < player.getEndPosition())
            player.seek (position);
    }
    else
    {
        playhead = position;
        resetWinding();
    }
    sendChangeMessage();
}

//==============================================================================
// Track commands

void Session::selectTrack (int index)
{
    const int clamped = juce::jlimit (0, std::max (0, (int) tape->tracks.size() - 1), index);
    if (clamped == selectedTrack)
        return;
    selectedTrack = clamped;
    sendChangeMessage();
}

void Session::armTrack (int index)
{
    if (state == State::recording || state == State::recordingPaused)
        return;
    armedTrack = juce::jlimit (0, std::max (0, (int) tape->tracks.size() - 1), index);
    sendChangeMessage();
}

void Session::addTrackCommand()
{
    if ((int) tape->tracks.size() >= TapeState::maxTracks)
    {
        setStatus ("A tape can have up to " + juce::String (TapeState::maxTracks) + " tracks.");
        return;
    }
    pushUndo();
    TapeState copy = *tape;
    const auto name = copy.addTrack().name;
    commit (copy, false);
    tapeUnsaved = true;
    selectedTrack = (int) tape->tracks.size() - 1;
    setStatus ("Added " + name + ".");
}

void Session::removeTrack (int index)
{
    if (state == State::recording || state == State::recordingPaused)
        return;
    if (index < 0 || index >= (int) tape->tracks.size())
        return;
    if (state == State::loading)
    {
        setStatus (oneMoment ("loading."));
        return;
    }
    if (state == State::busy)
    {
        setStatus (oneMoment ("busy with the tape."));
        return;
    }
    if (tape->tracks.size() == 1)
    {
        setStatus ("A tape needs at least one track.");
        return;
    }

    pushUndo();
    TapeState copy = *tape;
    const auto name = copy.tracks[(size_t) index].name;
    copy.tracks.erase (copy.tracks.begin() + index);
    if (selectedTrack >= index)
        --selectedTrack;
    if (armedTrack >= index)
        --armedTrack;
    const int last = (int) copy.tracks.size() - 1;
    selectedTrack = juce::jlimit (0, last, selectedTrack);
    armedTrack = juce::jlimit (0, last, armedTrack);
    commit (copy, true);
    if (! deckHasAudio() && state != State::empty)
    {
        player.stop();
        state = State::empty;
        publish();
    }
    setStatus ("Removed " + name + ". Ctrl+Z brings it back.");
}

void Session::moveTrack (int from, int to)
{
    if (state == State::recording || state == State::recordingPaused)
        return;
    if (from < 0 || from >= (int) tape->tracks.size())
        return;
    if (state == State::loading)
    {
        setStatus (oneMoment ("loading."));
        return;
    }
    if (state == State::busy)
    {
        setStatus (oneMoment ("busy with the tape."));
        return;
    }
    to = juce::jlimit (0, (int) tape->tracks.size() - 1, to);
    if (to == from)
        return;
    pushUndo();
    TapeState copy = *tape;
    auto track = std::move (copy.tracks[(size_t) from]);
    copy.tracks.erase (copy.tracks.begin() + from);
    copy.tracks.insert (copy.tracks.begin() + to, std::move (track));
    selectedTrack = to;
    commit (copy, false);
    tapeUnsaved = true;
}

void Session::renameTrack (int index, const juce::String& text)
{
    if (index < 0 || index >= (int) tape->tracks.size())
        return;
    auto name = text.trim().substring (0, 40);
    const auto& track = tape->tracks[(size_t) index];
    if (name.isEmpty())
        name = "Track " + juce::String (track.id);
    if (name == track.name)
        return;
    pushUndo();
    TapeState copy = *tape;
    copy.tracks[(size_t) index].name = name;
    commit (copy, false);
    tapeUnsaved = true;
}

void Session::scrapTake (int index)
{
    if (isRunningWork (state))
        return;
    if (index < 0 || index >= (int) tape->tracks.size() || ! tape->tracks[(size_t) index].hasTake())
        return;

    stopPlayer();
    clearAlbumMarks();
    albumTitle = {};
    resetWinding();
    pushUndo();

    TapeState copy = *tape;
    auto& track = copy.tracks[(size_t) index];
    const auto takeName = track.takeName;
    const auto trackName = track.name;
    track.take = nullptr;
    track.takeName = {};
    track.edits = TakeEdits();
    track.offset = 0;
    selection = {};
    commit (copy, true);
    if (mode == Mode::simple)
    {
        takeUnsaved = false;
        playhead = 0;
    }
    stateFromAudio();
    publish();
    setStatus ("Scrapped " + (takeName.isNotEmpty() ? "\"" + takeName + "\"" : juce::String ("the take"))
               + (mode == Mode::advanced ? " from " + trackName : juce::String()) + ". Ctrl+Z brings it back.");
}

//==============================================================================
// Live setters

void Session::setCurrentEdits (const TakeEdits& edits)
{
    TakeEdits normalised = edits;
    normalised.normalise();
    const int index = currentTrack();
    if (index >= (int) tape->tracks.size() || normalised == tape->tracks[(size_t) index].edits)
        return;
    TapeState copy = *tape;
    copy.tracks[(size_t) index].edits = std::move (normalised);
    commit (copy, true);
}

void Session::setTrackMix (int index, const TrackMix& mix)
{
    if (index < 0 || index >= (int) tape->tracks.size() || tape->tracks[(size_t) index].mix == mix)
        return;
    TapeState copy = *tape;
    copy.tracks[(size_t) index].mix = mix;
    commit (copy, true);
}

void Session::setMasterMix (const MasterMix& mix)
{
    if (tape->master == mix)
        return;
    TapeState copy = *tape;
    copy.master = mix;
    commit (copy, true);
}

void Session::setTrackOffset (int index, int64_t offset)
{
    if (index < 0 || index >= (int) tape->tracks.size())
        return;
    if (state == State::recording || state == State::recordingPaused)
        return;
    const auto& track = tape->tracks[(size_t) index];
    offset = std::max (offset, track.minimumOffset (tape->rate));
    if (offset == track.offset)
        return;
    TapeState copy = *tape;
    copy.tracks[(size_t) index].offset = offset;
    commit (copy, true);
}

//==============================================================================
// Tape and mode

void Session::blankTape()
{
    if (isRunningWork (state))
        return;
    stopPlayer();
    clearAlbumMarks();
    albumTitle = {};
    resetWinding();
    pushUndo();

    TapeState fresh;
    fresh.rate = tape->rate;
    ensureTracks (fresh);
    commit (fresh, true);
    takeUnsaved = false;
    tapeUnsaved = false;
    tapeFile = juce::File();
    tapeName = {};
    selectedTrack = 0;
    armedTrack = juce::jlimit (0, (int) tape->tracks.size() - 1, armedTrack);
    selection = {};
    playhead = 0;
    state = State::empty;
    publish();
    setStatus ("A blank tape. Ctrl+Z brings the old one back.");
}

void Session::setMode (Mode newMode)
{
    if (newMode == mode)
        return;
    if (isRunningWork (state))
    {
        setStatus ("Stop first, then change the mode.");
        return;
    }

    stopPlayer();
    clearAlbumMarks();
    albumTitle = {};
    resetWinding();

    mode = newMode;
    settings->setString (Settings::Keys::view, mode == Mode::advanced ? "advanced" : "simple");

    TapeState copy = *tape;
    ensureTracks (copy);
    tape = std::make_shared<const TapeState> (std::move (copy));

    clampTrackIndices();
    selection = {};
    playhead = mode == Mode::advanced ? std::max ((int64_t) 0, tape->extent().start) : 0;
    stateFromAudio();
    publish();

    if (mode == Mode::advanced)
    {
        setStatus ("Advanced: " + juce::String ((int) tape->tracks.size())
                   + " tracks and a mixer. Arm a track (R) and press REC to record onto it.");
        return;
    }
    bool othersHaveAudio = false;
    for (size_t i = 1; i < tape->tracks.size(); ++i)
        othersHaveAudio = othersHaveAudio || tape->tracks[i].hasKeptAudio();
    setStatus (othersHaveAudio ? "Simple mode shows track 1 on its own - your other tracks wait in Advanced."
                               : "Simple: one take, recorded, edited and saved.");
}

void Session::setLoop (bool on)
{
    loop = on;
    publish();
    if (state == State::playing)
        recomputePlayerEnd();
    if (on && selection.isEmpty())
        setStatus ("LOOP plays a selection round and round: drag across the tape to choose one.");
    sendChangeMessage();
}

//==============================================================================
// Album dividers

namespace
{
void fitTags (std::vector<SongTags>& tags, size_t dividerCount)
{
    tags.resize (dividerCount + 1);
}
} // namespace

void Session::addDivider (int64_t position)
{
    if (! canEditTake())
        return;
    fitTags (songTags, dividers.size());
    const int64_t lo = takeStartOnDeck();
    const int64_t hi = keptEndOnDeck();
    if (! (lo < position && position < hi))
    {
        setStatus ("A divider goes inside the take.");
        return;
    }
    const auto halfSecond = (int64_t) (deckRate() * 0.5);
    for (auto d : dividers)
        if (std::abs (d - position) < halfSecond)
            return;

    const auto before = (size_t) std::count_if (dividers.begin(), dividers.end(), [&] (int64_t d) { return d < position; });
    songTags.insert (songTags.begin() + (std::ptrdiff_t) (before + 1), SongTags());
    dividers.push_back (position);
    std::sort (dividers.begin(), dividers.end());
    sendChangeMessage();
    setStatus (juce::String ((int) dividers.size() + 1) + " tracks.");
}

void Session::moveDivider (int index, int64_t position)
{
    if (index < 0 || index >= (int) dividers.size())
        return;
    fitTags (songTags, dividers.size());
    const int64_t lower = index == 0 ? takeStartOnDeck() + 1 : dividers[(size_t) index - 1] + 1;
    int64_t upper = index == (int) dividers.size() - 1 ? keptEndOnDeck() - 1 : dividers[(size_t) index + 1] - 1;
    upper = std::max (upper, lower);
    dividers[(size_t) index] = juce::jlimit (lower, upper, position);
    sendChangeMessage();
}

void Session::removeDivider (int index)
{
    if (index < 0 || index >= (int) dividers.size())
        return;
    fitTags (songTags, dividers.size());
    dividers.erase (dividers.begin() + index);
    songTags.erase (songTags.begin() + index + 1);
    sendChangeMessage();
}

void Session::clearDividers()
{
    if (dividers.empty())
        return;
    fitTags (songTags, dividers.size());
    songTags.resize (1);
    dividers.clear();
    sendChangeMessage();
}

} // namespace lorikeet
