#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/desktop/AudioCapture.h"
#include "session/Session.h"

namespace lorikeet::ui
{

/** One line of the RECORD FROM box. */
struct SourceItem
{
    enum class Type
    {
        source,  // a source to record from
        heading, // a section heading
        note     // a greyed line that explains
    };

    Type type = Type::source;
    juce::String text;
    bool enabled = true;
    RecordSource source; // what choosing it records (Type::source only)
};

/** The RECORD FROM box's lines and the one that matches the saved source. */
struct SourceList
{
    std::vector<SourceItem> items;
    int selected = -1; // index into items; -1 when nothing can be chosen

    /** The box's item id of a line (ids start at 1; headings have none of their own). */
    static int idFor (int index) noexcept { return index + 1; }
    /** The source behind a box item id, or null when the id is no source. */
    const RecordSource* sourceFor (int itemId) const noexcept;
};

/** What the RECORD FROM box lists. Simple: the system's default output (with
    its name when known), then every output. Advanced, where single programs
    can be recorded: everything the computer plays, the programs playing now
    (and the saved one when it is not), then the outputs under their own
    heading; where they cannot, the outputs alone. The line that matches
    `saved` is selected, else the first line that can be chosen. */
SourceList makeSourceList (Session::Mode mode, const std::vector<OutputEntry>& outputs,
                           const std::vector<ProgramEntry>& programs, const RecordSource& saved,
                           bool canRecordPrograms);

/** The list for the session as it stands: the sound service's outputs and
    programs (none when the session runs without audio) and the current
    mode's saved source. Asks the sound server, so only when the box opens or
    the face is shown. */
SourceList makeSourceList (Session& session);

/** Puts the list in the box (ids from SourceList::idFor) and selects its
    line without telling the box's listeners. */
void fillSourceBox (juce::ComboBox& box, const SourceList& list);

/** The FULL LEVEL switch's tooltip for a source of this kind, the recorded
    output's volume as the system applies it, and whether FULL LEVEL is on. */
juce::String fullLevelTooltip (RecordSource::Kind kind, const VolumeState& volume, bool fullLevelOn);

/** The tooltip for the session's current source (the output's volume read
    from the sound server; unknown without audio). */
juce::String fullLevelTooltip (Session& session);

} // namespace lorikeet::ui
