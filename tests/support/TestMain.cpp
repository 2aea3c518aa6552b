// gtest main for every Lorikeet test program: the thread that runs the tests is
// JUCE's message thread, so Session commands, timers and change messages work
// as they do in the application.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::MessageManager::getInstance(); // this thread becomes the message thread
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
