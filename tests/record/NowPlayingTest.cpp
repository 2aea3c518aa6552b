// What is playing, read from fake media players on a session bus of the test's
// own: the song's fields, the playing flag, covers from file URLs only, the
// cover kept while the song stays, the choice of player, and no bus at all.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/MediaSessions.h"
#include "record/NowPlaying.h"
#include "support/ServiceHelpers.h"

using namespace lorikeet;
using namespace lorikeet::testhelpers;

namespace
{
/** The player's state as the fake takes it (see fixtures/fake_player.py). */
juce::String playerState (const juce::String& status, const juce::String& title, const juce::String& artUrl = {},
                          const juce::String& album = "An Album")
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("status", status);
    state->setProperty ("title", title);
    state->setProperty ("artist", juce::Array<juce::var> { "First Artist", "Second Artist" });
    state->setProperty ("album", album);
    state->setProperty ("albumArtist", juce::Array<juce::var> { "Album Artist", "Another" });
    state->setProperty ("trackNumber", 7);
    if (artUrl.isNotEmpty())
        state->setProperty ("artUrl", artUrl);
    return juce::JSON::toString (juce::var (state), true);
}

juce::String fileUrl (const juce::File& file)
{
    return "file://" + file.getFullPathName();
}

juce::MemoryBlock randomBytes (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

class NowPlayingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE (bus->address.isNotEmpty()) << "dbus-daemon did not start";
        folder.createDirectory();
    }

    void TearDown() override
    {
        nowPlaying.stop();
        folder.deleteRecursively();
    }

    /** Starts a fake player owning org.mpris.MediaPlayer2.<suffix>. */
    void startPlayer (HelperProcess& process, const juce::String& suffix, const juce::String& state)
    {
        ASSERT_TRUE (
            process.start ({ systemPython(), fixtureScript ("fake_player.py").getFullPathName(), suffix, state }))
            << suffix;
    }

    /** Changes what a running fake player reports; returns once it has. */
    void setPlayer (const juce::String& suffix, const juce::String& state)
    {
        juce::String output;
        ASSERT_EQ (runTool ({ "dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2." + suffix,
                              "/org/mpris/MediaPlayer2", "org.lorikeet.TestPlayer.Set", "string:" + state },
                            &output),
                   0)
            << output;
    }

    /** Waits until the reported title is `title`. */
    bool waitForTitle (const juce::String& title)
    {
        return waitUntil ([&] { return nowPlaying.current().title == title; });
    }

    std::unique_ptr<PrivateSessionBus> bus; // players here meet no other test
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("lorikeet-now-playing-" + juce::String (getpid()), "");
    NowPlaying nowPlaying;
};
} // namespace

TEST_F (NowPlayingTest, ReportsThePlayersSongAndWhetherItPlays)
{
    HelperProcess player;
    startPlayer (player, "fakeplayer", playerState ("Playing", "Blue Song"));
    nowPlaying.start();

    ASSERT_TRUE (waitForTitle ("Blue Song"));
    const auto song = nowPlaying.current();
    EXPECT_EQ (song.artist, "First Artist");
    EXPECT_EQ (song.album, "An Album");
    EXPECT_EQ (song.albumArtist, "Album Artist");
    EXPECT_EQ (song.trackNumber, 7);
    EXPECT_EQ (song.sourceApp, "fakeplayer");
    EXPECT_EQ (song.cover.getSize(), 0u);
    EXPECT_TRUE (nowPlaying.isPlaying());

    // A paused player still names its song, but does not play.
    setPlayer ("fakeplayer", playerState ("Paused", "Blue Song"));
    ASSERT_TRUE (waitUntil ([&] { return ! nowPlaying.isPlaying(); }));
    EXPECT_EQ (nowPlaying.current().title, "Blue Song");

    // A player that goes away leaves nothing.
    player.stop();
    ASSERT_TRUE (waitForTitle (""));
    EXPECT_FALSE (nowPlaying.isPlaying());
    EXPECT_TRUE (nowPlaying.isRunning());
}

