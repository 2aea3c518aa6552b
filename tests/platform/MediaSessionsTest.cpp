// The media players' sessions on the bus, as the desktop names them.
#include <gtest/gtest.h>

#include "platform/desktop/MediaSessions.h"

using namespace lorikeet;

TEST (MediaSessionsNames, ApplicationIdIsTheBusNameAfterThePlayerPrefix)
{
    const std::pair<const char*, const char*> cases[] = {
        { "org.mpris.MediaPlayer2.vlc", "vlc" },
        { "org.mpris.MediaPlayer2.firefox.instance_1_2", "firefox.instance_1_2" },
        { "org.mpris.MediaPlayer2.", "" },
        { "org.freedesktop.DBus", "" },
    };
    for (const auto& [busName, appId] : cases)
        EXPECT_EQ (MediaSessions::applicationId (busName), appId) << busName;
}
