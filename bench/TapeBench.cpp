// A tape copy shares its takes: committing a 16-track tape and pushing an
// undo step must cost the same whether the takes hold an hour or a second.
#include "Bench.h"

#include <vector>

#include "session/Session.h"

namespace lorikeet::bench
{

namespace
{
// Appends the constant 0.001 signal in pieces of at most 65536 frames, taking away whatever append
// reports it took until no frames are left. One second is 48000 frames, so it takes a single
// append.
std::shared_ptr<Take> silentTake (double seconds)
{
    auto take = std::make_shared<Take> (48000.0, 1, 86400.0);
    std::vector<float> block (65536, 0.001f);
    const float* chans[1] = { block.data() };
    auto left = (int64_t) (seconds * 48000.0);
    while (left > 0)
        left -= take->append (chans, std::min<int64_t> (left, 65536));
    return take;
}

// Times 200 commits of a 16-track tape and returns the best of seven runs, so the result depends
// on how commits scale with the take's length.
double commitSeconds (double takeSeconds)
{
    juce::MessageManager::getInstance();
    auto settingsFile = juce::File::createTempFile ("bench.settings");
    Session session (false, settingsFile);

    auto take = silentTake (takeSeconds); // one take, on all 16 tracks
    TapeState tape;
    for (int i = 0; i < 16; ++i)
    {
        tape.addTrack();
        tape.putTake (i, take, "Take", 0);
        auto& e = tape.tracks[(size_t) i].edits;
        const auto n = take->length();
        // The edits sit at fractions of the take's length, so both lengths get the same edit
        // structure; for one second (48000 frames) the cut is 9600 to 12000.
        e.cut (n / 5, n / 4);
        e.reverse (n / 3, n / 2);
        e.addGain (n / 10, n / 8, 3.0f);
    }
    session.replaceTape (tape, "bench", Session::Mode::advanced);

    // step carries on across all seven runs, so each commit changes a different track or volume
    // from the one before (track step % 16, volume step % 7).
    int step = 0;
    const double best =
        bestSeconds (7,
                     [&]
                     {
                         for (int i = 0; i < 200; ++i, ++step)
                         {
                             TapeState copy = *session.document().tape();
                             copy.tracks[(size_t) (step % 16)].mix.volume = (float) (step % 7);
                             session.editableDocument().apply (
                                 std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
                         }
                     });
    settingsFile.deleteFile();
    return best;
}
} // namespace

LK_BENCH ("tape",
          [] (auto report)
          {
              const double second = commitSeconds (1.0);
              const double hour = commitSeconds (3600.0);
              // A ratio near 1 means the cost of a commit and its undo step does not grow with the
              // length of the shared take.
              report ("tape.commit_1h_vs_1s", hour / second);
          });

} // namespace lorikeet::bench
