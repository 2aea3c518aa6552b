/*
 * Works out the program's per-user folders and the folders its dialogs start in, and finds and
 * prunes recorded take files. On Linux and BSD the data folders use absolute XDG_CONFIG_HOME and
 * XDG_DATA_HOME values before falling back to the framework's locations. The program's own folders
 * sit under makerFolderName and then Lorikeet in the local data folder. Dialog folders use a
 * folder remembered in Settings when one is set, else a fallback chain. earlierTakes sorts take
 * files newest first, and pruneTakes deletes those past the kept count in that order.
 */
#include "settings/Folders.h"

#include "settings/Settings.h"

#include <algorithm>
#include <vector>

namespace lorikeet
{

namespace
{
/** An environment variable naming an absolute folder, else File(). The XDG base
    directory rules say relative values are to be ignored. */
juce::File absoluteFolderFromEnvironment (const char* name)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {}).trim();
    // Empty, relative and '~'-prefixed values all give File(), and callers then fall back to the
    // framework's folder.
    if (value.isEmpty() || ! juce::File::isAbsolutePath (value) || value.startsWithChar ('~'))
        return {};
    return juce::File (value);
}

juce::File programDataFolder (const char* leaf)
{
    // Example: programDataFolder ("Takes") gives makerFolderName/Lorikeet/Takes under the local
    // data folder.
    return Folders::localApplicationDataFolder()
        .getChildFile (Folders::makerFolderName)
        .getChildFile ("Lorikeet")
        .getChildFile (leaf);
}

juce::File lorikeetInMusic()
{
    return Folders::musicFolder().getChildFile ("Lorikeet");
}
} // namespace

juce::File Folders::applicationDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework looks XDG_CONFIG_HOME up in user-dirs.dirs, where it never
    // is; the environment is where it is set.
    const auto fromEnvironment = absoluteFolderFromEnvironment ("XDG_CONFIG_HOME");
    if (fromEnvironment != juce::File())
        return fromEnvironment;
#endif
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File Folders::localApplicationDataFolder()
{
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
#elif JUCE_LINUX || JUCE_BSD
    const auto fromEnvironment = absoluteFolderFromEnvironment ("XDG_DATA_HOME");
    if (fromEnvironment != juce::File())
        return fromEnvironment;
    // With no usable XDG_DATA_HOME, .local/share in the home folder is used.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
#else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#endif
}

juce::File Folders::musicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}

juce::File Folders::takesFolder()
{
    return programDataFolder ("Takes");
}

juce::File Folders::takeCacheFolder()
{
    return takesFolder().getChildFile ("Cache");
}

juce::File Folders::colorsFolder()
{
    return programDataFolder ("Colors");
}

juce::File Folders::dragFolder()
{
    return programDataFolder ("Drag");
}

juce::File Folders::defaultSaveFolder (const Settings& settings)
{
    const auto remembered = settings.getFolder (Settings::Keys::saveFolder);
    // A remembered folder counts as set whenever getFolder returns anything but File().
    return remembered != juce::File() ? remembered : lorikeetInMusic();
}

juce::File Folders::defaultAlbumFolder (const Settings& settings)
{
    const auto album = settings.getFolder (Settings::Keys::albumFolder);
    // With no album folder, the save folder's own chain is followed, which ends at Lorikeet in the
    // Music folder.
    if (album != juce::File())
        return album;
    return defaultSaveFolder (settings);
}

juce::File Folders::tapeFolder (const Settings& settings)
{
    const auto remembered = settings.getFolder (Settings::Keys::tapeFolder);
    return remembered != juce::File() ? remembered : defaultSaveFolder (settings);
}

juce::File Folders::loadFolder (const Settings& settings)
{
    const auto remembered = settings.getFolder (Settings::Keys::loadFolder);
    return remembered != juce::File() ? remembered : musicFolder();
}

bool Folders::isTakeFileName (const juce::String& fileName)
{
    return fileName.matchesWildcard ("Take *.wav", true);
}

juce::Array<juce::File> Folders::earlierTakes (const juce::File& folder)
{
    struct Entry
    {
        juce::File file;
        juce::int64 modified;
    };
    std::vector<Entry> entries;

    if (folder.isDirectory())
    {
        // Only files directly in the folder are looked at, and only those whose names match the
        // take pattern are kept.
        for (const auto& item : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        {
            const auto& file = item.getFile();
            if (isTakeFileName (file.getFileName()))
                entries.push_back ({ file, item.getModificationTime().toMilliseconds() });
        }
    }

    std::sort (entries.begin(), entries.end(),
               [] (const Entry& a, const Entry& b)
               {
                   // Newer modification times come first. On equal times the name that sorts later
                   // comes first, so the same set of files always sorts the same way.
                   if (a.modified != b.modified)
                       return a.modified > b.modified;
                   return a.file.getFileName() > b.file.getFileName();
               });

    juce::Array<juce::File> takes;
    takes.ensureStorageAllocated ((int) entries.size());
    for (const auto& e : entries)
        takes.add (e.file);
    return takes;
}

int Folders::pruneTakes (const juce::File& folder)
{
    const auto takes = earlierTakes (folder);
    int deleted = 0;
    // The newest 29 stay. With 35 takes, indices 29 to 34 are tried, and only successful deletions
    // are counted. An empty or missing folder gives 0.
    for (int i = takesKeptBeforeRecording; i < takes.size(); ++i)
        if (takes.getReference (i).deleteFile())
            ++deleted;
    return deleted;
}

bool Folders::isInsideTakesFolder (const juce::File& file, const juce::File& folder)
{
    // An empty folder argument always gives false.
    return folder != juce::File() && file.isAChildOf (folder);
}

} // namespace lorikeet
