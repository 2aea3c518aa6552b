// The deck's waveform: what one paint costs, whether it grows with the take,
// and how much of the view a playing tick repaints.
//
// - ui.waveform_24h_vs_1min: one paint of the deck view (1120 x 236) showing
//   a whole 24-hour stereo take, over one paint of the same view showing a
//   whole 1-minute take. The 24-hour take is appended for real (its summary
//   is the one a recording builds), from one repeated stretch of music, into
//   a sparse take file that lets its blocks leave memory as it grows.
// - ui.waveform_paint_frame_share: one paint of the deck view on a 10-minute
//   take zoomed to one minute, over a 60 Hz frame (16.7 ms). Absolute.
// - ui.playhead_repaint_share: the area repainted per tick while only the
//   playhead moves, over the view's area.

#include "Bench.h"
#include "BenchMusic.h"

#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "model/TakeStore.h"
#include "session/Session.h"
#include "ui/waveform/WaveformView.h"

namespace lorikeet::bench
{
namespace
{

/** A stereo take of `seconds`, appended in blocks of one repeated stretch of
    music; with `file`, its frames are marked as being in that (sparse) file
    so that the blocks leave memory as it grows. */
std::shared_ptr<Take> repeatedTake (double seconds, const juce::File& file = {})
{
    const auto frames = (int64_t) (seconds * rate);
    auto take = std::make_shared<Take> (rate, 2, seconds + 1.0);
    if (file != juce::File())
    {
        file.deleteFile();
        file.create();
        if (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (frames * 2 * (int64_t) sizeof (float))) != 0
            || ! take->keepInFile (file.getFullPathName().toStdString(), 0))
            return nullptr;
    }
    static const Music music;
    const int chunk = Take::blockFrames;
    const float* src[2] = { music.left.data(), music.right.data() };
    for (int64_t done = 0; done < frames;)
    {
        const auto n = take->append (src, std::min<int64_t> (chunk, frames - done));
        if (n <= 0)
            return nullptr;
        done += n;
        if (file != juce::File() && done % Take::groupFrames == 0)
        {
            take->setFramesInFile (done);
            TakeStore::instance().settle(); // lets go of what is over the budget
        }
    }
    if (file != juce::File())
    {
        take->setFramesInFile (frames);
        TakeStore::instance().settle();
    }
    return take;
}

struct Deck
{
    juce::File folder = juce::File::createTempFile ("lorikeet-bench-waveform");
    std::unique_ptr<Session> session;
    std::unique_ptr<ui::WaveformView> view;
    juce::Image image { juce::Image::ARGB, 1120, 236, true };

    Deck()
    {
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("bench.settings"));
        view = std::make_unique<ui::WaveformView> (*session);
        view->setSize (1120, 236);
    }
    ~Deck()
    {
        view = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    void show (std::shared_ptr<Take> take)
    {
        TapeState tape;
        tape.addTrack();
        tape.putTake (0, std::move (take), "Bench", 0);
        session->replaceTape (tape, {}, Session::Mode::simple);
        view->refresh();
    }

    void paint()
    {
        juce::Graphics g (image);
        view->paintEntireComponent (g, true);
    }
};

LK_BENCH ("ui.waveform",
          [] (auto report)
          {
              juce::ScopedJuceInitialiser_GUI gui;
              Deck deck;

              // Whole takes, the same view, the same paint.
              deck.show (repeatedTake (60.0));
              const double minute = bestSeconds (20, [&] { deck.paint(); });
              const auto dayFile = deck.folder.getChildFile ("day.take");
              auto day = repeatedTake (24.0 * 3600.0, dayFile);
              if (day == nullptr)
                  return;
              deck.show (day);
              const double wholeDay = bestSeconds (20, [&] { deck.paint(); });
              report ("ui.waveform_24h_vs_1min", wholeDay / minute);
              day = nullptr;
              deck.show (nullptr);
              dayFile.deleteFile();

              // Ten minutes, one of them shown.
              deck.show (repeatedTake (600.0));
              for (int i = 0; i < 20; ++i)
                  deck.view->zoomBy (0.625, 300.0);
              while (deck.view->viewRange().shownLength (1108.0) < 60.0 * rate)
                  deck.view->zoomBy (1.01, 300.0);
              const double zoomed = bestSeconds (20, [&] { deck.paint(); });
              report ("ui.waveform_paint_frame_share", zoomed / (1.0 / 60.0));

              // A playing tick moves the playhead a sixtieth of a second.
              double repainted = 0.0;
              int ticks = 0;
              deck.view->onRepaintArea = [&repainted] (juce::Rectangle<int> r)
              { repainted += (double) r.getWidth() * (double) r.getHeight(); };
              deck.view->zoomToFit();
              deck.view->refresh();
              repainted = 0.0;
              for (int64_t p = 48000; p < 48000 * 60; p += 800, ++ticks)
              {
                  deck.session->setPlayhead (DeckPosition (p));
                  deck.view->refresh();
              }
              report ("ui.playhead_repaint_share", repainted / ticks / (1120.0 * 236.0));
          });
} // namespace
} // namespace lorikeet::bench
