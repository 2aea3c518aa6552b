/*
 * Tests the Settings wrapper around the framework's properties file: its fixed options, defaults
 * when the file is missing or unreadable, typed readers that reject, default or clamp stored text,
 * the static parsers behind them, folder keys, the save choice, and a full round trip through the
 * XML file checked by both the framework and xmllint. Changes wait for a save delay, so tests
 * either call saveNow, which returns empty text on success, or let the object go out of scope to
 * write. Each case gets its own temporary file, and writeProperties builds files directly so
 * readers can be fed text no setter would store.
 */
#include "settings/Settings.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lorikeet
{
namespace
{

using Keys = Settings::Keys;
using test::ScopedEnvironment;
using test::TempFolder;

/** Writes a settings document in the framework's XML property format. */
void writeProperties (const juce::File& file, std::initializer_list<std::pair<const char*, const char*>> values)
{
    // A PROPERTIES root with one VALUE element per key holding name and val attributes, the same
    // layout the round-trip test finds in a saved file.
    juce::XmlElement doc ("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }
    // A fatal assertion inside a helper only returns from the helper, so a failed write is
    // reported but the calling test goes on.
    ASSERT_TRUE (doc.writeTo (file, {}));
}

/** Runs xmllint, an XML parser independent of the framework; empty optional when it is missing. */
std::optional<juce::String> xmllint (const juce::StringArray& args, int& exitCode)
{
    const juce::File tool ("/usr/bin/xmllint");
    // With no tool at this fixed path the result is empty and the caller skips that check.
    if (! tool.existsAsFile())
        return std::nullopt;

    juce::ChildProcess process;
    juce::StringArray command { tool.getFullPathName() };
    command.addArray (args);
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    // The exit code goes back through the reference so callers can tell a parse error from its
    // output text.
    exitCode = (int) process.getExitCode();
    return output;
}

//==============================================================================
TEST (Settings, OptionsAreThoseOfTheProgram)
{
    // Keys are case-sensitive and stored as XML per user, and writes are held back 3000 ms, which
    // is why later tests call saveNow or rely on destruction to reach the disk.
    const auto o = Settings::options();
    EXPECT_EQ (o.applicationName, "Lorikeet");
    EXPECT_EQ (o.filenameSuffix, ".settings");
    EXPECT_EQ (o.folderName, "Fernhollow");
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (o.millisecondsBeforeSaving, 3000);
    EXPECT_FALSE (o.doNotSave);
}

TEST (Settings, NoFileStartsFromDefaultsAndWritesNothing)
{
    TempFolder temp;
    const auto file = temp / "Lorikeet.settings";
    {
        Settings settings (file);
        EXPECT_EQ (settings.getFile(), file);

        // The program starts in simple mode, AUTO REC off, FULL LEVEL on,
        // name songs on, already rolling 30 s, stop after silence off.
        EXPECT_EQ (settings.getString (Keys::view), "");
        EXPECT_FALSE (settings.advancedView());
        EXPECT_FALSE (settings.autoRecord());
        EXPECT_TRUE (settings.restoreFullLevel());
        EXPECT_TRUE (settings.nameSongs());
        EXPECT_EQ (settings.alreadyRolling(), 30.0);
        EXPECT_EQ (settings.stopAfterSilence(), 0.0);
        EXPECT_FALSE (settings.splitAtSilence());

        EXPECT_EQ (settings.getString (Keys::source), "");
        // With no stored kind, the default depends on whether programs can be recorded: "all" if
        // they can, "output" if not.
        EXPECT_EQ (settings.advancedSourceKind (true), "all");
        EXPECT_EQ (settings.advancedSourceKind (false), "output");

        const auto save = settings.readSaveChoice();
        EXPECT_EQ (save.format, 1);
        EXPECT_EQ (save.kbps, 320);

        EXPECT_EQ (settings.cleanHum(), 1);
        EXPECT_EQ (settings.cleanClicks(), 0);
        EXPECT_EQ (settings.cleanHiss(), 0);
        EXPECT_EQ (settings.timerForValue(), "");
        EXPECT_EQ (settings.getFolder (Keys::saveFolder), juce::File());
        // Nothing has changed, so saving succeeds and returns empty error text.
        EXPECT_EQ (settings.saveNow(), "");
    }
    // The object is gone here; a file that was only read leaves nothing on disk.
    EXPECT_FALSE (file.exists()) << "reading alone must not write the file";
}

TEST (Settings, UnreadableFileStartsFromDefaultsSilently)
{
    // Plain text, XML cut short, the wrong root element, an empty file and raw bytes must all fall
    // back to defaults without an error.
    const char* contents[] = {
        "this is not a settings file",
        "<PROPERTIES><VALUE name=\"autoRecord\" val=\"1\"", // cut short
        "<OTHER><VALUE name=\"autoRecord\" val=\"1\"/></OTHER>",
        "",
        "\x01\x02\x03\xff\xfe binary",
    };

    for (const auto* text : contents)
    {
        SCOPED_TRACE (text);
        TempFolder temp;
        const auto file = temp / "broken.settings";
        ASSERT_TRUE (file.replaceWithText (text));

        {
            Settings settings (file);
            EXPECT_FALSE (settings.autoRecord());
            EXPECT_TRUE (settings.restoreFullLevel());
            EXPECT_EQ (settings.alreadyRolling(), 30.0);
            EXPECT_EQ (settings.readSaveChoice().format, 1);
        }
        // With no change made, destruction leaves the broken file byte for byte as it was.
        EXPECT_EQ (file.loadFileAsString(), juce::String (text)) << "an unchanged file is not rewritten";
    }
}

TEST (Settings, UnreadableFileIsReplacedByTheNextWrite)
{
    TempFolder temp;
    const auto file = temp / "broken.settings";
    ASSERT_TRUE (file.replaceWithText ("not xml"));
    {
        Settings settings (file);
        // A write replaces the unreadable contents with a proper document, which the new object
        // below reads back.
        settings.setBool (Keys::autoRecord, true);
        EXPECT_EQ (settings.saveNow(), "");
    }
    Settings again (file);
    EXPECT_TRUE (again.autoRecord());
}

TEST (Settings, WrongTypedValuesReadAsDefaults)
{
    struct Case
    {
        const char* key;
        const char* stored;
        // The value is double so one column can hold bools, durations and integers alike.
        double expected; // what the key's own reader gives (bools as 0 or 1)
    };
    // clang-format off
    const Case cases[] = {
        { Keys::autoRecord,       "abc",    0   },   // text where a bool belongs
        { Keys::restoreFullLevel, "5",      1   },   // number where a bool belongs
        { Keys::restoreFullLevel, "0.0",    1   },
        { Keys::nameSongs,        "",       1   },
        { Keys::nameSongs,        "0",      0   },   // the framework's own false
        { Keys::nameSongs,        "FALSE",  0   },
        { Keys::splitAtSilence,   "true",   1   },
        { Keys::alreadyRolling,   "abc",    30  },
        { Keys::alreadyRolling,   "12abc",  30  },
        { Keys::alreadyRolling,   "nan",    30  },
        { Keys::alreadyRolling,   "inf",    30  },
        { Keys::alreadyRolling,   "1e999",  30  },
        { Keys::alreadyRolling,   "10",     10  },
        { Keys::alreadyRolling,   " 2.5 ",  2.5 },
        { Keys::alreadyRolling,   "600",    600 },
        { Keys::alreadyRolling,   "1e9",    600 },   // the ring would take gigabytes
        { Keys::alreadyRolling,   "-3",     0   },
        { Keys::stopAfterSilence, "true",   0   },
        { Keys::stopAfterSilence, "-5",     0   },   // a negative duration means off
        { Keys::stopAfterSilence, "3",      3   },
        { Keys::saveFormat,       "2.5",    1   },
        { Keys::saveFormat,       "four",   1   },
        { Keys::saveFormat,       "4.0",    4   },   // a whole number written as a double
        { Keys::mp3Kbps,          "",       320 },
        { Keys::mp3Kbps,          "fast",   320 },
        { Keys::mp3Kbps,          "-128",   320 },
        { Keys::mp3Kbps,          "192",    192 },
        { Keys::cleanHum,         "x",      1   },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + " = \"" + c.stored + "\"");
        TempFolder temp;
        const auto file = temp / "typed.settings";
        writeProperties (file, { { c.key, c.stored } });
        Settings settings (file);

        const juce::String key (c.key);
        double got = -1.0;
        // Each key is read through its own reader, since defaults, range limits and type checks
        // live there and not in the generic getters.
        if (key == Keys::autoRecord)
            got = settings.autoRecord();
        else if (key == Keys::restoreFullLevel)
            got = settings.restoreFullLevel();
        else if (key == Keys::nameSongs)
            got = settings.nameSongs();
        else if (key == Keys::splitAtSilence)
            got = settings.splitAtSilence();
        else if (key == Keys::alreadyRolling)
            got = settings.alreadyRolling();
        else if (key == Keys::stopAfterSilence)
            got = settings.stopAfterSilence();
        else if (key == Keys::saveFormat)
            got = settings.readSaveChoice().format;
        else if (key == Keys::mp3Kbps)
            got = settings.readSaveChoice().kbps;
        else if (key == Keys::cleanHum)
            got = settings.cleanHum();
        EXPECT_EQ (got, c.expected);
    }
}

// parseBool accepts only 0, 1 and true or false in any case with spaces trimmed; parseInt accepts
// whole values within int range even when written with a point or exponent ("5.", "4.2e1");
// parseDouble accepts any finite decimal, rejecting hex, trailing text, inner spaces, nan, inf and
// overflow like 1e400.
TEST (Settings, ParsersAcceptOnlyTheirType)
{
    struct Case
    {
        const char* text;
        std::optional<bool> asBool;
        std::optional<int> asInt;
        std::optional<double> asDouble;
    };
    const auto none = std::nullopt;
    // clang-format off
    const Case cases[] = {
        { "1",            true,  1,    1.0    },
        { "0",            false, 0,    0.0    },
        { "true",         true,  none, none   },
        { " False ",      false, none, none   },
        { "yes",          none,  none, none   },
        { "2",            none,  2,    2.0    },
        { "-3",           none,  -3,   -3.0   },
        { "+7",           none,  7,    7.0    },
        { "2.5",          none,  none, 2.5    },
        { ".5",           none,  none, 0.5    },
        { "5.",           none,  5,    5.0    },
        { "1.5e-3",       none,  none, 0.0015 },
        { "4.2e1",        none,  42,   42.0   },
        { "1.0e6",        none,  1000000, 1.0e6 },
        { "2147483647",   none,  2147483647, 2147483647.0 },
        { "2147483648",   none,  none, 2147483648.0 },
        { "-2147483648",  none,  std::numeric_limits<int>::min(), -2147483648.0 },
        { "00000000000000000012", none, 12, 12.0 },
        { "99999999999999999999999", none, none, 1.0e23 },
        { "",             none,  none, none   },
        { "-",            none,  none, none   },
        { ".",            none,  none, none   },
        { "1e",           none,  none, none   },
        { "0x10",         none,  none, none   },
        { "12abc",        none,  none, none   },
        { "1 2",          none,  none, none   },
        { "nan",          none,  none, none   },
        { "inf",          none,  none, none   },
        { "1e400",        none,  none, none   },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");
        bool b = false;
        // Sentinels that no case expects, so a write on a failed parse would show.
        int i = -99;
        double d = -99.0;
        EXPECT_EQ (Settings::parseBool (c.text, b), c.asBool.has_value());
        if (c.asBool)
        {
            EXPECT_EQ (b, *c.asBool);
        }
        EXPECT_EQ (Settings::parseInt (c.text, i), c.asInt.has_value());
        // Also checked on failure: the int must keep its sentinel when the parse is rejected.
        EXPECT_EQ (i, c.asInt.value_or (-99)) << "a failed parse leaves the value alone";
        EXPECT_EQ (Settings::parseDouble (c.text, d), c.asDouble.has_value());
        if (c.asDouble)
        {
            EXPECT_DOUBLE_EQ (d, *c.asDouble);
        }
    }
}

// Values of the right type but out of range are pulled to the nearest end instead of reverting to
// the default: format 0 to 7, hum and clicks 0 to 3, hiss at least 0; even numbers too large for
// an int clamp rather than being rejected.
TEST (Settings, ClampedReads)
{
    struct Case
    {
        const char* key;
        const char* stored;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        { Keys::saveFormat,  "9",   7 },
        { Keys::saveFormat,  "-2",  0 },
        { Keys::saveFormat,  "0",   0 },
        { Keys::saveFormat,  "5",   5 },
        { Keys::saveFormat,  "6",   6 },   // FLAC 16-bit
        { Keys::saveFormat,  "7",   7 },   // FLAC 24-bit
        { Keys::saveFormat,  "99999999999",  7 },
        { Keys::saveFormat,  "-99999999999", 0 },
        { Keys::cleanHum,    "5",   3 },
        { Keys::cleanHum,    "-1",  0 },
        { Keys::cleanClicks, "3",   3 },
        { Keys::cleanClicks, "4",   3 },
        { Keys::cleanHiss,   "2",   2 },
        { Keys::cleanHiss,   "-7",  0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + " = " + c.stored);
        TempFolder temp;
        const auto file = temp / "clamp.settings";
        writeProperties (file, { { c.key, c.stored } });
        Settings settings (file);

        const juce::String key (c.key);
        // Any key other than the first three is read as cleanHiss, which covers the last two
        // cases.
        const int got = key == Keys::saveFormat    ? settings.readSaveChoice().format
                        : key == Keys::cleanHum    ? settings.cleanHum()
                        : key == Keys::cleanClicks ? settings.cleanClicks()
                                                   : settings.cleanHiss();
        EXPECT_EQ (got, c.expected);
    }
}

// Both duration setters store 0 for negative, NaN and negative infinite input and keep positive
// values as given, fractions included.
TEST (Settings, DurationSettersStoreZeroForOff)
{
    TempFolder temp;
    Settings settings (temp / "d.settings");

    const std::pair<double, double> cases[] = {
        { -5.0, 0.0 },
        { 0.0, 0.0 },
        { 3.0, 3.0 },
        { 0.25, 0.25 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0 },
        { -std::numeric_limits<double>::infinity(), 0.0 },
    };
    for (const auto& [given, stored] : cases)
    {
        SCOPED_TRACE (given);
        settings.setStopAfterSilence (given);
        settings.setAlreadyRolling (given);
        // What is in the file, not only what the getter makes of it.
        EXPECT_EQ (settings.getDouble (Keys::stopAfterSilence, -1.0), stored);
        EXPECT_EQ (settings.getDouble (Keys::alreadyRolling, -1.0), stored);
        EXPECT_EQ (settings.stopAfterSilence(), stored);
        EXPECT_EQ (settings.alreadyRolling(), stored);
    }
}

TEST (Settings, AdvancedSourceKind)
{
    struct Case
    {
        std::optional<const char*> stored;
        bool canRecordPrograms;
        const char* expected;
    };
    // Only the exact lowercase kinds are kept, and "app" is kept even when programs cannot be
    // recorded; a stored but unknown value such as "App" or "" gives "output", unlike a missing
    // key, which depends on the capability.
    const Case cases[] = {
        { std::nullopt, true, "all" },  { std::nullopt, false, "output" },
        { "app", false, "app" },        { "all", true, "all" },
        { "output", true, "output" },   { "App", true, "output" },
        { "speakers", true, "output" }, { "", true, "output" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stored.value_or ("(missing)")) + (c.canRecordPrograms ? " / programs" : ""));
        TempFolder temp;
        Settings settings (temp / "k.settings");
        if (c.stored)
            settings.setString (Keys::advancedSourceKind, *c.stored);
        EXPECT_EQ (settings.advancedSourceKind (c.canRecordPrograms), c.expected);
    }
}

TEST (Settings, ViewIsAdvancedOnlyForThatExactText)
{
    TempFolder temp;
    Settings settings (temp / "v.settings");
    for (const auto& [text, advanced] : { std::pair ("advanced", true), std::pair ("Advanced", false),
                                          std::pair ("simple", false), std::pair ("", false) })
    {
        // The same object is reused, so each set overwrites the last value.
        settings.setString (Keys::view, text);
        EXPECT_EQ (settings.advancedView(), advanced) << text;
    }
}

// Formats 3 and 5 store their bit rate; formats 1 and 7 leave the stored bit rate as it was.
TEST (Settings, SaveChoiceWritesTheBitRateOnlyForFormatsWithOne)
{
    TempFolder temp;
    Settings settings (temp / "s.settings");

    settings.writeSaveChoice ({ 3, 256 });
    EXPECT_EQ (settings.readSaveChoice().format, 3);
    EXPECT_EQ (settings.readSaveChoice().kbps, 256);

    settings.writeSaveChoice ({ 1, 128 }); // WAV: the bit rate stays as it was
    EXPECT_EQ (settings.readSaveChoice().format, 1);
    EXPECT_EQ (settings.readSaveChoice().kbps, 256);

    settings.writeSaveChoice ({ 7, 96 }); // FLAC: no bit rate either
    EXPECT_EQ (settings.readSaveChoice().format, 7);
    EXPECT_EQ (settings.readSaveChoice().kbps, 256);

    settings.writeSaveChoice ({ 5, 160 });
    EXPECT_EQ (settings.readSaveChoice().kbps, 160);
}

TEST (Settings, TimerForValueFallsBackToTheStopValue)
{
    TempFolder temp;
    Settings settings (temp / "t.settings");
    // With timerForValue absent, the stop value is read instead; once timerForValue is present,
    // even empty, it wins.
    settings.setString (Keys::timerStopValue, "00:30");
    EXPECT_EQ (settings.timerForValue(), "00:30");
    settings.setString (Keys::timerForValue, "01:00");
    EXPECT_EQ (settings.timerForValue(), "01:00");
    settings.setString (Keys::timerForValue, "");
    EXPECT_EQ (settings.timerForValue(), "") << "a present but empty value is kept";
}

TEST (Settings, KeysAreCaseSensitive)
{
    TempFolder temp;
    Settings settings (temp / "c.settings");
    settings.setBool (Keys::autoRecord, true);
    // Matches the case-sensitive keys in the options: only the exact spelling finds the stored
    // value.
    EXPECT_TRUE (settings.getBool ("autoRecord", false));
    EXPECT_FALSE (settings.getBool ("autorecord", false));
    EXPECT_FALSE (settings.containsKey ("AUTORECORD"));
}

TEST (Settings, GetFolderOnlyForExistingFolders)
{
    TempFolder temp;
    const auto existing = temp / "Existing";
    ASSERT_TRUE (existing.createDirectory());
    const auto plainFile = temp / "plain.txt";
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    Settings settings (temp / "f.settings");
    // Only an absolute path to an existing folder is returned; a missing folder, a plain file, a
    // relative path, a tilde and empty text all give a default File.
    const std::pair<juce::String, juce::File> cases[] = {
        { existing.getFullPathName(), existing },
        { (temp / "Gone").getFullPathName(), {} },
        { plainFile.getFullPathName(), {} },
        { "relative/folder", {} },
        { "~", {} },
        { "", {} },
    };
    for (const auto& [stored, expected] : cases)
    {
        settings.setString (Keys::saveFolder, stored);
        EXPECT_EQ (settings.getFolder (Keys::saveFolder), expected) << stored;
    }

    settings.setFolder (Keys::loadFolder, existing);
    // setFolder stores the folder's full path as text.
    EXPECT_EQ (settings.getString (Keys::loadFolder), existing.getFullPathName());
}

TEST (Settings, ValuesRoundTripThroughTheXmlFile)
{
    TempFolder temp;
    const auto file = temp / "Sub/Folder/round.settings"; // parent folders are made on write
    // Quotes and ampersands in the folder name, and in the presets text below, must survive XML
    // escaping on write and unescaping on read.
    const auto folder = temp / "Songs & \"Mixes\"";
    ASSERT_TRUE (folder.createDirectory());
    const juce::String presets = "[{\"name\":\"Slow & <low>\",\"speed\":0.85}]";
    // Non-ASCII text built from UTF-8 bytes, to check it survives the file unchanged.
    const juce::String unicode = juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5");

    {
        Settings settings (file);
        settings.setBool (Keys::autoRecord, true);
        settings.setBool (Keys::restoreFullLevel, false);
        settings.setStopAfterSilence (10.0);
        settings.setAlreadyRolling (2.5);
        settings.setString (Keys::view, "advanced");
        settings.setString (Keys::advancedSourceAppName, unicode);
        settings.writeSaveChoice ({ 6, 320 });
        // The second choice replaces the first, so only format 4 at 192 kbps should be read back.
        settings.writeSaveChoice ({ 4, 192 });
        settings.setInt (Keys::cleanHiss, 2);
        settings.setInt (Keys::skin, -3);
        // A very small and a very large double, to check neither loses precision when written out
        // as text.
        settings.setDouble ("smallNumber", 1.5e-7);
        settings.setDouble ("largeNumber", 2.0e9);
        settings.setFolder (Keys::saveFolder, folder);
        settings.setString (Keys::fxPresets, presets);
        settings.setString ("markup", "<Preset name=\"a\"/>");

        EXPECT_TRUE (settings.properties().needsToBeSaved()) << "writes wait for the delay";
        // Still within the save delay, so nothing is on disk until saveNow.
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (settings.saveNow(), "");
        EXPECT_TRUE (file.existsAsFile());
    }

    Settings again (file);
    EXPECT_TRUE (again.autoRecord());
    EXPECT_FALSE (again.restoreFullLevel());
    EXPECT_EQ (again.stopAfterSilence(), 10.0);
    EXPECT_EQ (again.alreadyRolling(), 2.5);
    EXPECT_TRUE (again.advancedView());
    EXPECT_EQ (again.getString (Keys::advancedSourceAppName), unicode);
    EXPECT_EQ (again.readSaveChoice().format, 4);
    EXPECT_EQ (again.readSaveChoice().kbps, 192);
    EXPECT_EQ (again.cleanHiss(), 2);
    EXPECT_EQ (again.getInt (Keys::skin, 0), -3);
    EXPECT_DOUBLE_EQ (again.getDouble ("smallNumber", 0.0), 1.5e-7);
    EXPECT_DOUBLE_EQ (again.getDouble ("largeNumber", 0.0), 2.0e9);
    EXPECT_EQ (again.getFolder (Keys::saveFolder), folder);
    EXPECT_EQ (again.getString (Keys::fxPresets), presets);
    EXPECT_TRUE (again.getString ("markup").contains ("Preset")); // the framework keeps XML-looking text as XML

    // The file is the framework's XML property document.
    const auto doc = juce::parseXML (file);
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getTagName(), "PROPERTIES");
    const auto* autoRecord = doc->getChildByAttribute ("name", Keys::autoRecord);
    ASSERT_NE (autoRecord, nullptr);
    EXPECT_EQ (autoRecord->getTagName(), "VALUE");
    // Bools are stored as the framework's "1".
    EXPECT_EQ (autoRecord->getStringAttribute ("val"), "1");

    // And an independent parser agrees.
    int exitCode = -1;
    const auto lint = xmllint ({ "--noout", file.getFullPathName() }, exitCode);
    // The framework checks above have already passed when the test is skipped for a missing tool.
    if (! lint)
        GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ (exitCode, 0) << *lint;
    // The XPath string() call makes the tool print the val attribute unescaped, so matching
    // presets shows the escaping in the file is correct XML.
    const auto val =
        xmllint ({ "--xpath", "string(/PROPERTIES/VALUE[@name='fxPresets']/@val)", file.getFullPathName() }, exitCode);
    ASSERT_TRUE (val.has_value());
    EXPECT_EQ (exitCode, 0);
    // trimEnd drops any trailing line break the tool adds after the value.
    EXPECT_EQ (val->trimEnd(), presets);
}

