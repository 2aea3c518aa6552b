// Takes kept out of memory: blocks in the take file or a spill file leave
// memory and come back unchanged when read, and the audio thread, which never
// waits on a disk, finds what it plays in memory even when the disk is slow.

#include "model/TakeStore.h"
#include "ModelTestHelpers.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lorikeet
{
namespace
{
using test::makeTake;
using test::signalAt;

class TakeStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("take-store");
        ASSERT_TRUE (folder.createDirectory());
        TakeStore::instance().setCacheFolder (folder.getFullPathName().toStdString());
        TakeStore::Policy eager;
        eager.idleSeconds = 0.0; // everything in a file leaves memory at once
        TakeStore::instance().setPolicy (eager);
    }

    void TearDown() override
    {
        TakeStore::instance().setPolicy ({});
        TakeStore::instance().setCacheFolder ({});
        TakeStore::instance().setReadDelayForTesting (0.0);
        folder.deleteRecursively();
    }

    /** A take file as the recorder writes it: a header, then float frames interleaved. */
    juce::File writeTakeFile (const Take& take, int headerBytes)
    {
        auto file = folder.getChildFile ("Take.wav");
        juce::MemoryBlock bytes;
        bytes.setSize ((size_t) headerBytes, true);
        std::vector<float> frame ((size_t) take.numChannels);
        for (int64_t i = 0; i < take.length(); ++i)
        {
            for (int c = 0; c < take.numChannels; ++c)
                frame[(size_t) c] = take.sampleAt (c, i);
            bytes.append (frame.data(), frame.size() * sizeof (float));
        }
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    static void expectSignal (const Take& take)
    {
        const int64_t n = take.length();
        std::vector<float> l ((size_t) n), r ((size_t) n);
        float* dest[2] = { l.data(), r.data() };
        take.read (0, n, dest);
        int64_t wrong = 0;
        for (int c = 0; c < take.numChannels; ++c)
            for (int64_t i = 0; i < n; ++i)
                wrong += dest[c][i] != signalAt (c, i) ? 1 : 0;
        EXPECT_EQ (wrong, 0);

        // backwards and scaled, across a block boundary, as a reversed piece plays
        const int64_t from = Take::blockFrames - 1000, count = 3000;
        take.readScaled (from, count, dest, 0.5f, true);
        wrong = 0;
        for (int64_t i = 0; i < count; ++i)
            wrong += l[(size_t) i] != signalAt (0, from + count - 1 - i) * 0.5f ? 1 : 0;
        EXPECT_EQ (wrong, 0);

        EXPECT_EQ (take.sampleAt (take.numChannels - 1, 2 * Take::blockFrames + 17),
                   signalAt (take.numChannels - 1, 2 * Take::blockFrames + 17));

        // a summary never narrower than the frames it covers
        const auto range = take.minMax (0, 100, n - 100);
        float mn = 1.0f, mx = -1.0f;
        for (int64_t i = 100; i < n - 100; ++i)
        {
            mn = std::min (mn, signalAt (0, i));
            mx = std::max (mx, signalAt (0, i));
        }
        EXPECT_LE (range.min, mn);
        EXPECT_GE (range.max, mx);
    }

    juce::File folder;
};

TEST_F (TakeStoreTest, BlocksInAFileLeaveMemoryAndReadBackUnchanged)
{
    struct Case
    {
        const char* name;
        int channels;
        bool takeFile; // kept in a file the recorder wrote; else spilled to the cache
    };
    for (const auto& c : { Case { "stereo take file", 2, true }, Case { "mono take file", 1, true },
                           Case { "stereo spilled", 2, false }, Case { "mono spilled", 1, false } })
    {
        SCOPED_TRACE (c.name);
        const int64_t frames = 6 * Take::blockFrames + 12345;
        auto take = makeTake (frames, c.channels);
        const auto before = take->memoryBytes();
        const auto readBack = TakeStore::instance().blocksReadBack();

        if (c.takeFile)
        {
            const auto file = writeTakeFile (*take, 80);
            ASSERT_TRUE (take->keepInFile (file.getFullPathName().toStdString(), 80));
            take->setFramesInFile (frames - 500); // the last frames are not in the file yet
        }
        else
        {
            take->allowSpill();
        }
        TakeStore::instance().settle();

        EXPECT_EQ (take->blocksInMemory(), 1); // only the last, unfinished block
        EXPECT_LT (take->memoryBytes() * 3, before);
        expectSignal (*take);
        EXPECT_GE (TakeStore::instance().blocksReadBack() - readBack, 6);

        // read back, then let go of again when not read for a while
        TakeStore::instance().settle();
        EXPECT_EQ (take->blocksInMemory(), 1);
    }
    // spill files have no names: nothing is left in the cache folder
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1); // the take file of the first cases
}

