/*
 * Polls the desktop's media sessions on a thread of its own: run() connects once, then every 250
 * ms reads the followed program's name under the lock, lets readSong pick a player and read its
 * tags, and publishes the song under the same lock, while the playing flag goes through an atomic.
 * The last song is carried from poll to poll, so an unchanged title and artist reuse its cover
 * instead of reading it again. stop() raises the exit flag and wakes the thread before waiting for
 * it.
 */
#include "record/NowPlaying.h"

#include "platform/desktop/MediaSessions.h"

namespace lorikeet
{

namespace
{
constexpr int pollMs = 250;

/** One poll: chooses a player and reads its song. `previous` is the last
    poll's song, whose cover is kept while title and artist stay the same. */
NowPlaying::SongInfo readSong (MediaSessions& sessions, const juce::String& exeName,
                               const NowPlaying::SongInfo& previous, bool& isPlaying)
{
    isPlaying = false;
    const auto list = sessions.listSessions();

    int chosen = -1;
    // The executable name up to its first dot is looked for in each application id, case ignored:
    // "player.exe" matches an id containing "player".
    const auto wanted = exeName.upToFirstOccurrenceOf (".", false, false);
    if (wanted.isNotEmpty())
        for (size_t i = 0; i < list.size() && chosen < 0; ++i)
            if (list[i].appId.containsIgnoreCase (wanted))
                chosen = (int) i;
    // Without a match, the session the service reports as current is taken; failing that, the
    // first one playing. With an empty list, or none of these, chosen stays below 0 and the poll
    // reports an empty song.
    if (chosen < 0)
        chosen = sessions.currentSession (list);
    for (size_t i = 0; i < list.size() && chosen < 0; ++i)
        if (list[i].playing)
            chosen = (int) i;
    // Checking for exit here lets stop() end the thread before the slower property and cover
    // reads.
    if (chosen < 0 || juce::Thread::currentThreadShouldExit())
        return {};

    const auto& session = list[(size_t) chosen];
    MediaSessions::Properties properties;
    if (! sessions.readProperties (session.busName, properties))
        return {};

    isPlaying = session.playing;
    NowPlaying::SongInfo song;
    song.title = properties.title;
    song.artist = properties.artist;
    song.album = properties.album;
    song.albumArtist = properties.albumArtist;
    song.trackNumber = properties.trackNumber;
    song.sourceApp = session.appId;
    // The cover is reused only when the previous one had bytes. Otherwise it is read again, unless
    // the thread is asked to exit, in which case the song goes out without a cover.
    if (song.title == previous.title && song.artist == previous.artist && previous.cover.getSize() > 0)
        song.cover = previous.cover;
    else if (! juce::Thread::currentThreadShouldExit())
        song.cover = MediaSessions::readCover (properties.artUrl);
    return song;
}
} // namespace

NowPlaying::NowPlaying() : juce::Thread ("Lorikeet now playing") {}

NowPlaying::~NowPlaying()
{
    stop();
}

void NowPlaying::start()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
}

void NowPlaying::stop()
{
    signalThreadShouldExit();
    // notify wakes the wait in run(), so the thread sees the exit flag at once rather than after
    // up to 250 ms. cleanStop is false when stopThread had to end the thread by force.
    notify();
    cleanStop = stopThread (8000);
}

void NowPlaying::follow (const juce::String& exeName)
{
    const juce::ScopedLock sl (lock);
    followed = exeName;
}

NowPlaying::SongInfo NowPlaying::current (bool withCover) const
{
    const juce::ScopedLock sl (lock);
    if (withCover)
        return info;
    // Every field but the cover is copied, so a caller that only checks for a change does not copy
    // the picture's bytes.
    SongInfo light;
    light.title = info.title;
    light.artist = info.artist;
    light.album = info.album;
    light.albumArtist = info.albumArtist;
    light.trackNumber = info.trackNumber;
    light.sourceApp = info.sourceApp;
    return light;
}

bool NowPlaying::hasCover() const
{
    const juce::ScopedLock sl (lock);
    return ! info.cover.isEmpty();
}

void NowPlaying::run()
{
    MediaSessions sessions;
    // Without a session bus the thread returns at once; isRunning then turns false and info stays
    // empty.
    if (! sessions.isConnected())
        return;

    SongInfo previous;
    while (! threadShouldExit())
    {
        juce::String exeName;
        {
            const juce::ScopedLock sl (lock);
            exeName = followed;
        }

        bool nowPlaying = false;
        auto song = readSong (sessions, exeName, previous, nowPlaying);
        {
            const juce::ScopedLock sl (lock);
            info = song;
        }
        // playing is atomic so isPlaying needs no lock; for a moment it can disagree with the song
        // read under the lock.
        playing = nowPlaying;
        previous = std::move (song);

        wait (pollMs);
    }
}

} // namespace lorikeet
