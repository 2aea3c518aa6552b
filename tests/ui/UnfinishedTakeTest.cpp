// At start, a take the program was still recording when it ended is offered
// on the status line, and one press there loads it.

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "record/TakeRecovery.h"
#include "support/Tools.h"
#include "support/Wav.h"
#include "ui/deck/SimpleDeck.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;

constexpr int takeFrames = 24000;

/** A float stereo take whose header still says it holds nothing, as a
    recording cut off before its first header rewrite leaves it. */
void writeCutOffTake (const juce::File& file)
{
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        out.release();
        juce::AudioBuffer<float> buffer (2, takeFrames);
        for (int i = 0; i < takeFrames; ++i)
            buffer.setSample (0, i, 0.25f * (float) std::sin (0.01 * i));
        buffer.copyFrom (1, 0, buffer, 0, 0, takeFrames);
        writer->writeFromAudioSampleBuffer (buffer, 0, takeFrames);
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    int data = 12;
    while (data + 8 < (int) bytes.getSize() && std::memcmp (bytes.begin() + data, "data", 4) != 0)
        data += 8 + (int) (juce::ByteOrder::littleEndianInt (bytes.begin() + data + 4));
    ASSERT_LT (data + 8, (int) bytes.getSize());
    for (const int at : { 4, data + 4 })
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = 0;
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

} // namespace

class UnfinishedTake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session = std::make_unique<Session> (false, folder["test.settings"]);
        deck = std::make_unique<SimpleDeck> (*session);
        deck->setVisible (true);
        takes.createDirectory();
    }

    void TearDown() override
    {
        deck = nullptr;
        session = nullptr;
    }

    /** A take left by a program that ended while recording it. */
    juce::File leftMidRecording (const juce::String& name)
    {
        const auto take = takes.getChildFile (name + ".wav");
        writeCutOffTake (take);
        EXPECT_TRUE (TakeRecovery::markerFor (take).replaceWithText ("999999999 1")); // no such process
        return take;
    }

    void pressAt (juce::Point<float> at)
    {
        const auto e = mouseEvent (*deck, at, at, pressed());
        deck->mouseDown (e);
        deck->mouseUp (e);
        for (int i = 0; i < 5000 && session->getState() == Session::State::loading; ++i)
        {
            juce::Thread::sleep (1);
            session->tick();
        }
        deck->tick();
    }

    bool hasTake() const { return session->document().tape()->tracks[0].hasTake(); }

    ::test::TempFolder folder;
    juce::File takes = folder["Takes"];
    std::unique_ptr<Session> session;
    std::unique_ptr<SimpleDeck> deck;
};

TEST_F (UnfinishedTake, IsOfferedOnTheStatusLineAndOnePressThereLoadsIt)
{
    const auto take = leftMidRecording ("Take 2026-03-01 20.15.00");
    EXPECT_EQ (session->offerUnfinishedTake (takes), take);
    deck->tick();

    const juce::String offer ("Lorikeet stopped while recording. Your take \"Take 2026-03-01 20.15.00\" is kept - "
                              "LOAD > Earlier takes, or press here to load it.");
    EXPECT_EQ (deck->statusLine(), std::make_pair (offer, false));
    EXPECT_TRUE (deck->statusLineOffersTake());
    EXPECT_EQ (deck->getDescription(), offer);              // screen readers hear the offer too
    EXPECT_FALSE (TakeRecovery::markerFor (take).exists()); // offered once, not at every start
    EXPECT_EQ (::test::readWav (take).length, takeFrames);  // readable to its end

    // A press elsewhere on the face loads nothing; on the status line it does.
    const auto status = deck->statusArea().toFloat();
    pressAt (status.getBottomLeft().translated (0.0f, 40.0f));
    EXPECT_FALSE (hasTake());
    ASSERT_EQ (deck->getComponentAt (status.getCentre().toInt()), deck.get()); // nothing covers it
    pressAt (status.getCentre());
    ASSERT_TRUE (hasTake()) << session->getStatus();
    EXPECT_EQ (session->document().tape()->tracks[0].take->length(), takeFrames);
    EXPECT_EQ (deck->titleText(), "Lorikeet by Fernhollow - Take 2026-03-01 20.15.00");
    EXPECT_FALSE (deck->statusLineOffersTake());
    EXPECT_NE (deck->getDescription(), offer);
}

TEST_F (UnfinishedTake, APressLoadsNothingOnceTheStatusLineSaysSomethingElse)
{
    leftMidRecording ("Take 2026-03-01 20.15.00");
    ASSERT_NE (session->offerUnfinishedTake (takes), juce::File());
    session->setStatus ("Nothing was recorded.");
    deck->tick();
    EXPECT_FALSE (deck->statusLineOffersTake());
    pressAt (deck->statusArea().toFloat().getCentre());
    EXPECT_FALSE (hasTake());
    EXPECT_EQ (session->getStatus(), "Nothing was recorded.");
}

TEST_F (UnfinishedTake, TheNewestIsOfferedAndCleanTakesAreNot)
{
    // Stopped cleanly: no marker, nothing to offer.
    writeCutOffTake (takes.getChildFile ("Take 2026-03-01 21.00.00.wav"));
    const auto before = session->getStatus();
    EXPECT_EQ (session->offerUnfinishedTake (takes), juce::File());
    EXPECT_EQ (session->getStatus(), before);

    const auto older = leftMidRecording ("Take 2026-03-01 19.00.00");
    older.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    const auto newer = leftMidRecording ("Take 2026-03-01 20.00.00");
    EXPECT_EQ (session->offerUnfinishedTake (takes), newer);
    EXPECT_TRUE (session->getStatus().contains ("\"Take 2026-03-01 20.00.00\""));
    EXPECT_EQ (::test::readWav (older).length, takeFrames);         // both made readable
    EXPECT_EQ (session->offerUnfinishedTake (takes), juce::File()); // and neither offered again
}

} // namespace lorikeet::ui