TEST_F (TakeStoreTest, TheCacheFolderIsMadeWithTheFoldersAboveIt)
{
    // A fresh home has no takes folder until the first recording: a file loaded
    // before that still leaves memory.
    const auto deep = folder.getChildFile ("Takes").getChildFile ("Cache");
    TakeStore::instance().setCacheFolder (deep.getFullPathName().toStdString());
    auto take = makeTake (3 * Take::blockFrames + 10, 2);
    take->allowSpill();
    TakeStore::instance().settle();
    EXPECT_TRUE (deep.isDirectory());
    EXPECT_EQ (take->framesKept(), 3 * Take::blockFrames);
    EXPECT_EQ (take->blocksInMemory(), 1);
    expectSignal (*take);
}

TEST_F (TakeStoreTest, WithoutACacheFolderOrAFileTheTakeStaysInMemory)
{
    TakeStore::instance().setCacheFolder ({});
    auto spillable = makeTake (3 * Take::blockFrames, 2);
    spillable->allowSpill();
    auto plain = makeTake (3 * Take::blockFrames, 2);
    TakeStore::instance().settle();
    EXPECT_EQ (spillable->blocksInMemory(), 3);
    EXPECT_EQ (plain->blocksInMemory(), 3);
    EXPECT_EQ (spillable->framesKept(), 0);
}

// Plays a take whose blocks are all out of memory, from a disk that needs
// 40 ms for each block, on a thread that never waits on it, four times
// faster than real time: the store reads ahead of it, so it never meets a
// block out of memory. Without reading ahead, the same play has drop-outs.
TEST_F (TakeStoreTest, TheAudioThreadFindsItsBlocksOnASlowDisk)
{
    for (const bool readAhead : { true, false })
    {
        SCOPED_TRACE (readAhead ? "reading ahead" : "not reading ahead");
        auto policy = TakeStore::instance().policy();
        policy.readAheadSeconds = readAhead ? 12.0 : 0.0;
        TakeStore::instance().setPolicy (policy);

        const int64_t frames = 10 * 48000;
        auto take = makeTake (frames, 2);
        take->allowSpill();
        TakeStore::instance().settle();
        ASSERT_LE (take->blocksInMemory(), 1);

        TakeStore::instance().setReadDelayForTesting (40.0);
        take->prefetch (0, 2 * 48000); // as playing starts: on the message thread

        int64_t wrong = 0;
        std::thread audio (
            [&]
            {
                const Take::RealtimeThread noDisk;
                std::vector<float> l (480), r (480);
                float* dest[2] = { l.data(), r.data() };
                auto next = std::chrono::steady_clock::now();
                for (int64_t at = 0; at + 480 <= frames; at += 480)
                {
                    take->read (at, 480, dest);
                    for (int64_t i = 0; i < 480; ++i)
                        wrong += l[(size_t) i] != signalAt (0, at + i) || r[(size_t) i] != signalAt (1, at + i) ? 1 : 0;
                    next += std::chrono::microseconds (2500); // 10 ms of audio every 2.5 ms
                    std::this_thread::sleep_until (next);
                }
            });
        audio.join();
        TakeStore::instance().setReadDelayForTesting (0.0);

        if (readAhead)
        {
            EXPECT_EQ (take->realtimeMisses(), 0);
            EXPECT_EQ (wrong, 0);
        }
        else
        {
            EXPECT_GT (take->realtimeMisses(), 0);
            EXPECT_GT (wrong, 0);
        }
    }
}

} // namespace
} // namespace lorikeet
