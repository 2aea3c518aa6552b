#pragma once

#include <functional>
#include <vector>

#include "engine/dsp/Preset.h"
#include "session/AlbumMarks.h"
#include "session/CommandAvailability.h"
#include "session/StatusLine.h"
#include "session/TapeDocument.h"
#include "session/Transport.h"
#include "settings/Settings.h"

namespace lorikeet
{

/** The commands on the tape's tracks: choosing and arming, adding, removing,
    moving and naming them, scrapping a take or the whole tape, the mixer's
    live settings and the slowed + reverb presets. Message thread only. */
class TrackCommands
{
public:
    TrackCommands (TapeDocument& document, Transport& transport, AlbumMarks& album, StatusLine& status,
                   const CommandGate& gate, Settings& settings);

    void select (int index);
    void arm (int index);
    void add();
    void remove (int index);
    void move (int from, int to);
    void rename (int index, const juce::String& text);
    /** EJECT on one track: its take goes (one undo step). */
    void scrapTake (int index);
    /** EJECT on the whole tape: a blank tape (one undo step). */
    void blankTape();

    // Live settings, no undo step of their own (a gesture makes the step)
    void setMix (int index, const TrackMix& mix);
    void setMasterMix (const MasterMix& mix);
    /** Moves a take along the tape (tape frames; not before the tape's start). */
    void setOffset (int index, int64_t offset);

    // Slowed + reverb presets on the current track (one undo step each)
    void applyBuiltInPreset (const juce::String& key);
    void applyUserPreset (const juce::String& name);
    std::vector<Preset> loadPresets() const;
    /** Saves the current track's sound under a name (replacing one of that name). */
    void savePreset (const juce::String& name);
    void deletePreset (const juce::String& name);

private:
    void applyToCurrentMix (const std::function<void (TrackMix&)>& change, const juce::String& label, float speed,
                            float mix);

    TapeDocument& doc;
    Transport& playback;
    AlbumMarks& albumMarks;
    StatusLine& status;
    const CommandGate& gate;
    Settings& settings;

    JUCE_DECLARE_NON_COPYABLE (TrackCommands)
};

} // namespace lorikeet
