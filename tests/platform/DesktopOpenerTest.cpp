// Opening folders, files and web pages, judged by a fake opener that writes
// down what it was given: every name arrives as one unchanged argument and
// none is ever run as a command, failures come back with the status line's
// sentence, bad web addresses start nothing, and the caller never waits.
#include <gtest/gtest.h>

#include "platform/desktop/DesktopOpener.h"
#include "support/ServiceHelpers.h"
#include "support/Tools.h"

#include <memory>
#include <mutex>
#include <thread>

using namespace lorikeet;

namespace
{
// The 30 s bound, in milliseconds, shared by file polling and callback waits, so one slow start
// does not fail a test.
constexpr int generousWaitMs = 30000;

/** Waits (at most the generous bound) for a file to appear. */
bool waitForFile (const juce::File& file)
{
    // Polls every 10 ms, up to 3000 times. The check after the loop catches a file that appears
    // during the final sleep.
    for (int waited = 0; waited < generousWaitMs; waited += 10)
    {
        if (file.existsAsFile())
            return true;
        juce::Thread::sleep (10);
    }
    return file.existsAsFile();
}

/** What onDone reported, and on which thread. */
struct Reported
{
    // Signalled only after the fields are written under the lock, so a test that has waited reads
    // them complete.
    juce::WaitableEvent done;
    std::mutex lock;
    int calls = 0;
    DesktopOpener::Outcome outcome;
    std::thread::id thread;

    // The callback captures this, so the Reported must outlive every call the opener may make. The
    // lock guards the fields against the opener's own thread.
    DesktopOpener::Callback callback()
    {
        return [this] (const DesktopOpener::Outcome& o)
        {
            {
                std::lock_guard<std::mutex> guard (lock);
                ++calls;
                outcome = o;
                // Recorded so a test can tell a report made on the calling thread (a refusal) from
                // one made by the worker.
                thread = std::this_thread::get_id();
            }
            done.signal();
        };
    }

    // True only if onDone ran within the bound. Tests that read the fields without waiting do so
    // only where the report came before the call returned.
    bool wait() { return done.wait (generousWaitMs); }

    int callCount()
    {
        std::lock_guard<std::mutex> guard (lock);
        return calls;
    }
};

/** A temporary folder holding a fake opener script ("bin/fake-opener" unless
    named otherwise) that writes its argument count and then its arguments,
    one a line, to "args", and ends with the status it was made with. One that
    waits is held until the test makes "release" (or, as a backstop, a minute
    has passed: then it ends with status 7) and writes "ended" as it goes.
    The test runs inside the folder, so that a name run as a command would
    leave its PWNED file here. */
class DesktopOpenerTest : public ::testing::Test
{
protected:
    // Makes bin for the fakes and files for the targets, then moves the process into the temporary
    // folder, so a relative touch PWNED lands there. The old working directory is kept for
    // TearDown.
    void SetUp() override
    {
        ASSERT_TRUE (folder.dir.isDirectory());
        ASSERT_TRUE (folder["bin"].createDirectory());
        ASSERT_TRUE (folder["files"].createDirectory());
        previousFolder = juce::File::getCurrentWorkingDirectory();
        folder.dir.setAsCurrentWorkingDirectory();
    }

    // Restores the working directory the test started in.
    void TearDown() override { previousFolder.setAsCurrentWorkingDirectory(); }

