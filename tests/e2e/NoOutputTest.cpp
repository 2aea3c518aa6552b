// Run by its own CTest entry with an ALSA configuration that has no devices.
#include <gtest/gtest.h>

#include "session/Session.h"
#include "support/TestTakes.h"

namespace lorikeet
{

TEST (NoOutput, ItIsReportedAndEverythingElseStillWorks)
{
    if (std::getenv ("LORIKEET_NO_OUTPUT_RUN") == nullptr)
        GTEST_SKIP() << "runs as NoOutputDeviceIsReported with a device-less configuration";

    auto folder = juce::File::createTempFile ("lorikeet-nooutput");
    folder.createDirectory();
    {
        Session session (true, folder.getChildFile ("s.settings"));
        EXPECT_TRUE (session.isStatusError());
        EXPECT_TRUE (session.getStatus().startsWith ("Lorikeet can't play through your output: ")) << session.getStatus();
        EXPECT_GT (session.getStatus().length(), juce::String ("Lorikeet can't play through your output: ").length());

        // The transport still moves the playhead; editing works.
        session.replaceTape (test::tapeWithTake (test::makeSineTake (48000)), {}, Session::Mode::simple);
        session.play();
        session.stop();
        session.setPlayhead (24000);
        EXPECT_EQ (session.getPlayhead(), 24000);
    }
    folder.deleteRecursively();
}

} // namespace lorikeet
