#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Every command the deck offers. */
enum class Command
{
    // transport
    play,
    pause,
    stop,
    rewind,
    fastForward,
    cue,          // gliding the playhead to a point
    movePlayhead, // putting the playhead somewhere (a click on the waveform)
    goToStart,
    goToEnd,
    zoom, // ZOOM -, ZOOM +, FIT
    loop,
    // recording
    record,
    mark,
    chooseSource,
    autoRecord,
    fullLevel,
    setTimer,
    // files
    load,
    openTape,
    save,
    saveTape,
    saveAlbum,
    eject, // the EJECT key: scrap a take or blank the tape
    scrapTake,
    blankTape,
    // editing
    cut,
    keep,
    louder,
    quieter,
    reverse,
    normalize,
    measureLoudness,
    cleanUp,
    findSongs,
    editDividers,
    selectAll,
    dragOut,   // dragging the selection out of the program as a file
    dragWhole, // dragging a whole track or the mix out as a file
    undo,
    redo,
    // tracks and mode
    addTrack,
    removeTrack,
    moveTrack,
    armTrack,
    moveTakeOnTape,
    changeMode
};

/** Whether a command may run now and, when not, what to tell the user. An
    empty reason is a quiet refusal: the key is greyed and pressing it does
    nothing. */
struct Availability
{
    bool enabled = true;
    juce::String reason;
    bool reasonIsError = false;

    static Availability yes() { return {}; }
    static Availability no (juce::String why = {}, bool isError = false) { return { false, std::move (why), isError }; }
};

/** What the rules look at, read from the session in one go. */
struct DeckFacts
{
    bool audioEnabled = true;
    bool recording = false; // recording or paused in a recording
    bool recordingPaused = false;
    bool recordWaiting = false; // REC was pressed and waits for the sound server (counts as recording)
    bool loading = false;       // a file loading or a tape opening
    bool busy = false;          // a job running (saving, measuring, cleaning)
    bool sound = false;         // the deck has sound
    bool anyTake = false;       // some track holds a take
    bool takeEditable = false;  // the current track's take has frames
    bool selection = false;     // a selection is made
    bool canUndo = false, canRedo = false;
    bool sourceIsOutput = true; // the source is an output (not a program or everything)
    bool multitrack = false;
    bool tracksFull = false; // the tape has its 16 tracks
};

class StatusLine;

/** Whoever knows the deck's state answers for the table. */
class CommandGate
{
public:
    virtual ~CommandGate() = default;
    virtual Availability availability (Command command) const = 0;
    /** True when `command` may run now; else says why on `status` (when there is a reason). */
    bool allowed (Command command, StatusLine& status) const;
};

/** The one table of what may run when. Commands refuse through it with its
    reason, and the deck greys its keys from it. */
Availability availability (Command command, const DeckFacts& facts);

/** "One moment - Lorikeet is still " + what. */
juce::String oneMoment (const juce::String& what);

} // namespace lorikeet
