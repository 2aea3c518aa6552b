// Run by its own CTest entry with an ALSA configuration that has no devices.
#include <gtest/gtest.h>

#include "session/Session.h"
#include "support/TestTakes.h"
#include "support/Tools.h"

namespace lorikeet
{

TEST (NoOutput, ItIsReportedAndEverythingElseStillWorks)
{
    if (std::getenv ("LORIKEET_NO_OUTPUT_RUN") == nullptr)
        GTEST_SKIP() << "runs as NoOutputDeviceIsReported with a device-less configuration";

    auto folder = juce::File::createTempFile ("lorikeet-nooutput");
    folder.createDirectory();
    {
        Session session (true, folder.getChildFile ("s.settings"), nullptr, std::make_unique<AudioOutput>());
        EXPECT_TRUE (session.isStatusError());
        EXPECT_TRUE (session.getStatus().startsWith ("Lorikeet can't play through your output: "))
            << session.getStatus();
        EXPECT_GT (session.getStatus().length(), juce::String ("Lorikeet can't play through your output: ").length());
        // With no sound server at all, the line says so and what to do.
        if (juce::String (std::getenv ("PULSE_SERVER")).contains ("/nonexistent/"))
        {
            EXPECT_EQ (session.getStatus(), "Lorikeet can't play through your output: no sound server is running - "
                                            "start PipeWire or PulseAudio");
        }

        // The transport still moves the playhead; editing works.
        session.replaceTape (test::tapeWithTake (test::makeSineTake (48000)), {}, Session::Mode::simple);
        session.play();
        session.stop();
        session.setPlayhead (DeckPosition (24000));
        EXPECT_EQ (session.transport().playhead().frames, 24000);

        // Recording needs no output device of its own: it listens to the sound
        // server when there is one, and says so when there is none.
        session.recording().setAlreadyRolling (0.0);
        session.recording().record();
        if (! ::test::soundServerRunning())
        {
            EXPECT_EQ (session.getState(), Session::State::stopped);
            EXPECT_TRUE (session.isStatusError());
            EXPECT_TRUE (session.getStatus().startsWith ("Lorikeet can't listen to ")) << session.getStatus();
        }
        else
        {
            ASSERT_EQ (session.getState(), Session::State::recording) << session.getStatus();
            for (int i = 0; i < 60; ++i)
            {
                session.tick();
                juce::Thread::sleep (10);
            }
            session.stop();
            EXPECT_NE (session.getState(), Session::State::recording); // it cues back to the start
            EXPECT_TRUE (session.getStatus().startsWith ("Recorded ")) << session.getStatus();
            ASSERT_TRUE (session.document().tape()->tracks[0].hasTake());
            EXPECT_GT (session.document().tape()->tracks[0].take->length(), 0);
        }
    }
    folder.deleteRecursively();
}

} // namespace lorikeet
