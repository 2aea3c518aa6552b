#pragma once

#include <optional>

#include "model/TakeEdits.h"
#include "session/AlbumMarks.h"
#include "session/CommandAvailability.h"
#include "session/StatusLine.h"
#include "session/TapeDocument.h"
#include "session/Transport.h"

namespace lorikeet
{

/** The commands that edit the current take without touching its samples:
    cut, keep, louder and quieter, reverse and normalize over the selection,
    the live edits of a gesture, and undo and redo. Each is one undo step, is
    heard at once, and says what it did. Message thread only. */
class EditCommands
{
public:
    EditCommands (TapeDocument& document, Transport& transport, AlbumMarks& album, StatusLine& status,
                  const CommandGate& gate);

    void cut();
    void keep();
    /** LOUDER / QUIETER: the selection's volume by `stepDb`. */
    void changeVolume (float stepDb);
    void reverse();
    /** N: the take's volume so its loudest moment is at -1 dBFS. */
    void normalizePeak();

    /** Selects the kept take (one-take deck) or the current track's extent (or the tape's). */
    void selectAll();
    void select (DeckRange range);

    /** Puts a new edit list on the current track as one undo step (dropped when nothing changed). */
    void apply (const TakeEdits& edits);
    /** Puts a new edit list in place with no step of its own (inside a gesture). */
    void setLive (const TakeEdits& edits);
    /** A drag or a knob turn is one undo step. */
    void beginGesture() { doc.beginGesture(); }
    void endGesture() { doc.endGesture(); }

    void undo() { stepHistory (false); }
    void redo() { stepHistory (true); }

private:
    std::optional<EditRange> selectionFor (Command command);
    juce::String lengthText (int64_t frames) const;
    void stepHistory (bool forward);

    TapeDocument& doc;
    Transport& playback;
    AlbumMarks& albumMarks;
    StatusLine& status;
    const CommandGate& gate;

    JUCE_DECLARE_NON_COPYABLE (EditCommands)
};

} // namespace lorikeet