TEST_F (NowPlayingTest, CoverComesOnlyFromLocalFilesAndIsCutToTheLimit)
{
    const auto small = randomBytes (3000, 1);
    const auto large = randomBytes (MediaSessions::maxCoverBytes + 5000, 2);
    const auto plain = folder.getChildFile ("cover.png");
    const auto oddName = folder.getChildFile ("cover art+1 \xc3\xa9.png");
    const auto big = folder.getChildFile ("big.jpg");
    ASSERT_TRUE (plain.replaceWithData (small.getData(), small.getSize()));
    ASSERT_TRUE (oddName.replaceWithData (small.getData(), small.getSize()));
    ASSERT_TRUE (big.replaceWithData (large.getData(), large.getSize()));
    const auto pipe = folder.getChildFile ("pipe.png");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0); // nobody ever writes to it
    ASSERT_TRUE (folder.getChildFile ("folder.png").createDirectory());

    // A web server that would hand the cover out: it must not be asked.
    HelperProcess web;
    ASSERT_TRUE (web.start ({ systemPython(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                              folder.getFullPathName() }));
    const auto webServer =
        "http://127.0.0.1:"
        + web.firstLine.fromFirstOccurrenceOf (" port ", false, false).upToFirstOccurrenceOf (" ", false, false);

    juce::MemoryBlock served;
    ASSERT_TRUE (juce::URL (webServer + "/cover.png").readEntireBinaryStream (served));
    ASSERT_TRUE (served == small) << webServer;

    const struct
    {
        const char* name;
        juce::String artUrl;
        juce::MemoryBlock expected;
    } cases[] = {
        { "file URL", fileUrl (plain), small },
        { "escaped file URL", "file://" + folder.getFullPathName() + "/cover%20art+1%20%C3%A9.png", small },
        { "file URL naming the local host", "file://localhost" + plain.getFullPathName(), small },
        { "larger than the limit", fileUrl (big), juce::MemoryBlock (large.getData(), MediaSessions::maxCoverBytes) },
        { "escaped slash, query and fragment", "file://" + folder.getFullPathName() + "%2Fcover.png?s=1#x", small },
        { "missing file", fileUrl (folder.getChildFile ("missing.png")), {} },
        { "pipe that never gives anything", fileUrl (pipe), {} },
        { "device that never ends", "file:///dev/zero", {} },
        { "folder", fileUrl (folder.getChildFile ("folder.png")), {} },
        { "broken escape", "file://" + folder.getFullPathName() + "/cover%2.png", {} },
        { "escaped NUL cutting the name short", fileUrl (plain) + "%00.txt", {} },
        { "another host", "file://elsewhere" + plain.getFullPathName(), {} },
        { "web address that would answer", webServer + "/cover.png", {} },
        { "no art", {}, {} },
    };

    HelperProcess player;
    startPlayer (player, "fakeplayer", playerState ("Playing", "Nothing yet"));
    nowPlaying.start();
    ASSERT_TRUE (waitForTitle ("Nothing yet"));

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto title = "Song " + juce::String (++n); // a new song each time: the cover is read afresh
        setPlayer ("fakeplayer", playerState ("Playing", title, c.artUrl));
        ASSERT_TRUE (waitForTitle (title));
        const auto cover = nowPlaying.current().cover;
        EXPECT_EQ (cover.getSize(), c.expected.getSize());
        EXPECT_TRUE (cover == c.expected);
    }
}

