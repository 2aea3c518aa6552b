#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** The media players of the desktop session (MPRIS on the session bus): which
    are there, which play, and what they play. A player that does not answer
    is waited for at most callTimeoutMs; the players are all asked at once, so
    one that hangs does not hold up the others. One thread at a time; it owns its own bus connection. */
class MediaSessions
{
public:
    /** Connects to the session bus; without one, isConnected() is false and
        every query comes back empty. A bus is never launched. */
    MediaSessions();
    ~MediaSessions();

    bool isConnected() const noexcept;

    static constexpr int callTimeoutMs = 300;

    struct Session
    {
        juce::String busName; // "org.mpris.MediaPlayer2.vlc"
        juce::String appId;   // "vlc"
        bool playing = false; // its playback status is "Playing"
    };

    /** The players on the bus in the bus's order, each with its playback
        status. Also notes which of them are playing, for currentSession(). */
    std::vector<Session> listSessions();

    /** Index into the list of the session that most recently played (the one
        last seen playing; among several playing, the one that started last);
        -1 when none of them has been seen playing. */
    int currentSession (const std::vector<Session>& sessions) const;

    struct Properties
    {
        juce::String title;
        juce::String artist; // the first of the list
        juce::String album;
        juce::String albumArtist; // the first of the list
        int trackNumber = 0;
        juce::String artUrl;
    };

    /** The player's metadata; false when it does not answer in time or sends
        no metadata. */
    [[nodiscard]] bool readProperties (const juce::String& busName, Properties& out);

    static constexpr size_t maxCoverBytes = 8388608;

    /** The picture behind an art URL: only file:// URLs naming a regular file
        are read (cut to maxCoverBytes), without ever waiting on a pipe or a
        device; anything else gives nothing, so nothing is fetched from the
        network. */
    static juce::MemoryBlock readCover (const juce::String& artUrl);

    /** "org.mpris.MediaPlayer2.firefox.instance_1_2" -> "firefox.instance_1_2". */
    static juce::String applicationId (const juce::String& busName);

private:
    struct Bus;
    std::unique_ptr<Bus> bus;

    struct Seen
    {
        int64_t lastPoll = -1;     // the last listing that saw it playing
        int64_t playingSince = -1; // the listing its present playing began in
    };
    std::map<juce::String, Seen> seen;
    int64_t polls = 0;
};

} // namespace lorikeet
