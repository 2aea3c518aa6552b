#include "settings/Settings.h"

#include "settings/Folders.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lorikeet
{

namespace
{
bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

/** True when the whole text is a plain decimal number: an optional sign,
    digits with an optional fraction, and an optional exponent. */
bool looksLikeNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    int mantissaDigits = 0;
    while (isDigit (*p))
    {
        ++p;
        ++mantissaDigits;
    }
    if (*p == '.')
    {
        ++p;
        while (isDigit (*p))
        {
            ++p;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! isDigit (*p))
            return false;
        while (isDigit (*p))
            ++p;
    }
    return p.isEmpty();
}

bool isPlainInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    if (! isDigit (*p))
        return false;
    while (isDigit (*p))
        ++p;
    return p.isEmpty();
}

double nonNegativeSeconds (double seconds)
{
    return (std::isfinite (seconds) && seconds > 0.0) ? seconds : 0.0;
}
} // namespace

//==============================================================================
bool Settings::parseBool (const juce::String& text, bool& out)
{
    const auto t = text.trim();
    if (t == "1" || t.equalsIgnoreCase ("true"))
    {
        out = true;
        return true;
    }
    if (t == "0" || t.equalsIgnoreCase ("false"))
    {
        out = false;
        return true;
    }
    return false;
}

bool Settings::parseDouble (const juce::String& text, double& out)
{
    const auto t = text.trim();
    if (! looksLikeNumber (t))
        return false;

    const double value = t.getDoubleValue();
    if (! std::isfinite (value))
        return false;

    out = value;
    return true;
}

bool Settings::parseInt (const juce::String& text, int& out)
{
    const auto t = text.trim();

    if (isPlainInteger (t))
    {
        // Reject anything with more digits than an int can hold before the
        // 64-bit parse could wrap.
        const auto digits = t.trimCharactersAtStart ("+-").trimCharactersAtStart ("0");
        if (digits.length() > 10)
            return false;

        const juce::int64 value = t.getLargeIntValue();
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return false;

        out = (int) value;
        return true;
    }

    // A whole number written as a decimal ("3.0", as a double variant stores it).
    double value = 0.0;
    if (! parseDouble (t, value) || value != std::floor (value))
        return false;
    if (value < (double) std::numeric_limits<int>::min() || value > (double) std::numeric_limits<int>::max())
        return false;

    out = (int) value;
    return true;
}

//==============================================================================
juce::PropertiesFile::Options Settings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Lorikeet";
    o.filenameSuffix = ".settings";
    o.folderName = "Fernhollow";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = 3000;
    o.doNotSave = false;
    return o;
}

juce::File Settings::defaultFile()
{
    // The framework's own default on Linux is "~/Fernhollow/Lorikeet.settings", a
    // visible folder in the home folder. The maker's folder belongs in the user's
    // application data folder, as on the other platforms, so the place is built
    // here from the same option values.
    const auto o = options();
    return Folders::applicationDataFolder()
        .getChildFile (o.folderName)
        .getChildFile (o.applicationName + o.filenameSuffix);
}

juce::File Settings::snapshotFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Lorikeet snapshot.settings");
}

Settings::Settings (const juce::File& f)
    : file (std::make_unique<juce::PropertiesFile> (f == juce::File() ? defaultFile() : f, options()))
{
}

Settings::~Settings() = default; // the file writes pending changes as it goes

const juce::File& Settings::getFile() const
{
    return file->getFile();
}

juce::String Settings::saveNow()
{
    if (file->saveIfNeeded())
        return {};
    return "Lorikeet can't write its settings to " + file->getFile().getFullPathName() + ".";
}

//==============================================================================
bool Settings::containsKey (juce::StringRef key) const
{
    return file->containsKey (key);
}

bool Settings::getBool (juce::StringRef key, bool defaultValue) const
{
    bool value = defaultValue;
    if (file->containsKey (key))
        (void) parseBool (file->getValue (key), value); // value keeps the default on a text of another type
    return value;
}

int Settings::getInt (juce::StringRef key, int defaultValue) const
{
    int value = defaultValue;
    if (file->containsKey (key))
        (void) parseInt (file->getValue (key), value); // value keeps the default on a text of another type
    return value;
}

