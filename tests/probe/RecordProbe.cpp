// Records the default output into a take file until it is killed: the
// end-to-end tests kill it with SIGKILL and read what reached the disk.
//   lorikeet_record_probe <take file>
#include <cstdio>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    auto system = lorikeet::AudioCaptureSystem::createDefault();
    lorikeet::LoopbackRecorder recorder (*system);
    const auto error = recorder.start ({}, juce::File (juce::String::fromUTF8 (argv[1])), false, {});
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    std::printf ("listening\n");
    std::fflush (stdout);
    for (;;)
        juce::Thread::sleep (1000);
}
