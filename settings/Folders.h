#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

class Settings;

/** The program's own folders and the places its file dialogs start in.

    Per-user folders on Linux follow the XDG base directories:
    - application data (where the settings file lives): $XDG_CONFIG_HOME when it
      is an absolute path, else the framework's user application data folder
      (~/.config);
    - local application data (takes and dragged-out files): $XDG_DATA_HOME when
      it is an absolute path, else ~/.local/share;
    - Music: the framework's user Music folder (XDG_MUSIC_DIR from
      ~/.config/user-dirs.dirs, else ~/Music).
    Nothing here creates a folder; the writers do that when they need one. */
class Folders
{
public:
    /** The maker's folder name under the per-user data folders. */
    static constexpr const char* makerFolderName = "Fernhollow";
    /** How many takes pruning keeps, so that with the new recording there are 30. */
    static constexpr int takesKeptBeforeRecording = 29;

    static juce::File applicationDataFolder();
    static juce::File localApplicationDataFolder();
    static juce::File musicFolder();

    /** "Fernhollow/Lorikeet/Takes" under the local application data folder. */
    static juce::File takesFolder();
    /** "Cache" in the takes folder: where takes without a file of their own
        are kept out of memory (in files that have no name). */
    static juce::File takeCacheFolder();
    /** "Fernhollow/Lorikeet/Drag" under the local application data folder. */
    static juce::File dragFolder();
    /** The user's own skin files ("Colors" in the program's data folder). */
    static juce::File colorsFolder();

    /** "saveFolder" when it names an existing folder, else "Lorikeet" in the Music folder. */
    static juce::File defaultSaveFolder (const Settings& settings);
    /** "albumFolder", else "saveFolder", else "Lorikeet" in the Music folder
        (each only when it names an existing folder). */
    static juce::File defaultAlbumFolder (const Settings& settings);
    /** "tapeFolder" when it names an existing folder, else defaultSaveFolder. */
    static juce::File tapeFolder (const Settings& settings);
    /** "loadFolder" when it names an existing folder, else the Music folder. */
    static juce::File loadFolder (const Settings& settings);

    /** True for a file name of the form "Take *.wav" (compared without regard
        to case, as file names are on the desktop systems users move takes
        between). */
    static bool isTakeFileName (const juce::String& fileName);

    /** The take files directly in `folder` (no subfolders), newest first by
        last-modification time; equal times are ordered by name, latest first. */
    static juce::Array<juce::File> earlierTakes (const juce::File& folder = takesFolder());

    /** Deletes every take file in `folder` from the 30th newest on (index 29
        and later). Files that cannot be deleted are left alone. Gives how many
        were deleted. */
    static int pruneTakes (const juce::File& folder = takesFolder());

    /** True when `file` lies somewhere inside `folder`. */
    static bool isInsideTakesFolder (const juce::File& file, const juce::File& folder = takesFolder());
};

} // namespace lorikeet
