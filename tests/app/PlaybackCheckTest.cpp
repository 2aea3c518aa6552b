/*
 * Checks the tape that makePlaybackCheckTape builds. It holds one 48 kHz stereo track of 3600000
 * frames, which is 75 s, trimmed out at its end. The simple form puts -60 dB on the track's gain;
 * the advanced form puts it on the master volume.
 */
#include <gtest/gtest.h>

#include "app/PlaybackCheck.h"

namespace lorikeet
{

TEST (PlaybackCheck, SeventyFiveAudibleSecondsAtMinusSixtyDb)
{
    auto simple = makePlaybackCheckTape (false);
    ASSERT_EQ (simple.tracks.size(), 1u);
    const auto& track = simple.tracks[0];
    ASSERT_TRUE (track.hasTake());
    EXPECT_EQ (track.take->sampleRate, 48000.0);
    EXPECT_EQ (track.take->numChannels, 2);
    EXPECT_EQ (track.take->length(), 3600000);
    // 86400 seconds at 48000 frames is one day of room.
    EXPECT_EQ (track.take->capacity, (int64_t) 48000 * 86400);
    EXPECT_EQ (track.takeName, "Playback check (at -60 dB)");
    EXPECT_EQ (track.edits.trimOut, 3600000);
    EXPECT_EQ (track.edits.gain, -60.0f);
    EXPECT_EQ (simple.rate, 48000.0);

    // Every second holds sound, and nothing clips.
    for (int64_t s = 0; s < 75; ++s)
    {
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            // Each one-second window of 48000 frames must peak above 0.05 on some channel, with no
            // peak beyond 1.
            auto r = track.take->minMax (c, s * 48000, (s + 1) * 48000);
            peak = std::max ({ peak, -r.min, r.max });
        }
        EXPECT_GT (peak, 0.05f) << "second " << s;
        EXPECT_LE (peak, 1.0f);
    }

    auto advanced = makePlaybackCheckTape (true);
    EXPECT_EQ (advanced.master.volume, -60.0f);
    EXPECT_EQ (advanced.tracks[0].edits.gain, 0.0f);
}

} // namespace lorikeet