int Settings::getIntClamped (juce::StringRef key, int defaultValue, int lowest, int highest) const
{
    if (! file->containsKey (key))
        return defaultValue;

    int value = defaultValue;
    if (! parseInt (file->getValue (key), value))
    {
        // A whole number too large for an int still says which end it is at.
        double d = 0.0;
        if (! parseDouble (file->getValue (key), d) || d != std::floor (d))
            return defaultValue;
        return d < (double) lowest ? lowest : highest;
    }
    return juce::jlimit (lowest, highest, value);
}

double Settings::getDouble (juce::StringRef key, double defaultValue) const
{
    double value = defaultValue;
    if (file->containsKey (key))
        (void) parseDouble (file->getValue (key), value); // value keeps the default on a text of another type
    return value;
}

juce::String Settings::getString (juce::StringRef key, const juce::String& defaultValue) const
{
    return file->getValue (key, defaultValue);
}

juce::File Settings::getFolder (juce::StringRef key) const
{
    const auto path = file->getValue (key).trim();
    // Only full paths: "~" and relative paths would depend on the environment.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || path.startsWithChar ('~'))
        return {};

    const juce::File folder (path);
    return folder.isDirectory() ? folder : juce::File();
}

//==============================================================================
void Settings::setBool (juce::StringRef key, bool value)
{
    file->setValue (key, juce::var (value));
}

void Settings::setInt (juce::StringRef key, int value)
{
    file->setValue (key, juce::var (value));
}

void Settings::setDouble (juce::StringRef key, double value)
{
    file->setValue (key, juce::var (value));
}

void Settings::setString (juce::StringRef key, const juce::String& value)
{
    file->setValue (key, juce::var (value));
}

void Settings::setFolder (juce::StringRef key, const juce::File& folder)
{
    file->setValue (key, juce::var (folder.getFullPathName()));
}

void Settings::remove (juce::StringRef key)
{
    file->removeValue (key);
}

//==============================================================================
double Settings::stopAfterSilence() const
{
    return nonNegativeSeconds (getDouble (Keys::stopAfterSilence, Defaults::stopAfterSilence));
}

void Settings::setStopAfterSilence (double seconds)
{
    setDouble (Keys::stopAfterSilence, nonNegativeSeconds (seconds));
}

// The standby ring holds this many seconds at most: a hand-edited value must
// not ask for gigabytes.
constexpr double maxAlreadyRolling = 600.0;

double Settings::alreadyRolling() const
{
    return std::min (maxAlreadyRolling,
                     nonNegativeSeconds (getDouble (Keys::alreadyRolling, Defaults::alreadyRolling)));
}

void Settings::setAlreadyRolling (double seconds)
{
    setDouble (Keys::alreadyRolling, std::min (maxAlreadyRolling, nonNegativeSeconds (seconds)));
}

bool Settings::advancedView() const
{
    return getString (Keys::view) == "advanced";
}

juce::String Settings::advancedSourceKind (bool canRecordSinglePrograms) const
{
    if (! containsKey (Keys::advancedSourceKind))
        return canRecordSinglePrograms ? Defaults::advancedKindWithPrograms : Defaults::advancedKindWithoutPrograms;

    const auto kind = getString (Keys::advancedSourceKind);
    if (kind == "app" || kind == "all")
        return kind;
    return "output";
}

SaveChoice Settings::readSaveChoice() const
{
    SaveChoice choice;
    choice.format =
        getIntClamped (Keys::saveFormat, Defaults::saveFormat, Defaults::minSaveFormat, Defaults::maxSaveFormat);
    choice.kbps = getInt (Keys::mp3Kbps, Defaults::mp3Kbps);
    if (choice.kbps <= 0)
        choice.kbps = Defaults::mp3Kbps;
    return choice;
}

void Settings::writeSaveChoice (const SaveChoice& choice)
{
    setInt (Keys::saveFormat, choice.format);
    if (choice.format >= 3 && choice.format <= 5)
        setInt (Keys::mp3Kbps, choice.kbps);
}

juce::String Settings::timerForValue() const
{
    if (containsKey (Keys::timerForValue))
        return getString (Keys::timerForValue);
    return getString (Keys::timerStopValue);
}

} // namespace lorikeet