TEST_F (NowPlayingTest, CoverStaysWhileTitleAndArtistStay)
{
    const auto first = randomBytes (2000, 3), second = randomBytes (2500, 4);
    const auto firstFile = folder.getChildFile ("first.png"), secondFile = folder.getChildFile ("second.png");
    ASSERT_TRUE (firstFile.replaceWithData (first.getData(), first.getSize()));
    ASSERT_TRUE (secondFile.replaceWithData (second.getData(), second.getSize()));

    HelperProcess player;
    startPlayer (player, "fakeplayer", playerState ("Playing", "One", fileUrl (firstFile)));
    nowPlaying.start();
    ASSERT_TRUE (waitForTitle ("One"));
    EXPECT_TRUE (nowPlaying.current().cover == first);

    // Same song, new art (and a new album, to see the poll has happened).
    setPlayer ("fakeplayer", playerState ("Playing", "One", fileUrl (secondFile), "Other Album"));
    ASSERT_TRUE (waitUntil ([&] { return nowPlaying.current().album == "Other Album"; }));
    EXPECT_TRUE (nowPlaying.current().cover == first);

    // A new song reads its own.
    setPlayer ("fakeplayer", playerState ("Playing", "Two", fileUrl (secondFile)));
    ASSERT_TRUE (waitForTitle ("Two"));
    EXPECT_TRUE (nowPlaying.current().cover == second);

    // A song that had no cover gets one as soon as the player has it.
    setPlayer ("fakeplayer", playerState ("Playing", "Three"));
    ASSERT_TRUE (waitForTitle ("Three"));
    EXPECT_EQ (nowPlaying.current().cover.getSize(), 0u);
    setPlayer ("fakeplayer", playerState ("Playing", "Three", fileUrl (firstFile)));
    ASSERT_TRUE (waitUntil ([&] { return nowPlaying.current().cover == first; }));
}

TEST_F (NowPlayingTest, FollowsTheRecordedProgramElseTheLatestPlayer)
{
    HelperProcess fake, other;
    startPlayer (fake, "fakeplayer", playerState ("Playing", "From Fake"));
    nowPlaying.start();
    ASSERT_TRUE (waitForTitle ("From Fake"));

    // A second player starts later: it is the one most recently playing.
    startPlayer (other, "otherapp.instance_5", playerState ("Playing", "From Other"));
    ASSERT_TRUE (waitForTitle ("From Other"));

    const std::pair<const char*, const char*> cases[] = {
        { "fakeplayer.exe", "From Fake" },                          // the name before its first "."
        { "otherapp", "From Other" },      { "fake", "From Fake" }, // a part of the application id will do
        { "FakePlayer.EXE", "From Fake" },                          // without regard to case
        { "nomatch.exe", "From Other" },   { "", "From Other" },
    };
    for (const auto& [program, title] : cases)
    {
        SCOPED_TRACE (program);
        // Over to the other player first, so the expected title is this poll's.
        nowPlaying.follow (juce::String (title) == "From Fake" ? "otherapp" : "fakeplayer");
        ASSERT_TRUE (waitForTitle (juce::String (title) == "From Fake" ? "From Other" : "From Fake"));
        nowPlaying.follow (program);
        EXPECT_TRUE (waitForTitle (title));
    }

    // The latest player pauses: the one still playing is the latest now.
    nowPlaying.follow ({});
    setPlayer ("otherapp.instance_5", playerState ("Paused", "From Other"));
    EXPECT_TRUE (waitForTitle ("From Fake"));
    EXPECT_TRUE (nowPlaying.isPlaying());

    // Both paused: still the one seen playing last.
    setPlayer ("fakeplayer", playerState ("Paused", "From Fake", {}, "Paused Album"));
    ASSERT_TRUE (waitUntil ([&] { return nowPlaying.current().album == "Paused Album"; }));
    EXPECT_FALSE (nowPlaying.isPlaying());
}

TEST_F (NowPlayingTest, APlayerThatStopsAnsweringGivesNoSongAndDoesNotHoldUpStopping)
{
    HelperProcess player;
    startPlayer (player, "fakeplayer", playerState ("Playing", "Still Here"));
    nowPlaying.start();
    ASSERT_TRUE (waitForTitle ("Still Here"));

    // The player is busy for a minute; dbus-send stops waiting at once.
    juce::String output;
    runTool ({ "dbus-send", "--session", "--print-reply", "--reply-timeout=200",
               "--dest=org.mpris.MediaPlayer2.fakeplayer", "/org/mpris/MediaPlayer2", "org.lorikeet.TestPlayer.Hang",
               "uint32:60" },
             &output);
    ASSERT_TRUE (output.contains ("NoReply")) << output;
    EXPECT_TRUE (waitForTitle (""));
    EXPECT_FALSE (nowPlaying.isPlaying());
    nowPlaying.stop();
    EXPECT_TRUE (nowPlaying.stoppedCleanly());
    EXPECT_FALSE (nowPlaying.isRunning());
}

