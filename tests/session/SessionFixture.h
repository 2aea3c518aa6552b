#pragma once

#include <gtest/gtest.h>

#include "session/Session.h"
#include "support/Frames.h"
#include "support/TestTakes.h"

namespace lorikeet::test
{

/** A session without audio on a throw-away settings file. */
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lorikeet-session");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
    }

    void TearDown() override
    {
        session = nullptr;
        if (std::getenv ("LORIKEET_KEEP_TEST_FILES") == nullptr)
            folder.deleteRecursively();
    }

    /** Puts a take of `seconds` at 48 kHz on track 1 (simple) or on `tracks` tracks' first. */
    std::shared_ptr<Take> loadSine (double seconds, Session::Mode mode = Session::Mode::simple, int tracks = 1)
    {
        auto take = makeSineTake ((int64_t) (seconds * 48000.0));
        session->replaceTape (tapeWithTake (take, tracks), {}, mode);
        return take;
    }

    const Track& track (int i = 0) const { return session->document().tape()->tracks[(size_t) i]; }
    const TakeEdits& edits (int i = 0) const { return track (i).edits; }

    static int64_t sec (double s) { return (int64_t) (s * 48000.0); }

    juce::File folder;
    std::unique_ptr<Session> session;
};

} // namespace lorikeet::test