TEST (Settings, PendingChangesAreWrittenWhenTheObjectGoes)
{
    TempFolder temp;
    const auto file = temp / "late.settings";
    {
        Settings settings (file);
        // No saveNow: the pending change is written when the object is destroyed.
        settings.setBool (Keys::splitAtSilence, true);
    }
    Settings again (file);
    EXPECT_TRUE (again.splitAtSilence());
}

TEST (Settings, UnwritableFileLosesItsChangesQuietly)
{
    TempFolder temp;
    // A folder where the file should be makes every write fail.
    const auto folderInTheWay = temp / "is-a-folder.settings";
    ASSERT_TRUE (folderInTheWay.createDirectory());
    {
        Settings settings (folderInTheWay);
        EXPECT_TRUE (settings.autoRecord() == false);
        settings.setBool (Keys::autoRecord, true);
        EXPECT_TRUE (settings.autoRecord()) << "the value holds for this run";
        // A failed save returns non-empty error text while the in-memory value stays.
        EXPECT_NE (settings.saveNow(), "");
    }
    // The failed save leaves the folder in place.
    EXPECT_TRUE (folderInTheWay.isDirectory());
}

//==============================================================================
TEST (Settings, DefaultFileIsInTheMakersFolderOfTheConfigFolder)
{
    TempFolder home;
    ScopedEnvironment env;
    env.useHome (home.get());
    // The file is named after the program with the .settings suffix, in the maker's folder under
    // ~/.config.
    EXPECT_EQ (Settings::defaultFile(), home / ".config/Fernhollow/Lorikeet.settings");

    TempFolder config;
    // An absolute XDG_CONFIG_HOME takes the place of ~/.config.
    env.set ("XDG_CONFIG_HOME", config.get().getFullPathName());
    EXPECT_EQ (Settings::defaultFile(), config / "Fernhollow/Lorikeet.settings");

    env.set ("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
    EXPECT_EQ (Settings::defaultFile(), home / ".config/Fernhollow/Lorikeet.settings");
}

TEST (Settings, ExplicitFileLeavesTheDefaultFileAlone)
{
    TempFolder home;
    ScopedEnvironment env;
    env.useHome (home.get());

    const auto defaultFile = Settings::defaultFile();
    // The default file lies inside the temporary home, so creating it below touches no real user
    // folder.
    ASSERT_TRUE (defaultFile.isAChildOf (home.get()));

    // Without a default file: the explicit one is used, and none appears.
    TempFolder elsewhere;
    const auto explicitFile = elsewhere / "mine.settings";
    {
        Settings settings (explicitFile);
        settings.setBool (Keys::autoRecord, true);
        EXPECT_EQ (settings.saveNow(), "");
    }
    EXPECT_TRUE (explicitFile.existsAsFile());
    EXPECT_FALSE (defaultFile.exists());
    // Not even the default file's folder is created when another file is given.
    EXPECT_FALSE (defaultFile.getParentDirectory().exists());

    // With a default file: it is not read, and not written.
    ASSERT_TRUE (defaultFile.getParentDirectory().createDirectory());
    // Values that differ from the defaults, so any read of this file would show.
    writeProperties (defaultFile, { { Keys::nameSongs, "0" }, { Keys::view, "advanced" } });
    const auto before = defaultFile.loadFileAsString();
    {
        Settings settings (explicitFile);
        // Defaults for the two keys plus the value saved to the explicit file earlier: the default
        // file was not read.
        EXPECT_TRUE (settings.nameSongs());
        EXPECT_FALSE (settings.advancedView());
        EXPECT_TRUE (settings.autoRecord());
        // Written to the explicit file on destruction; the comparison below shows the default file
        // kept its contents.
        settings.setString (Keys::view, "simple");
    }
    EXPECT_EQ (defaultFile.loadFileAsString(), before);

    // And without an explicit file, the default one is the file.
    {
        // The constructor without a file uses the default one, so its two stored values show and
        // autoRecord keeps its default.
        Settings settings;
        EXPECT_EQ (settings.getFile(), defaultFile);
        EXPECT_FALSE (settings.nameSongs());
        EXPECT_TRUE (settings.advancedView());
        EXPECT_FALSE (settings.autoRecord());
    }
}

TEST (Settings, SnapshotFileIsInTheTemporaryFolder)
{
    const auto file = Settings::snapshotFile();
    EXPECT_EQ (file.getFileName(), "Lorikeet snapshot.settings");
    // The snapshot lives in the system's temporary folder with a fixed name.
    EXPECT_EQ (file.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
}

} // namespace
} // namespace lorikeet
