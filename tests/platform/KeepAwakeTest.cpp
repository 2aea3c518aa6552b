// Keeping the system awake, judged by fake inhibit services on buses of the
// test's own: the login manager's sleep lock comes first, the screen saver's
// cookie when there is no login manager, and nothing at all without a bus.
#include <gtest/gtest.h>

#include "platform/desktop/KeepAwake.h"
#include "support/ServiceHelpers.h"

using namespace lorikeet;
using namespace lorikeet::testhelpers;

namespace
{
const char* const noBus = "unix:path=/nonexistent/lorikeet-test-bus";

class KeepAwakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE (bus->address.isNotEmpty()) << "dbus-daemon did not start";
        sessionBus = bus->address;
    }

    /** Starts a fake service on the bus at `address`, logging to `log`. */
    void startFake (HelperProcess& process, const char* kind, const juce::String& address, const juce::File& log)
    {
        ASSERT_TRUE (process.start ({ systemPython(), fixtureScript ("fake_inhibitors.py").getFullPathName(), kind,
                                      address, log.getFullPathName() }))
            << kind;
    }

    std::unique_ptr<PrivateSessionBus> bus;
    juce::String sessionBus;
    juce::TemporaryFile screenSaverLog { ".log" }, loginLog { ".log" };
    ScopedEnvironment environment;
};
} // namespace

TEST_F (KeepAwakeTest, ScreenSaverCookieIsHeldOnlyWhileActiveAndGivenBack)
{
    environment.set ("DBUS_SYSTEM_BUS_ADDRESS", noBus);
    HelperProcess screenSaver;
    startFake (screenSaver, "screensaver", sessionBus, screenSaverLog.getFile());

    {
        KeepAwake keepAwake;
        keepAwake.setActive (true);
        keepAwake.setActive (true); // no change: no second request
        EXPECT_TRUE (keepAwake.isActive());
        EXPECT_EQ (logLines (screenSaverLog.getFile()), juce::StringArray ("Inhibit Lorikeet Recording 4242"));

        keepAwake.setActive (false);
        keepAwake.setActive (false);
        EXPECT_FALSE (keepAwake.isActive());
        EXPECT_EQ (logLines (screenSaverLog.getFile()),
                   juce::StringArray ("Inhibit Lorikeet Recording 4242", "UnInhibit 4242"));

        keepAwake.setActive (true); // destroyed while active: given back
    }
    EXPECT_EQ (logLines (screenSaverLog.getFile()),
               juce::StringArray ("Inhibit Lorikeet Recording 4242", "UnInhibit 4242",
                                  "Inhibit Lorikeet Recording 4243", "UnInhibit 4243"));
}

TEST_F (KeepAwakeTest, LoginManagerSleepLockComesFirstAndScreenSaverStandsInWithoutIt)
{
    // A second private bus plays the system bus.
    HelperProcess systemBus;
    ASSERT_TRUE (systemBus.start ({ "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1" }));
    environment.set ("DBUS_SYSTEM_BUS_ADDRESS", systemBus.firstLine.trim());

    HelperProcess screenSaver, login;
    startFake (screenSaver, "screensaver", sessionBus, screenSaverLog.getFile());
    startFake (login, "login1", systemBus.firstLine, loginLog.getFile());

    KeepAwake keepAwake;
    keepAwake.setActive (true);
    EXPECT_EQ (logLines (loginLog.getFile()), juce::StringArray ("Inhibit sleep Lorikeet Recording block"));
    EXPECT_TRUE (logLines (screenSaverLog.getFile()).isEmpty());

    // The lock is the descriptor: the service sees it closed.
    keepAwake.setActive (false);
    EXPECT_TRUE (waitUntil ([&] { return logLines (loginLog.getFile()).contains ("Released"); }));
    EXPECT_TRUE (logLines (screenSaverLog.getFile()).isEmpty());

    // A system bus without a login manager: the screen saver is asked.
    login.stop();
    keepAwake.setActive (true);
    EXPECT_EQ (logLines (screenSaverLog.getFile()), juce::StringArray ("Inhibit Lorikeet Recording 4242"));
    keepAwake.setActive (false);
    EXPECT_EQ (logLines (screenSaverLog.getFile()),
               juce::StringArray ("Inhibit Lorikeet Recording 4242", "UnInhibit 4242"));
}

TEST (KeepAwakeWithoutBus, SwitchesQuietly)
{
    ScopedEnvironment environment;
    environment.set ("DBUS_SYSTEM_BUS_ADDRESS", noBus);
    environment.clear ("DBUS_SESSION_BUS_ADDRESS");
    environment.clear ("XDG_RUNTIME_DIR");

    KeepAwake keepAwake;
    keepAwake.setActive (true);
    EXPECT_TRUE (keepAwake.isActive());
    keepAwake.setActive (false);
    EXPECT_FALSE (keepAwake.isActive());
    keepAwake.setActive (true);
}
