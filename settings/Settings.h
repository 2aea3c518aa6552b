#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace lorikeet
{

/** The save format and bit rate remembered from the last save. */
struct SaveChoice
{
    int format = 1; // 0..7, see the file writers
    int kbps = 320; // only meaningful for the formats with a bit rate (3..5)
};

/** The user's settings file: a thin owner of a juce::PropertiesFile with this
    program's options, plus typed reads that never fail.

    Every getter gives its default when the key is missing or when the stored
    text is not a value of the asked type ("abc" where a number belongs, "7"
    where a bool belongs); a file that is not a settings document at all reads
    as empty. Nothing is reported: the program simply starts from defaults.

    Writes are coalesced by the file itself (3000 ms after the last change), and
    the file is written when the object goes away or on saveNow(). A file that
    cannot be written loses its changes silently.

    Create, use and destroy on the message thread (the delayed write is a
    juce::Timer). */
class Settings
{
public:
    /** The exact key texts. */
    struct Keys
    {
        // Read by the session at start, written when the user changes them.
        static constexpr const char* restoreFullLevel = "restoreFullLevel";
        static constexpr const char* autoRecord = "autoRecord";
        static constexpr const char* stopAfterSilence = "stopAfterSilence";
        static constexpr const char* splitAtSilence = "splitAtSilence";
        static constexpr const char* alreadyRolling = "alreadyRolling";
        static constexpr const char* nameSongs = "nameSongs";
        static constexpr const char* view = "view";
        static constexpr const char* source = "source";
        static constexpr const char* advancedSourceKind = "advancedSourceKind";
        static constexpr const char* advancedSourceDevice = "advancedSourceDevice";
        static constexpr const char* advancedSourceApp = "advancedSourceApp";
        static constexpr const char* advancedSourceAppName = "advancedSourceAppName";

        // Written when saving, read when a dialog opens.
        static constexpr const char* saveFolder = "saveFolder";
        static constexpr const char* saveFormat = "saveFormat";
        static constexpr const char* mp3Kbps = "mp3Kbps";
        static constexpr const char* stems = "stems";
        static constexpr const char* albumFolder = "albumFolder";
        static constexpr const char* tapeFolder = "tapeFolder";
        static constexpr const char* loadFolder = "loadFolder";

        // Owned by the user interface and the other layers.
        static constexpr const char* skinName = "skinName";
        static constexpr const char* skin = "skin";
        static constexpr const char* globalHotkeys = "globalHotkeys";
        static constexpr const char* cleanHum = "cleanHum";
        static constexpr const char* cleanClicks = "cleanClicks";
        static constexpr const char* cleanHiss = "cleanHiss";
        static constexpr const char* timerStartChoice = "timerStartChoice";
        static constexpr const char* timerStopChoice = "timerStopChoice";
        static constexpr const char* timerStartAt = "timerStartAt";
        static constexpr const char* timerStopValue = "timerStopValue";
        static constexpr const char* timerForValue = "timerForValue";
        static constexpr const char* timerUntilValue = "timerUntilValue";
        static constexpr const char* batchFormat = "batchFormat";
        static constexpr const char* batchKbps = "batchKbps";
        static constexpr const char* batchFolder = "batchFolder";
        static constexpr const char* batchSourceFolder = "batchSourceFolder";
        static constexpr const char* batchSubfolders = "batchSubfolders";
        static constexpr const char* batchDownmix = "batchDownmix";
        static constexpr const char* fxPresets = "fxPresets";
    };

    /** The default of every key that has one other than empty text. */
    struct Defaults
    {
        static constexpr bool restoreFullLevel = true;
        static constexpr bool autoRecord = false;
        static constexpr double stopAfterSilence = 0.0;
        static constexpr bool splitAtSilence = false;
        static constexpr double alreadyRolling = 30.0;
        static constexpr bool nameSongs = true;
        static constexpr const char* advancedKindWithPrograms = "all";
        static constexpr const char* advancedKindWithoutPrograms = "output";

        static constexpr int saveFormat = 1;
        static constexpr int minSaveFormat = 0;
        static constexpr int maxSaveFormat = 7;
        static constexpr int mp3Kbps = 320;
        static constexpr bool stems = false;

        static constexpr int skin = 0;
        static constexpr bool globalHotkeys = true;
        static constexpr int cleanHum = 1;
        static constexpr int cleanClicks = 0;
        static constexpr int cleanHiss = 0;
        static constexpr int maxCleanLevel = 3;
        static constexpr int timerStartChoice = 1;
        static constexpr int timerStopChoice = 1;
        static constexpr int batchFormat = 3;
        static constexpr int batchKbps = 320;
        static constexpr bool batchSubfolders = false;
        static constexpr bool batchDownmix = false;
    };

    /** The options every settings file of this program is opened with. */
    static juce::PropertiesFile::Options options();

    /** Where the settings live when no file is named on the command line:
        "Fernhollow/Lorikeet.settings" in the user's application data folder
        (see Folders::applicationDataFolder). */
    static juce::File defaultFile();

    /** The throw-away file the snapshot tool uses, in the temporary folder. */
    static juce::File snapshotFile();

    /** Opens `file`, or defaultFile() when `file` is the empty File(). The other
        place is never read or written. */
    explicit Settings (const juce::File& file = {});
    ~Settings();

    Settings (const Settings&) = delete;
    Settings& operator= (const Settings&) = delete;

    const juce::File& getFile() const;

    /** Writes pending changes now. Empty on success (also when nothing was
        pending), else a short reason. */
    [[nodiscard]] juce::String saveNow();

    /** The framework object, for callers that want its own interface. */
    juce::PropertiesFile& properties() noexcept { return *file; }
    const juce::PropertiesFile& properties() const noexcept { return *file; }

    //==============================================================================
    // Typed reads: the default on a missing key or a value of the wrong type.

    bool containsKey (juce::StringRef key) const;
    bool getBool (juce::StringRef key, bool defaultValue) const;
    int getInt (juce::StringRef key, int defaultValue) const;
    /** An int clamped into lowest..highest (the default is taken as it is). */
    int getIntClamped (juce::StringRef key, int defaultValue, int lowest, int highest) const;
    double getDouble (juce::StringRef key, double defaultValue) const;
    juce::String getString (juce::StringRef key, const juce::String& defaultValue = {}) const;
    /** The folder a key names, or File() when the key is missing, empty, not a
        full path (relative, or starting with "~"), or names no existing folder. */
    juce::File getFolder (juce::StringRef key) const;

    //==============================================================================
    // Writes: the file coalesces them and writes later.

    void setBool (juce::StringRef key, bool value);
    void setInt (juce::StringRef key, int value);
    void setDouble (juce::StringRef key, double value);
    void setString (juce::StringRef key, const juce::String& value);
    void setFolder (juce::StringRef key, const juce::File& folder);
    void remove (juce::StringRef key);

    //==============================================================================
    // The keys with rules of their own.

    bool restoreFullLevel() const { return getBool (Keys::restoreFullLevel, Defaults::restoreFullLevel); }
    bool autoRecord() const { return getBool (Keys::autoRecord, Defaults::autoRecord); }
    bool splitAtSilence() const { return getBool (Keys::splitAtSilence, Defaults::splitAtSilence); }
    bool nameSongs() const { return getBool (Keys::nameSongs, Defaults::nameSongs); }

    /** Seconds; never negative (a negative stored value reads as 0 = off). */
    double stopAfterSilence() const;
    /** A value <= 0 (or not a finite number) stores 0. */
    void setStopAfterSilence (double seconds);

    /** Seconds; never negative. */
    double alreadyRolling() const;
    /** A value <= 0 (or not a finite number) stores 0. */
    void setAlreadyRolling (double seconds);

    /** True when "view" is exactly "advanced". */
    bool advancedView() const;

    /** "app", "all" or "output". A missing key gives "all" when the system can
        record single programs, else "output"; any other stored text gives
        "output". */
    juce::String advancedSourceKind (bool canRecordSinglePrograms) const;

    /** "saveFormat" clamped into 0..7 (default 1) and "mp3Kbps" (default 320, also
        for a stored rate that is not positive). */
    SaveChoice readSaveChoice() const;
    /** Writes "saveFormat", and "mp3Kbps" only for the formats with a bit rate (3..5). */
    void writeSaveChoice (const SaveChoice& choice);

    /** The clean-up panel's last choices, each clamped into 0..3. */
    int cleanHum() const { return getIntClamped (Keys::cleanHum, Defaults::cleanHum, 0, Defaults::maxCleanLevel); }
    int cleanClicks() const
    {
        return getIntClamped (Keys::cleanClicks, Defaults::cleanClicks, 0, Defaults::maxCleanLevel);
    }
    int cleanHiss() const { return getIntClamped (Keys::cleanHiss, Defaults::cleanHiss, 0, Defaults::maxCleanLevel); }

    /** "timerForValue", falling back to "timerStopValue" when it is missing. */
    juce::String timerForValue() const;

    //==============================================================================
    // Parsing of stored texts, shared with the tests. Each gives false and
    // leaves `out` alone when the text is not a value of that type.

    /** "true"/"false" in any case, or "1"/"0" (how the framework stores bools). */
    [[nodiscard]] static bool parseBool (const juce::String& text, bool& out);
    /** A whole number within int's range: "42", "-3", also "42.0" or "4.2e1". */
    [[nodiscard]] static bool parseInt (const juce::String& text, int& out);
    /** A finite decimal number: "2.5", "-1", "1.5e-3". */
    [[nodiscard]] static bool parseDouble (const juce::String& text, double& out);

private:
    std::unique_ptr<juce::PropertiesFile> file;
};

} // namespace lorikeet
