#pragma once

#include <juce_core/juce_core.h>

#include "batch/ConvertFile.h"
#include "batch/Converter.h"

namespace lorikeet::ui::batchText
{

/** What the status line under the list is made from. */
struct StatusFacts
{
    bool adding = false, converting = false, recording = false;
    int underWay = 0, toConvert = 0; // the run's file under way (from 1) and its files
    double overall = 0.0;            // the run's progress, 0..1
    juce::String summary;            // the last summary (or notice), empty when none
    int listSize = 0;
};

/** The status line: adding, converting (or waiting for a recording), the last
    summary, or what to do next. */
juce::String status (const StatusFacts& facts);

/** "Added 3 files, 1 already on the list, 1 can't be converted (it says why)." */
juce::String addSummary (const batch::Converter::AddCounts& counts);

/** "Converted 2 files, 1 failed. Hover over a file for why." */
juce::String runSummary (int converted, int failed, int cancelled, int unreadable);

/** The state a row shows ("Waiting", "Converting  42%", "Done; ...") with
    MIX DOWN TO STEREO on or off and whether a recording holds the run. */
juce::String rowState (const batch::BatchEntry& entry, bool downmix, bool recording);

/** The tooltip of a row: the reason, the error or the notes; empty when none. */
juce::String rowTip (const batch::BatchEntry& entry, bool downmix);

/** The file could not be read at all (the row says "UNREADABLE"). */
bool isUnreadable (const batch::FileFacts& facts);

/** The description beside a row's name: "WAV 24-BIT, 48 kHz, STEREO, 03:25". */
juce::String rowDescription (const batch::FileFacts& facts);

/** The note under QUALITY for a format (a save format, 0..7). */
juce::String qualityNote (int format);

/** The FORMAT box's labels and formats, in the box's order. */
juce::String formatName (int format);
const juce::Array<int>& formatOrder();

} // namespace lorikeet::ui::batchText
