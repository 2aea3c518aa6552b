#pragma once

#include <atomic>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Reads what the desktop's media players say they are playing, four times a
    second, on a low-priority thread of its own ("Lorikeet now playing"). The
    message thread reads the latest through current() and isPlaying(). Without
    a session bus the thread ends at once and nothing is ever reported. */
class NowPlaying : private juce::Thread
{
public:
    /** One poll's song; empty (title empty) when nothing was playing or the
        player could not be read. */
    struct SongInfo
    {
        juce::String title;
        juce::String artist;
        juce::String album;
        juce::String albumArtist;
        int trackNumber = 0;
        juce::MemoryBlock cover; // the picture's bytes, at most 8 388 608
        juce::String sourceApp;  // the application id of the player
    };

    NowPlaying();
    ~NowPlaying() override;

    /** Starts polling at low priority unless it is already running. */
    void start();

    /** Stops polling, waiting up to 8 seconds for the thread. A poll never
        waits long (a player gets a short time-out, a cover is read only from a
        regular file), so the thread is always done well before that. */
    void stop();

    /** False when the last stop() found the thread still busy at the end of
        its wait and had to end it by force. */
    bool stoppedCleanly() const noexcept { return cleanStop.load(); }

    /** The program to follow (an executable file name); empty for any. Its
        name up to the first "." picks the player whose application id
        contains it. */
    void follow (const juce::String& exeName);

    /** The latest song; without its cover (up to 8 MB to copy) when the
        caller only wants to see whether the song changed. */
    SongInfo current (bool withCover = true) const;
    bool hasCover() const;
    bool isPlaying() const noexcept { return playing.load(); }

    /** True while the thread polls (false after stop, or when it ended for
        want of a bus). */
    bool isRunning() const { return isThreadRunning(); }

private:
    void run() override;

    juce::CriticalSection lock;
    SongInfo info;
    juce::String followed;
    std::atomic<bool> playing { false };
    std::atomic<bool> cleanStop { true };
};

} // namespace lorikeet
