/*
 * Builds the record-source box's contents and the FULL LEVEL tooltip. makeSourceList turns the
 * capture system's outputs and playing programs into SourceItems (selectable sources plus disabled
 * headings and notes) and picks the line matching the saved RecordSource, falling back to the
 * first source line. fillSourceBox copies that list into a ComboBox with ids from
 * SourceList::idFor, and sourceFor maps a chosen id back to its source. fullLevelTooltip explains,
 * from the output's probed volume, whether and by how much a recording is turned back up.
 */
#include "ui/deck/SourceList.h"

#include <cmath>

namespace lorikeet::ui
{

namespace
{
bool matches (const RecordSource& line, const RecordSource& saved)
{
    // Kinds must agree first; outputs then compare device ids, "all" always matches, and programs
    // compare only the exe name, so a changed display name still matches.
    if (line.kind != saved.kind)
        return false;
    switch (line.kind)
    {
        case RecordSource::Kind::output: return line.deviceId == saved.deviceId;
        case RecordSource::Kind::all: return true;
        case RecordSource::Kind::app: return line.exeName == saved.exeName;
    }
    return false;
}

SourceItem sourceLine (const juce::String& text, const RecordSource& source)
{
    SourceItem item;
    item.text = text;
    item.source = source;
    return item;
}

SourceItem otherLine (SourceItem::Type type, const juce::String& text)
{
    SourceItem item;
    item.type = type;
    item.text = text;
    // Headings and notes are built disabled, so only source lines can be chosen.
    item.enabled = false;
    return item;
}

void addOutputs (std::vector<SourceItem>& items, const std::vector<OutputEntry>& outputs)
{
    // An empty id follows whichever output is the default when the capture starts.
    juce::String text ("System default");
    // The default line names the current default output when one is marked and named; that output
    // is also listed again under its own name, matched by its id rather than the empty one.
    for (const auto& output : outputs)
        if (output.isDefault && output.name.isNotEmpty())
        {
            text << " (" << output.name << ")";
            break;
        }
    items.push_back (sourceLine (text, {}));
    for (const auto& output : outputs)
    {
        RecordSource source;
        source.deviceId = output.id;
        items.push_back (sourceLine (output.name, source));
    }
}

juce::String programName (const ProgramEntry& program)
{
    // The program's description when it has one, else its exe name.
    return program.description.isNotEmpty() ? program.description : program.exeName;
}
} // namespace

const RecordSource* SourceList::sourceFor (int itemId) const noexcept
{
    const int index = itemId - 1;
    if (index < 0 || index >= (int) items.size() || items[(size_t) index].type != SourceItem::Type::source)
        return nullptr;
    return &items[(size_t) index].source;
}

SourceList makeSourceList (Session::Mode mode, const std::vector<OutputEntry>& outputs,
                           const std::vector<ProgramEntry>& programs, const RecordSource& saved, bool canRecordPrograms)
{
    SourceList list;
    auto& items = list.items;
    // The program section appears only in advanced mode with program capture available; otherwise
    // the list holds the outputs alone.
    if (mode == Session::Mode::advanced && canRecordPrograms)
    {
        RecordSource everything;
        everything.kind = RecordSource::Kind::all;
        items.push_back (sourceLine ("Everything the computer plays (not Lorikeet)", everything));

        items.push_back (otherLine (SourceItem::Type::heading, "One program"));
        bool savedIsPlaying = false;
        for (const auto& program : programs)
        {
            RecordSource source;
            source.kind = RecordSource::Kind::app;
            source.exeName = program.exeName;
            source.displayName = programName (program);
            items.push_back (sourceLine ("Only " + source.displayName, source));
            // Records whether the saved program is among those playing now, so it is not listed a
            // second time below.
            savedIsPlaying = savedIsPlaying || matches (source, saved);
        }
        const bool savedIsProgram = saved.kind == RecordSource::Kind::app && saved.exeName.isNotEmpty();
        if (savedIsProgram && ! savedIsPlaying)
        {
            // Kept in the list, so the box still shows what REC will wait for.
            const auto name = saved.displayName.isNotEmpty() ? saved.displayName : saved.exeName;
            items.push_back (sourceLine ("Only " + name + " (not playing now)", saved));
        }
        // The hint shows only when the section would otherwise have no program lines at all.
        if (programs.empty() && ! savedIsProgram)
            items.push_back (otherLine (SourceItem::Type::note, "(start a program playing, and it shows here)"));

        items.push_back (otherLine (SourceItem::Type::heading, "One output, all of it"));
    }
    addOutputs (items, outputs);

    // Picks the first source line matching the saved source; if none matches (an output since
    // unplugged, say), the next loop takes the first source line, which in advanced mode is
    // "Everything".
    for (int i = 0; i < (int) items.size(); ++i)
        if (items[(size_t) i].type == SourceItem::Type::source && matches (items[(size_t) i].source, saved))
        {
            list.selected = i;
            break;
        }
    for (int i = 0; list.selected < 0 && i < (int) items.size(); ++i)
        if (items[(size_t) i].type == SourceItem::Type::source)
            list.selected = i;
    return list;
}

SourceList makeSourceList (Session& session)
{
    auto& recording = session.recording();
    // With audio off no devices are listed, so the list holds the default output line alone,
    // matched against the saved source.
    if (! session.isAudioEnabled())
        return makeSourceList (session.getMode(), {}, {}, recording.source(), false);
    auto& system = recording.captureSystem();
    const bool programs = system.canRecordPrograms();
    // Programs are listed only when the capture system can record them.
    return makeSourceList (session.getMode(), system.listOutputs(),
                           programs ? system.listPrograms() : std::vector<ProgramEntry>(), recording.source(),
                           programs);
}

void fillSourceBox (juce::ComboBox& box, const SourceList& list)
{
    box.clear (juce::dontSendNotification);
    for (int i = 0; i < (int) list.items.size(); ++i)
    {
        const auto& item = list.items[(size_t) i];
        if (item.type == SourceItem::Type::heading)
        {
            // Headings get no id, but ids still come from the item's index, so sourceFor can map a
            // chosen id back to the same item.
            box.addSectionHeading (item.text);
            continue;
        }
        box.addItem (item.text, SourceList::idFor (i));
        if (! item.enabled)
            box.setItemEnabled (SourceList::idFor (i), false);
    }
    if (list.selected >= 0)
        box.setSelectedId (SourceList::idFor (list.selected), juce::dontSendNotification);
}

//==============================================================================

namespace
{
juce::String levelText (const VolumeState& volume)
{
    // Scalar 0.5 at -6.02 dB reads "50% (-6.0 dB)"; levels within 0.05 dB of zero read "0.0".
    const auto percent = juce::String (juce::roundToInt (juce::jlimit (0.0f, 1.0f, volume.scalar) * 100.0f)) + "%";
    // A muted or zero volume has no finite level; -0.0 would read as a cut.
    juce::String db ("-inf");
    if (std::isfinite (volume.decibels))
        db = juce::String (std::abs (volume.decibels) < 0.05f ? 0.0f : volume.decibels, 1);
    return percent + " (" + db + " dB)";
}
} // namespace

juce::String fullLevelTooltip (RecordSource::Kind kind, const VolumeState& volume, bool fullLevelOn)
{
    // Non-output sources get one fixed text, and an output whose volume could not be read gets a
    // general one; otherwise the muted sentence comes first, then hardware volume, FULL LEVEL on,
    // or off.
    if (kind != RecordSource::Kind::output)
        return "Recording a program, or everything the computer plays, takes the sound before the system's volume "
               "slider: it always comes in at the level the programs played at.";
    if (! volume.known)
        return "FULL LEVEL: when the system turns the output down, Lorikeet turns the recording back up.";

    juce::String text;
    if (volume.muted)
        text << "The system has this output MUTED, so Lorikeet hears nothing from it. ";
    if (volume.hardwareVolume)
        text << "This output turns its own volume down (now "
             << juce::String (juce::roundToInt (juce::jlimit (0.0f, 1.0f, volume.scalar) * 100.0f)) << "%"
             << "), so Lorikeet always hears the full level.";
    else if (fullLevelOn)
        text << "The system has this output at " << levelText (volume)
             << ". Lorikeet turns what it records back up by that much, to the level the programs played at. "
                "Switch off to record at the level you hear.";
    else
        text << "Off: Lorikeet records at the level you hear - the system has this output at " << levelText (volume)
             << ". Switch on to record at the level the programs played at.";
    return text;
}

juce::String fullLevelTooltip (Session& session)
{
    auto& recording = session.recording();
    const auto source = recording.source();
    VolumeState volume;
    // The volume is probed only with audio on and an output source; otherwise a
    // default-constructed VolumeState goes in.
    if (session.isAudioEnabled() && source.kind == RecordSource::Kind::output)
        volume = recording.captureSystem().probeOutputVolume (source.deviceId);
    return fullLevelTooltip (source.kind, volume, recording.fullLevel());
}

} // namespace lorikeet::ui