TEST_F (NowPlayingTest, ACoverThatIsAPipeHoldsUpNeitherThePollNorStopping)
{
    const auto pipe = folder.getChildFile ("art");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0); // nobody ever writes to it

    HelperProcess player;
    startPlayer (player, "fakeplayer", playerState ("Playing", "Piped", fileUrl (pipe)));
    nowPlaying.start();
    ASSERT_TRUE (waitForTitle ("Piped"));
    EXPECT_EQ (nowPlaying.current().cover.getSize(), 0u);

    // The polls go on: the next song is named too.
    setPlayer ("fakeplayer", playerState ("Playing", "Piped Again", fileUrl (pipe)));
    ASSERT_TRUE (waitForTitle ("Piped Again"));

    nowPlaying.stop();
    EXPECT_TRUE (nowPlaying.stoppedCleanly());
    EXPECT_FALSE (nowPlaying.isRunning());
}

TEST_F (NowPlayingTest, PlayersThatNeverAnswerAreAskedAllAtOnceBesideTheOneThatDoes)
{
    HelperProcess good, hung[4];
    juce::File logs[4];
    startPlayer (good, "goodplayer", playerState ("Playing", "Heard"));
    for (int i = 0; i < 4; ++i)
    {
        logs[i] = folder.getChildFile ("asked" + juce::String (i));
        auto* state = new juce::DynamicObject();
        state->setProperty ("hang", true);
        state->setProperty ("log", logs[i].getFullPathName());
        startPlayer (hung[i], "hungplayer" + juce::String (i), juce::JSON::toString (juce::var (state), true));
    }

    {
        // One listing asks every player before any time-out runs out, and still
        // has the answer of the one that gives it.
        MediaSessions sessions;
        ASSERT_TRUE (sessions.isConnected());
        const auto list = sessions.listSessions();
        ASSERT_EQ (list.size(), 5u);
        double first = 1.0e12, last = 0;
        for (const auto& session : list)
        {
            SCOPED_TRACE (session.appId);
            EXPECT_EQ (session.playing, session.appId == "goodplayer");
            if (session.appId == "goodplayer")
                continue;
            const auto log = logs[session.appId.getTrailingIntValue()];
            ASSERT_TRUE (waitUntil ([&] { return log.loadFileAsString().contains ("\n"); }));
            const auto asked = log.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).getDoubleValue();
            first = std::min (first, asked);
            last = std::max (last, asked);
        }
        // Asked one after another, each would wait out the time-out before the
        // next is asked (three of them apart: 900 ms); asked together they are
        // moments apart. Twice the time-out tells the two apart on a busy machine.
        EXPECT_LT ((last - first) * 1000.0, 2.0 * MediaSessions::callTimeoutMs);
        const auto chosen = sessions.currentSession (list);
        ASSERT_GE (chosen, 0);
        EXPECT_EQ (list[(size_t) chosen].appId, "goodplayer");
    }

    nowPlaying.start();
    ASSERT_TRUE (waitForTitle ("Heard"));
    EXPECT_TRUE (nowPlaying.isPlaying());
    setPlayer ("goodplayer", playerState ("Playing", "Heard Next"));
    ASSERT_TRUE (waitForTitle ("Heard Next"));
    nowPlaying.stop();
    EXPECT_TRUE (nowPlaying.stoppedCleanly());
}

TEST (NowPlayingWithoutBus, EndsQuietlyAndReportsNothing)
{
    ScopedEnvironment environment;
    environment.clear ("DBUS_SESSION_BUS_ADDRESS");
    environment.clear ("XDG_RUNTIME_DIR");

    MediaSessions sessions;
    EXPECT_FALSE (sessions.isConnected());
    EXPECT_TRUE (sessions.listSessions().empty());
    MediaSessions::Properties properties;
    EXPECT_FALSE (sessions.readProperties ("org.mpris.MediaPlayer2.fakeplayer", properties));

    NowPlaying nowPlaying;
    nowPlaying.start();
    EXPECT_TRUE (waitUntil ([&] { return ! nowPlaying.isRunning(); }));
    EXPECT_EQ (nowPlaying.current().title, "");
    EXPECT_FALSE (nowPlaying.isPlaying());
    nowPlaying.stop();
}