    juce::File makeFake (int exitStatus, bool waits = false, const juce::String& name = "fake-opener")
    {
        // Wraps the script's own file paths in single quotes, so spaces in the temporary folder's
        // path do not split them.
        const auto quoted = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };
        juce::String script;
        // The script writes to a file named by its process id and then renames it to args, so a
        // test polling for args never reads a half-written list. The count comes first, so a split
        // or merged argument shows as a wrong count.
        script << "#!/bin/sh\n"
               << "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " << quoted (folder["args.part"])
               << ".$$\n"
               << "mv " << quoted (folder["args.part"]) << ".$$ " << quoted (args()) << "\n";
        // A waiting fake polls for release every 0.1 s. After 600 rounds, about a minute, it
        // writes "waited too long" to ended and exits with status 7, which no test expects.
        if (waits)
            script << "i=0\n"
                   << "while [ ! -e " << quoted (release()) << " ]; do\n"
                   << "    i=$((i + 1))\n"
                   << "    if [ $i -gt 600 ]; then echo 'waited too long' > " << quoted (ended()) << "; exit 7; fi\n"
                   << "    sleep 0.1\n"
                   << "done\n"
                   << "echo released > " << quoted (ended()) << "\n";
        // A negative status makes the fake kill itself with signal 9 instead of exiting; the
        // Killed failure case uses this.
        script << (exitStatus < 0 ? juce::String ("kill -9 $$\n") : "exit " + juce::String (exitStatus) + "\n");

        const auto fake = folder["bin"].getChildFile (name);
        // Written with plain newlines and made executable, so it can be started directly by its
        // path.
        EXPECT_TRUE (fake.replaceWithText (script, false, false, "\n"));
        EXPECT_TRUE (fake.setExecutePermission (true));
        return fake;
    }

    juce::File args() const { return folder["args"]; }
    juce::File release() const { return folder["release"]; }
    juce::File ended() const { return folder["ended"]; }

    /** The arguments the fake was given, after their count. */
    juce::StringArray recordedArguments() const
    {
        // The final newline is dropped first, so fromLines yields no empty last entry. The first
        // entry is the argument count.
        auto text = args().loadFileAsString();
        if (text.endsWithChar ('\n'))
            text = text.dropLastCharacters (1);
        return juce::StringArray::fromLines (text);
    }

    /** Whether anything made a file named PWNED in the folder. */
    bool anythingWasRun() const
    {
        // Searches the temporary folder recursively, and also checks the previous working
        // directory, in case something ran from there.
        return folder.dir.findChildFiles (juce::File::findFilesAndDirectories, true, "PWNED").size() > 0
               || previousFolder.getChildFile ("PWNED").exists();
    }

    // A new temporary folder for each test, whose children are reached by name through operator[].
    test::TempFolder folder;
    juce::File previousFolder;
};

// ---------------------------------------------------------------------------
// Names that a shell would read as commands, quotes or word breaks.

struct NameCase
{
    const char* name; // the case's name
    const char* fileName;
    // Chooses whether the target is made as a directory or as a file holding a line of text.
    bool folder; // a folder, else a file
};

class HostileNames
    : public DesktopOpenerTest
    , public ::testing::WithParamInterface<NameCase>
{
};

