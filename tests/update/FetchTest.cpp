// The update check's request, against a TLS server of the test's own on
// 127.0.0.1 (tests/update/update_server.py, its certificate made by openssl
// for the run and trusted through the fetch's certificate file).

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/Tools.h"
#include "update/Background.h"
#include "update/Fetch.h"

namespace lorikeet::update
{

namespace
{
// Sets up a TLS update server for the tests. The constructor makes a throwaway certificate and key
// with openssl, starts the server script with them, and reads the port the server reports. If any
// step fails it returns early with port still 0, so isRunning is false and every test stops in
// SetUp.
class UpdateServer
{
public:
    UpdateServer()
    {
        certificate = folder["cert.pem"];
        const auto key = folder["key.pem"];
        const auto made =
            test::run ({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", key.getFullPathName(), "-out", certificate.getFullPathName() },
                       true);
        // A failed openssl run, or one that left no certificate file, leaves the server unstarted.
        if (made.exitCode != 0 || ! certificate.existsAsFile())
            return;
        if (! server.start (
                { "python3", LORIKEET_UPDATE_SERVER, certificate.getFullPathName(), key.getFullPathName() }))
            return;
        // The server's first output line is read one byte at a time, stopping at a newline, at the
        // end of its output or at 8 characters. If the line is not a number, getIntValue yields 0
        // and the server counts as not running.
        juce::String line;
        char c = 0;
        while (line.length() < 8 && server.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;
        port = line.getIntValue();
    }

    ~UpdateServer() { server.kill(); }

    bool isRunning() const { return port > 0; }
    juce::String address (const juce::String& path) const { return "https://127.0.0.1:" + juce::String (port) + path; }

    test::TempFolder folder;
    juce::File certificate;
    juce::ChildProcess server;
    int port = 0;
};

/** A port on 127.0.0.1 that nothing listens on. */
int closedPort()
{
    // Listening on port 0 makes the system pick a free port. Once the socket is closed nothing
    // listens there, so connecting to it should be refused. If no listener can be made, the
    // function falls back to port 1.
    juce::StreamingSocket socket;
    if (! socket.createListener (0, "127.0.0.1"))
        return 1;
    const auto port = socket.getBoundPort();
    socket.close();
    return port;
}

double millisecondsSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

/** Waits (a few seconds at most) until a fetch is talking to the server. */
bool fetchInFlight()
{
    // Polls every 5 ms, up to 1000 times, until a fetch is under way. Cancelling before this point
    // could act before the fetch had even started.
    for (int i = 0; i < 1000 && Fetch::inFlight() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return Fetch::inFlight() > 0;
}
} // namespace

class UpdateFetch : public ::testing::Test
{
protected:
    // One server serves the whole suite, so openssl and the server start only once. It is killed
    // after the last test.
    static void SetUpTestSuite() { server = std::make_unique<UpdateServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    // A server that failed to start fails each test here with this message, before any request is
    // made.
    void SetUp() override { ASSERT_TRUE (server->isRunning()) << "the test's update server did not start"; }

    static std::unique_ptr<UpdateServer> server;
};

std::unique_ptr<UpdateServer> UpdateFetch::server;

TEST_F (UpdateFetch, EachAnswerEndsInItsOutcomeWithinItsTimeOut)
{
    // The TLS server's address with an http scheme, so it receives a plain request it cannot
    // answer.
    const auto plain = server->address ("/newer").replace ("https://", "http://");
    const struct
    {
        const char* what;
        juce::String address;
        bool trusted;
        int timeoutMs;
        const char* problem;
        const char* version;
    } cases[] = {
        { "a newer version", server->address ("/newer"), true, 4000, "", "9.0" },
        { "the same version", server->address ("/same"), true, 4000, "", "1.4.3" },
        { "a redirect", server->address ("/redirect"), true, 4000, Problem::couldNotRead, "" },
        { "an error page", server->address ("/error-page"), true, 4000, Problem::couldNotRead, "" },
        { "100 KB, length announced", server->address ("/big"), true, 4000, Problem::notExpected, "" },
        { "100 KB, length not announced", server->address ("/big-unsized"), true, 4000, Problem::notExpected, "" },
        { "12000 levels of arrays", server->address ("/deep"), true, 4000, Problem::couldNotRead, "" },
        { "a byte every 100 ms", server->address ("/trickle"), true, 1500, Problem::tookTooLong, "" },
        { "no server", "https://127.0.0.1:" + juce::String (closedPort()) + "/newer", true, 4000,
          Problem::couldNotReach, "" },
        { "plain http", plain, true, 4000, Problem::couldNotReach, "" },
        { "a certificate nobody vouches for", server->address ("/newer"), false, 4000, Problem::couldNotReach, "" },
    };
    // An empty expected problem means success, and only then is a version expected. Untrusted
    // cases pass an empty certificate file, so the server's own certificate is not trusted. The
    // trickle case keeps data coming, yet must still hit its 1500 ms limit and give tookTooLong.
    for (const auto& c : cases)
    {
        LatestAnswer answer;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto problem =
            Fetch::latest (c.address, answer, c.timeoutMs, c.trusted ? server->certificate : juce::File());
        const auto took = millisecondsSince (start);
        std::cout << "[  took    ] " << c.what << ": " << juce::roundToInt (took) << " ms (time-out " << c.timeoutMs
                  << " ms)" << std::endl;
        EXPECT_EQ (problem, c.problem) << c.what;
        EXPECT_EQ (answer.version, c.version) << c.what;
        // Each case gets 1 s of slack over its time-out. For example, the trickle case must end
        // before 2500 ms.
        EXPECT_LT (took, c.timeoutMs + 1000) << c.what;
    }
}

TEST_F (UpdateFetch, ANewerAnswerKeepsItsAddressesAndDigest)
{
    LatestAnswer answer;
    // An empty problem string is the success outcome.
    ASSERT_EQ (Fetch::latest (server->address ("/newer"), answer, 4000, server->certificate), "");
    EXPECT_EQ (answer.version, "9.0");
    EXPECT_EQ (answer.downloadUrl, "https://fernhollow.com/lorikeet/download");
    EXPECT_EQ (answer.releaseNotesUrl, "https://fernhollow.com/lorikeet/news");
    // A digest of 64 hex characters, "ab" 32 times.
    EXPECT_EQ (answer.sha256, juce::String::repeatedString ("ab", 32));
}

// The trickle fetch would run up to its 20 s time-out. cancelAll must end it within 1 s with
// Fetch::cancelled. The fetch after it shows the cancel reached only the fetch already running.
TEST_F (UpdateFetch, CancellingEndsARunningFetchAtOnceAndSparesLaterOnes)
{
    juce::String problem;
    // Written on the asking thread and read on this one after join.
    std::atomic<double> ended { 0.0 };
    std::thread asking (
        [&]
        {
            LatestAnswer answer;
            problem = Fetch::latest (server->address ("/trickle"), answer, 20000, server->certificate);
            ended = juce::Time::getMillisecondCounterHiRes();
        });
    ASSERT_TRUE (fetchInFlight());
    const auto cancelledAt = juce::Time::getMillisecondCounterHiRes();
    Fetch::cancelAll();
    asking.join();
    std::cout << "[  took    ] cancelled: " << juce::roundToInt (ended - cancelledAt) << " ms" << std::endl;
    EXPECT_EQ (problem, Fetch::cancelled);
    EXPECT_LT (ended - cancelledAt, 1000.0);

    LatestAnswer answer;
    EXPECT_EQ (Fetch::latest (server->address ("/same"), answer, 4000, server->certificate), "");
}

TEST_F (UpdateFetch, QuittingStopsTheChecksRunningAndRefusesNewOnes)
{
    std::atomic<int> outcomes { 0 };
    juce::String problem;
    // stopAll must not return until the running check has ended. Right after it, the check has
    // reported exactly one outcome and no background task remains.
    Background::run (
        [&]
        {
            LatestAnswer answer;
            problem = Fetch::latest (server->address ("/trickle"), answer, 20000, server->certificate);
            ++outcomes;
        });
    ASSERT_TRUE (fetchInFlight());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    Background::stopAll();
    const auto took = millisecondsSince (start);
    std::cout << "[  took    ] stopped for quitting: " << juce::roundToInt (took) << " ms" << std::endl;
    EXPECT_EQ (outcomes, 1);
    EXPECT_EQ (problem, Fetch::cancelled);
    EXPECT_EQ (Background::running(), 0);
    EXPECT_LT (took, 1000.0);

    LatestAnswer answer;
    {
        // While this scoped object lives, latest answers Fetch::cancelled without fetching. Once
        // it is destroyed, fetching works again.
        const Fetch::RefuseAll quitting;
        EXPECT_EQ (Fetch::latest (server->address ("/same"), answer, 4000, server->certificate), Fetch::cancelled);
    }
    EXPECT_EQ (Fetch::latest (server->address ("/same"), answer, 4000, server->certificate), "");
}

} // namespace lorikeet::update
