#pragma once

#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "settings/Folders.h"

namespace lorikeet::ui
{

/** What the deck's menus ask of the deck itself: its file choosers, side
    panels and windows. Every item that only needs the session runs it
    directly. */
struct DeckMenuActions
{
    /** "Open a sound file...": onto the track, or as a new track. */
    std::function<void (bool asNewTrack)> chooseFileToLoad;
    /** A format in the SAVE menu: the take or the mix, with stems or not. */
    std::function<void (const SaveOptions& format, bool stems)> chooseSaveFile;
    /** "Open a tape (.lorikeet)...". */
    std::function<void()> chooseTapeToOpen;
    /** "The whole tape, to open again later (.lorikeet)...". */
    std::function<void()> chooseTapeToSave;
    /** A format in ALBUM's "Save as an album" sub-menu. */
    std::function<void (const SaveOptions& format)> chooseAlbumFolder;
    /** "Show the takes folder": the folder exists by then. */
    std::function<void (const juce::File& folder)> openTakesFolder;
    /** "Name the songs...": the song names panel at the ALBUM key. */
    std::function<void()> showSongNames;
    /** "Batch Convert files...". */
    std::function<void()> batchConvert;
};

/** The formats SAVE offers, in the menu's order: WAV, FLAC, MP3, OGG, AAC. */
const std::vector<SaveOptions>& saveMenuFormats();

/** A format as a menu shows it: its label with the first space as "  -  "
    ("MP3  -  320 kbps", "WAV  -  24-bit"). */
juce::String saveMenuLabel (const SaveOptions& format);

/** How many take files the earlier-takes menu opens to read their lengths;
    older ones are listed by name alone, so the menu opens at once. */
constexpr int earlierTakeLengthsRead = 40;

/** The earlier takes in `folder`, newest first: each name with its length
    when the file can be read; choosing one loads it onto the deck (or the
    selected track). "(none yet)" when there are none. */
juce::PopupMenu makeEarlierTakesMenu (Session& session, const juce::File& folder = Folders::takesFolder());

/** The LOAD menu for the session's mode. */
juce::PopupMenu makeLoadMenu (Session& session, const DeckMenuActions& actions,
                              const juce::File& takesFolder = Folders::takesFolder());

/** SAVE pops up only when the tape has sound and nothing is recording. */
bool canShowSaveMenu (const Session& session);
/** The SAVE menu for the session's mode; the format saved last is ticked. */
juce::PopupMenu makeSaveMenu (Session& session, const DeckMenuActions& actions);

/** The Advanced face's EJECT menu: the selected track's take, or the whole tape. */
juce::PopupMenu makeEjectMenu (Session& session);

/** Whether the ALBUM menu can open; when it cannot, the status line says why. */
bool canShowAlbumMenu (Session& session);
/** The ALBUM menu: finding the songs, the dividers, their names, saving each song. */
juce::PopupMenu makeAlbumMenu (Session& session, const DeckMenuActions& actions);

/** Whether the NORMALIZE menu can open; when it cannot, the status line says why. */
bool canShowNormalizeMenu (Session& session);
/** The NORMALIZE menu: the peak, a loudness target, or only measuring. */
juce::PopupMenu makeNormalizeMenu (Session& session);

/** The REC SETUP menu. `heldHotkeys` names the system-wide keys the desk
    holds now (Desk::heldHotkeys), empty when it holds none; `hotkeysNote`
    says where they work when that needs saying (Desk::hotkeysNote), shown
    under them. */
juce::PopupMenu makeRecSetupMenu (Session& session, const juce::String& heldHotkeys,
                                  const juce::String& hotkeysNote = {});

} // namespace lorikeet::ui