void PrintTo (const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

// Names each instance after its case, so every case name must be a valid test identifier.
std::string nameCaseName (const ::testing::TestParamInfo<NameCase>& info)
{
    return info.param.name;
}

TEST_P (HostileNames, ArriveAsOneUnchangedArgumentAndNothingIsRun)
{
    const auto fake = makeFake (0);
    const auto target = folder["files"].getChildFile (juce::CharPointer_UTF8 (GetParam().fileName));
    // The target must really exist: opening a missing path is refused before any program starts.
    ASSERT_TRUE (GetParam().folder ? target.createDirectory().wasOk() : target.replaceWithText ("colors\n"));

    Reported reported;
    {
        // The opener is destroyed inside this scope, after the report has arrived. The calls check
        // below shows that destruction adds no second report.
        DesktopOpener opener (fake.getFullPathName());
        EXPECT_TRUE (opener.open (target, reported.callback()));
        ASSERT_TRUE (reported.wait());
    }

    EXPECT_TRUE (reported.outcome.opened) << reported.outcome.reason;
    EXPECT_EQ (reported.outcome.reason, "");
    EXPECT_EQ (reported.calls, 1);
    // Expects exactly two lines, the count 1 and the full path unchanged, so no quote, space, tab
    // or dash split or rewrote the name.
    EXPECT_EQ (recordedArguments(), juce::StringArray ("1", target.getFullPathName()))
        << recordedArguments().joinIntoString ("|");
    // Several names hold touch PWNED; no PWNED file means no shell read the name as a command.
    EXPECT_FALSE (anythingWasRun());
}

// Each name puts shell syntax, whitespace, printf directives, a leading dash or non-Latin text
// into a real path. The last case is a file; all the others are folders.
INSTANTIATE_TEST_SUITE_P (
    OpenerNames, HostileNames,
    ::testing::Values (NameCase { "CommandSubstitution", "takes $(touch PWNED)", true },
                       NameCase { "Backticks", "`touch PWNED`", true },
                       NameCase { "Quotes", "say \"hi\" and 'bye' $(touch PWNED)'", true },
                       NameCase { "SpacesAndTab", "two  spaces\tand a tab", true },
                       NameCase { "HashAndPercent", "#1 at 100%20 %s %n", true },
                       NameCase { "NonLatin", u8"Кассеты 日本語 ελληνικά", true },
                       NameCase { "ShellPunctuation", "a; touch PWNED & | > out < in \\ * ? ~ !", true },
                       NameCase { "LeadingDash", "--help", true },
                       NameCase { "AllInASkinFile", u8"skin $(touch PWNED) `touch PWNED` \"'#% Лорикет.lorikeet-skin",
                                  false }),
    nameCaseName);

// ---------------------------------------------------------------------------
// Web addresses.

struct AddressCase
{
    const char* name;
    std::string address;
};

void PrintTo (const AddressCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string addressCaseName (const ::testing::TestParamInfo<AddressCase>& info)
{
    return info.param.name;
}

class RefusedWebAddresses
    : public DesktopOpenerTest
    , public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P (RefusedWebAddresses, StartNothingAndSayWhy)
{
    const auto fake = makeFake (0);
    // Built with the byte count, so embedded control characters and the full length of the longest
    // case survive the conversion.
    const auto address = juce::String::fromUTF8 (GetParam().address.data(), (int) GetParam().address.size());
    // A refused address always comes with a nonempty reason, and the same reason must reach
    // onDone.
    EXPECT_NE (DesktopOpener::whyWebAddressIsRefused (address), "");

    Reported reported;
    DesktopOpener opener (fake.getFullPathName());
    EXPECT_FALSE (opener.openWebPage (address, reported.callback()));

    // Reported before the call returned, on the calling thread: nothing was started.
    EXPECT_EQ (reported.calls, 1);
    // The report came once, on this thread, before openWebPage returned: a refusal is reported
    // synchronously.
    EXPECT_EQ (reported.thread, std::this_thread::get_id());
    EXPECT_FALSE (reported.outcome.opened);
    EXPECT_EQ (reported.outcome.reason, DesktopOpener::whyWebAddressIsRefused (address));
    // No args file means the fake was never started.
    EXPECT_FALSE (args().exists());
}

// Covers schemes other than https, missing or malformed hosts, user info, whitespace and control
// characters, raw non-ASCII, bad percent escapes, shell and markup characters, a second fragment
// and bad ports. LongerThan2KB is the 20-character prefix plus 2029 letters, 2049 in all, one over
// the limit.
INSTANTIATE_TEST_SUITE_P (
    OpenerAddresses, RefusedWebAddresses,
    ::testing::Values (
        AddressCase { "Empty", "" }, AddressCase { "PlainHttp", "http://example.com/download" },
        AddressCase { "File", "file:///etc/passwd" }, AddressCase { "Script", "javascript:alert(1)" },
        AddressCase { "NoScheme", "example.com/download" }, AddressCase { "HttpsWithoutSlashes", "https:example.com" },
        AddressCase { "NoHost", "https:///download" }, AddressCase { "OnlyScheme", "https://" },
        AddressCase { "EmptyLabel", "https://example..com/" },
        AddressCase { "HyphenAtLabelEnd", "https://example-.com/" },
        AddressCase { "UserName", "https://user@example.com/" }, AddressCase { "Space", "https://example.com/a b" },
        AddressCase { "Newline", "https://example.com/\n--help" }, AddressCase { "Tab", "https://example.com/\tx" },
        AddressCase { "Escape", "https://example.com/\x1b[2J" }, AddressCase { "Delete", "https://example.com/\x7f" },
        AddressCase { "NotPercentEncoded", u8"https://example.com/Кассета" },
        AddressCase { "BadPercent", "https://example.com/%zz" }, AddressCase { "CutPercent", "https://example.com/%4" },
        AddressCase { "Backtick", "https://example.com/`touch PWNED`" },
        AddressCase { "Quote", "https://example.com/\"" },
        AddressCase { "Backslash", "https://example.com\\@evil.org/" },
        AddressCase { "AngleBracket", "https://example.com/<b>" },
        AddressCase { "TwoFragments", "https://example.com/#a#b" },
        AddressCase { "PortTooLarge", "https://example.com:65536/" },
        AddressCase { "PortNotANumber", "https://example.com:http/" }, AddressCase { "OpenIpv6", "https://[::1/" },
        AddressCase { "LongerThan2KB", "https://example.com/" + std::string (2049 - 20, 'a') }),
    addressCaseName);

class AcceptedWebAddresses
    : public DesktopOpenerTest
    , public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P (AcceptedWebAddresses, ArriveUnchanged)
{
    const auto fake = makeFake (0);
    // Every accepted address here is plain ASCII, so the narrow-string constructor keeps it
    // intact.
    const juce::String address (GetParam().address);
    EXPECT_EQ (DesktopOpener::whyWebAddressIsRefused (address), "");

    Reported reported;
    DesktopOpener opener (fake.getFullPathName());
    EXPECT_TRUE (opener.openWebPage (address, reported.callback()));
    ASSERT_TRUE (reported.wait());

    EXPECT_TRUE (reported.outcome.opened) << reported.outcome.reason;
    // The address arrives as one unchanged argument, shell characters and all.
    EXPECT_EQ (recordedArguments(), juce::StringArray ("1", address)) << recordedArguments().joinIntoString ("|");
    EXPECT_FALSE (anythingWasRun());
}

// Exactly2KB is the 20-character prefix plus 2028 letters, 2048 in all; with LongerThan2KB
// refused, this marks the limit. The upper-case scheme and host are accepted as written.
INSTANTIATE_TEST_SUITE_P (
    OpenerAddresses, AcceptedWebAddresses,
    ::testing::Values (AddressCase { "Host", "https://example.com" },
                       AddressCase { "PathQueryFragment", "https://example.com/download?os=linux&arch=x86_64#latest" },
                       AddressCase { "PortAndPercent", "https://downloads.example.org:8443/a/b%20c" },
                       AddressCase { "Ipv6", "https://[2001:db8::1]:443/x" },
                       AddressCase { "UpperCaseScheme", "HTTPS://Example.COM/" },
                       AddressCase { "ShellCharactersAWebAddressMayHold", "https://example.com/$(touch%20PWNED);'x'" },
                       AddressCase { "Exactly2KB", "https://example.com/" + std::string (2048 - 20, 'a') }),
    addressCaseName);

// ---------------------------------------------------------------------------
// Failures, each with the status line's sentence.

struct FailureCase
{
    const char* name;
    int exitStatus; // -1: killed; -2: no such program
    const char* reason;
};

void PrintTo (const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string failureCaseName (const ::testing::TestParamInfo<FailureCase>& info)
{
    return info.param.name;
}

class OpenerFailures
    : public DesktopOpenerTest
    , public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (OpenerFailures, AreReportedWithTheReasonAndTheSentence)
{
    const auto& failure = GetParam();
    // NotInstalled points into a folder that was never made, so no program exists at that path.
    const auto program = failure.exitStatus == -2 ? folder["not-installed"].getChildFile ("xdg-open").getFullPathName()
                                                  : makeFake (failure.exitStatus).getFullPathName();
    const auto colors = folder["files"].getChildFile ("Colors");
    ASSERT_TRUE (colors.createDirectory().wasOk());

    Reported reported;
    DesktopOpener opener (program);
    // open still returns true when the program fails or is missing: such failures reach the caller
    // only through onDone.
    EXPECT_TRUE (opener.open (colors, reported.callback()));
    ASSERT_TRUE (reported.wait());

    EXPECT_FALSE (reported.outcome.opened);
    EXPECT_EQ (reported.outcome.reason, juce::String (failure.reason));
    // Failures are reported from another thread, not from the calling one.
    EXPECT_NE (reported.thread, std::this_thread::get_id());
    // couldNotOpen joins the caller's phrase with the location into the sentence shown on the
    // status line.
    EXPECT_EQ (DesktopOpener::couldNotOpen ("The colors folder", colors),
               "The colors folder could not be opened; it is in " + colors.getFullPathName());
    // No fake ran when the program was missing, so there are no recorded arguments to check.
    if (failure.exitStatus != -2)
    {
        EXPECT_EQ (recordedArguments(), juce::StringArray ("1", colors.getFullPathName()))
            << recordedArguments().joinIntoString ("|");
    }
}

// Statuses 1, 3 and 4 each have their own reason. Any other status is reported by its number and a
// kill by its signal. Every reason begins with the program's file name.
INSTANTIATE_TEST_SUITE_P (
    Opener, OpenerFailures,
    ::testing::Values (FailureCase { "ExitOne", 1, "fake-opener did not understand what it was given" },
                       FailureCase { "NoProgramFor", 3, "fake-opener found no program to open it with" },
                       FailureCase { "ActionFailed", 4, "the program fake-opener chose could not open it" },
                       FailureCase { "OtherStatus", 42, "fake-opener ended with status 42" },
                       FailureCase { "Killed", -1, "fake-opener was ended by signal 9" },
                       FailureCase { "NotInstalled", -2, "xdg-open is not installed (it comes with xdg-utils)" }),
    failureCaseName);

TEST (DesktopOpenerSentence, NamesWhatAndWhereItIs)
{
    // The same sentence shape serves a file and a web address string.
    EXPECT_EQ (DesktopOpener::couldNotOpen ("The colors folder", juce::File ("/home/ann/Colors")),
               "The colors folder could not be opened; it is in /home/ann/Colors");
    EXPECT_EQ (DesktopOpener::couldNotOpen ("The download page", "https://example.com/download"),
               "The download page could not be opened; it is in https://example.com/download");
}

TEST_F (DesktopOpenerTest, MissingFileIsRefusedWithoutStartingTheOpener)
{
    const auto fake = makeFake (0);
    Reported reported;
    DesktopOpener opener (fake.getFullPathName());
    // A missing file and an empty File are both refused at once: open returns false, makes one
    // synchronous report each, and starts no fake.
    EXPECT_FALSE (opener.open (folder["files"].getChildFile ("gone.lorikeet-skin"), reported.callback()));
    EXPECT_EQ (reported.calls, 1);
    EXPECT_FALSE (reported.outcome.opened);
    EXPECT_EQ (reported.outcome.reason, "it does not exist");
    EXPECT_FALSE (opener.open (juce::File(), reported.callback()));
    EXPECT_EQ (reported.calls, 2);
    EXPECT_FALSE (args().exists());
}

// ---------------------------------------------------------------------------
// xdg-open by default, found on PATH.

TEST_F (DesktopOpenerTest, ByDefaultXdgOpenOnThePathIsStarted)
{
    // A fake named xdg-open is placed first on PATH; the default-constructed opener must find it
    // there.
    makeFake (0, false, "xdg-open");
    testhelpers::ScopedEnvironment environment;
    environment.set ("PATH", folder["bin"].getFullPathName() + ":/usr/bin:/bin");

    Reported reported;
    DesktopOpener opener;
    EXPECT_TRUE (opener.open (folder["files"], reported.callback()));
    ASSERT_TRUE (reported.wait());
    EXPECT_TRUE (reported.outcome.opened) << reported.outcome.reason;
    EXPECT_EQ (recordedArguments(), juce::StringArray ("1", folder["files"].getFullPathName()))
        << recordedArguments().joinIntoString ("|");
}

TEST_F (DesktopOpenerTest, WithoutXdgOpenOnThePathTheReasonSaysSo)
{
    testhelpers::ScopedEnvironment environment;
    // PATH holds only bin, where no fake was made, so the lookup fails. open still returns true,
    // and the reason arrives through onDone.
    environment.set ("PATH", folder["bin"].getFullPathName());

    Reported reported;
    DesktopOpener opener;
    EXPECT_TRUE (opener.open (folder["files"], reported.callback()));
    ASSERT_TRUE (reported.wait());
    EXPECT_FALSE (reported.outcome.opened);
    EXPECT_EQ (reported.outcome.reason, "xdg-open is not installed (it comes with xdg-utils)");
}

// ---------------------------------------------------------------------------
// The caller never waits for the opener.

TEST_F (DesktopOpenerTest, CallReturnsWhileTheOpenerStillRuns)
{
    // The fake ends well only once the release file exists, and the test
    // makes that file only after the call has returned: a call that waited
    // for the opener would see it give up (status 7) instead.
    const auto fake = makeFake (0, true);
    Reported reported;
    DesktopOpener opener (fake.getFullPathName());
    EXPECT_TRUE (opener.openWebPage ("https://example.com/download", reported.callback()));
    // There is no report yet and no ended file: the call returned while the fake was still waiting
    // for release.
    EXPECT_EQ (reported.callCount(), 0);
    EXPECT_FALSE (ended().exists());

    ASSERT_TRUE (release().replaceWithText ("go"));
    ASSERT_TRUE (reported.wait());
    EXPECT_TRUE (reported.outcome.opened) << reported.outcome.reason;
    // "released" rather than "waited too long" shows the fake was let go and did not time out.
    EXPECT_EQ (ended().loadFileAsString().trim(), "released");
    EXPECT_NE (reported.thread, std::this_thread::get_id());
}

TEST_F (DesktopOpenerTest, DestroyedWhileTheOpenerRunsItNeitherWaitsNorReportsLater)
{
    const auto fake = makeFake (0, true);
    // The token rides in the callback's captures. Once the test drops its copy, only the opener's
    // copy of the callback keeps it alive.
    auto token = std::make_shared<int> (0);
    std::weak_ptr<int> watch = token;
    auto calls = std::make_shared<std::atomic<int>> (0);
    {
        DesktopOpener opener (fake.getFullPathName());
        EXPECT_TRUE (opener.open (folder["files"], [token, calls] (const DesktopOpener::Outcome&) { ++*calls; }));
        token.reset();
        // Waiting for args makes sure the fake has started before the opener is destroyed.
        ASSERT_TRUE (waitForFile (args())); // the fake runs
    }

    // Gone without waiting for the fake (still held), and its onDone with it.
    EXPECT_FALSE (ended().exists());
    // Destroying the opener freed the callback while the fake still ran, since ended does not
    // exist yet.
    EXPECT_TRUE (watch.expired());

    ASSERT_TRUE (release().replaceWithText ("go"));
    ASSERT_TRUE (waitForFile (ended()));
    EXPECT_EQ (ended().loadFileAsString().trim(), "released");
    // The fake ended normally afterwards, and the freed callback never ran.
    EXPECT_EQ (calls->load(), 0);
}

TEST_F (DesktopOpenerTest, SeveralOpensRunSideBySideAndEachReports)
{
    // Both opens start the same waiting fake and watch the same release file, so both processes
    // are held until it is made.
    const auto fake = makeFake (0, true);
    Reported first, second;
    DesktopOpener opener (fake.getFullPathName());
    EXPECT_TRUE (opener.open (folder["files"], first.callback()));
    EXPECT_TRUE (opener.open (folder["bin"], second.callback()));
    // Neither report has come: the second open did not wait for the first.
    EXPECT_EQ (first.callCount() + second.callCount(), 0);

    // One release file ends both fakes, and each open then gets its own successful report.
    ASSERT_TRUE (release().replaceWithText ("go"));
    ASSERT_TRUE (first.wait());
    ASSERT_TRUE (second.wait());
    EXPECT_TRUE (first.outcome.opened);
    EXPECT_TRUE (second.outcome.opened);
}
} // namespace
