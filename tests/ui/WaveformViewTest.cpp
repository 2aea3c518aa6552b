// The waveform view, driven by hand-made mouse events on a session without
// audio: what each gesture does to the edit list and the undo history, what
// lies where, the menus, the drag-out and what the view draws.

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "settings/Folders.h"
#include "support/TestTakes.h"
#include "ui/look/Skin.h"
#include "ui/waveform/WaveformView.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;
using Target = WaveformView::Target;

// The deck view at the size the deck gives it: the wave area is then 1108 px
// wide from x = 6, and a take of 1108 x 100 frames fits at 100 frames per pixel.
constexpr int viewWidth = 1120, viewHeight = 236;
// 1,108 px at 100 frames per pixel, so fitting the take gives exactly `framesPerPixel`.
constexpr int64_t takeFrames = 1108 * 100;
constexpr double framesPerPixel = 100.0;
constexpr float waveLeft = 6.0f, waveTop = 28.0f, waveHeight = 187.0f;

// Turns a deck position in frames into a view x, valid only while the view fits from frame 0. For
// example, 15,000 frames gives 6 + 150 = 156.
juce::Point<float> at (double deckPosition, float y)
{
    return { waveLeft + (float) (deckPosition / framesPerPixel), y };
}
} // namespace

class Waveform : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The unique temporary path is used as a directory, which the next line creates.
        folder = juce::File::createTempFile ("lorikeet-waveform");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
        view = std::make_unique<WaveformView> (*session);
        view->setSize (viewWidth, viewHeight);
        // Collects the files that would be dragged out instead of starting a real drag.
        view->startFileDrag = [this] (const juce::File& f) { draggedFiles.push_back (f); };
    }

    void TearDown() override
    {
        // The view is built on the session, so it is destroyed first.
        view = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    /** A mono take of 110,800 frames at 48 kHz, with these edits: a tone at
        half the rate, so every pixel's bar reaches from -0.5 to 0.5 at any zoom. */
    void loadTake (std::function<void (TakeEdits&)> edit = {}, Session::Mode mode = Session::Mode::simple)
    {
        // Alternates +0.5 and -0.5 from frame to frame.
        auto take = test::makeTake (takeFrames, 48000.0, 1, [] (int, int64_t f) { return f % 2 == 0 ? 0.5f : -0.5f; });
        auto tape = test::tapeWithTake (take);
        // Edits are applied to the tape before it is loaded, so they come with the take and leave
        // no undo step. Later undo-depth checks rely on that.
        if (edit)
            edit (tape.tracks[0].edits);
        session->replaceTape (tape, {}, mode);
        // The view picks up the new take only when refreshed.
        view->refresh();
    }

    const TakeEdits& edits() const { return session->document().tape()->tracks[0].edits; }
    size_t undoDepth() const { return session->document().history().undoDepth(); }

    // A missing handle fails the expectation and returns the origin, so the rest of the test still
    // runs.
    juce::Point<float> handle (Target t) const
    {
        const auto c = view->handleCentre (t);
        EXPECT_TRUE (c.has_value());
        return c.value_or (juce::Point<float>());
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<WaveformView> view;
    std::vector<juce::File> draggedFiles;
};

TEST_F (Waveform, HandlesSitWhereTheGeometrySaysAndAreFoundThere)
{
    loadTake (
        [] (TakeEdits& e)
        {
            // The handles follow from these edits. Fade-in sits at 10,000 + 5,000 = 15,000,
            // fade-out at 100,000 - 8,000 = 92,000, and volume at the midpoint of the trims,
            // 55,000.
            e.trimIn = 10000;
            e.trimOut = 100000;
            e.fadeIn = 5000;
            e.fadeOut = 8000;
        });
    ASSERT_DOUBLE_EQ (view->viewRange().samplesPerPixel, framesPerPixel);
    // The wave area starts at (6, 28) and is 1,108 by 187 px, so its bottom is at y = 215.
    EXPECT_EQ (view->waveArea(), juce::Rectangle<int> (6, 28, 1108, 187));

    struct Case
    {
        Target handle;
        double position;
        float y;
    };
    const Case cases[] = {
        { Target::fadeIn, 15000.0, waveTop + 7.0f },
        { Target::fadeOut, 92000.0, waveTop + 7.0f },
        { Target::volume, 55000.0, waveTop + 7.0f }, // 0 dB: up at the top, held at the fade handles' row
        { Target::trimStart, 10000.0, waveTop + waveHeight - 14.0f },
        { Target::trimEnd, 100000.0, waveTop + waveHeight - 14.0f },
    };
    for (const auto& c : cases)
    {
        const auto centre = handle (c.handle);
        EXPECT_NEAR (centre.x, at (c.position, 0.0f).x, 0.01) << (int) c.handle;
        EXPECT_FLOAT_EQ (centre.y, c.y) << (int) c.handle;
    }
    // The trim brackets are found only in the lower part of the wave area.
    struct Hit
    {
        juce::Point<float> point;
        Target expected;
    };
    // Above the wave area is the ruler (y = 15) or nothing (y = 3), and below 215 is the
    // scroll-bar strip. The off-centre points check the reach of each handle's hit area, for
    // example 8 px right of and below the fade-in.
    const Hit hits[] = {
        { { 300.0f, 15.0f }, Target::ruler },
        { { 300.0f, 3.0f }, Target::none },
        { { 300.0f, 225.0f }, Target::none }, // the scroll bar's strip
        { at (15000.0, waveTop + 7.0f) + juce::Point<float> (8.0f, 8.0f), Target::fadeIn },
        { at (92000.0, waveTop + 7.0f) - juce::Point<float> (8.0f, -8.0f), Target::fadeOut },
        { at (55000.0, waveTop + 7.0f), Target::volume },
        { at (10000.0, waveTop + waveHeight - 14.0f) + juce::Point<float> (6.5f, 0.0f), Target::trimStart },
        { at (100000.0, waveTop + waveHeight - 30.0f), Target::trimEnd },
        { at (10000.0, waveTop + 60.0f), Target::wave },
        { at (40000.0, waveTop + 100.0f), Target::wave },
    };
    for (const auto& h : hits)
        EXPECT_EQ (view->targetAt (h.point), h.expected) << h.point.toString();

    // The round handle comes with a selection, and no handle at all while the take can't be edited.
    session->edits().select ({ DeckPosition (20000), DeckPosition (40000) });
    EXPECT_EQ (view->targetAt (at (30000.0, waveTop + 26.0f) + juce::Point<float> (9.0f, 9.0f)), Target::selectionGain);
    // On an empty tape the point over the former fade-in handle is plain wave.
    session->replaceTape (TapeState(), {}, Session::Mode::simple);
    EXPECT_EQ (view->targetAt (at (15000.0, waveTop + 7.0f)), Target::wave);
}

TEST_F (Waveform, EachHandleGestureIsOneUndoStepWithinItsLimits)
{
    struct Case
    {
        const char* name;
        Target handle;
        juce::Point<float> move;
        bool shift;
        std::function<void (const TakeEdits&)> check;
    };
    // 2,000 px is far beyond every limit, so each such case ends on its clamp.
    const float far = 2000.0f;
    // Worked limits at 100 frames per pixel. 100 px of trim is 10,000 frames, and trims keep 480
    // frames (10 ms at 48 kHz) apart. The fade-in can grow to 100,000 - 10,000 - 8,000 = 82,000.
    // Volume moves 0.2 dB per pixel, or 0.03 with Shift, and the selection moves 0.15 dB per
    // pixel.
    const Case cases[] = {
        { "start bracket right by 100 px",
          Target::trimStart,
          { 100.0f, 0.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.trimIn, 10000 + 10000); } },
        { "start bracket past the end stops 10 ms before it",
          Target::trimStart,
          { far, 0.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.trimIn, 100000 - 480); } },
        { "end bracket past the start stops 10 ms after it",
          Target::trimEnd,
          { -far, 0.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.trimOut, 10000 + 480); } },
        { "end bracket past the take's end stops there",
          Target::trimEnd,
          { far, 0.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.trimOut, takeFrames); } },
        { "fade-in stops at the fade-out",
          Target::fadeIn,
          { far, 0.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.fadeIn, 100000 - 10000 - 8000); } },
        { "fade-out stops at the fade-in",
          Target::fadeOut,
          { -far, 0.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.fadeOut, 100000 - 10000 - 5000); } },
        { "volume down 100 px is -20 dB",
          Target::volume,
          { 0.0f, 100.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_NEAR (e.gain, -20.0f, 1e-4f); } },
        { "with Shift, -3 dB",
          Target::volume,
          { 0.0f, 100.0f },
          true,
          [] (const TakeEdits& e) { EXPECT_NEAR (e.gain, -3.0f, 1e-4f); } },
        { "volume stops at -60 dB",
          Target::volume,
          { 0.0f, far },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.gain, TakeEdits::minDb); } },
        { "volume stops at +24 dB",
          Target::volume,
          { 0.0f, -far },
          false,
          [] (const TakeEdits& e) { EXPECT_EQ (e.gain, TakeEdits::maxDb); } },
        { "selection up 100 px is +15 dB",
          Target::selectionGain,
          { 0.0f, -100.0f },
          false,
          [] (const TakeEdits& e) { EXPECT_NEAR (e.gainFor (20000, 40000), 15.0f, 1e-4f); } },
        { "with Shift, +3 dB",
          Target::selectionGain,
          { 0.0f, -100.0f },
          true,
          [] (const TakeEdits& e) { EXPECT_NEAR (e.gainFor (20000, 40000), 3.0f, 1e-4f); } },
        { "selection stops at -60 dB",
          Target::selectionGain,
          { 0.0f, far },
          false,
          [] (const TakeEdits& e) { EXPECT_NEAR (e.gainFor (20000, 40000), -60.0f, 1e-4f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reloads for every case, so each gesture starts from the same edits.
        loadTake (
            [] (TakeEdits& e)
            {
                e.trimIn = 10000;
                e.trimOut = 100000;
                e.fadeIn = 5000;
                e.fadeOut = 8000;
            });
        // The selection gain handle exists only while something is selected.
        session->edits().select ({ DeckPosition (20000), DeckPosition (40000) });
        const TakeEdits before = edits();
        const auto depth = undoDepth();
        const auto from = handle (c.handle);
        // The handle must also be found where it is reported to be drawn.
        ASSERT_EQ (view->targetAt (from), c.handle);
        // In small steps, as a hand moves, heard (in place) at every one.
        drag (*view, from, { from + c.move * 0.25f, from + c.move * 0.5f, from + c.move }, c.shift);
        c.check (edits());
        // However many moves it takes, a gesture adds one undo step, and undoing it restores the
        // edits exactly.
        EXPECT_EQ (undoDepth(), depth + 1);
        session->edits().undo();
        EXPECT_EQ (edits(), before);
    }
}

TEST_F (Waveform, AClickOrATinyDragPlacesThePlayheadAndALongerOneSelects)
{
    loadTake();
    const float y = waveTop + 90.0f;
    // Moves of up to 2 px count as a click: the selection is dropped and the playhead goes to the
    // pressed frame.
    for (float wobble : { 0.0f, 1.0f, 2.0f })
    {
        session->edits().select ({ DeckPosition (1000), DeckPosition (2000) });
        const auto from = at (30000.0, y);
        drag (*view, from, { from + juce::Point<float> (wobble, 0.0f) });
        EXPECT_TRUE (session->document().selection().isEmpty()) << wobble;
        EXPECT_EQ (session->currentPosition().frames, 30000) << wobble;
    }
    const auto depth = undoDepth();
    // Passing 30,300 on the way to 60,000 turns the press into a selection drag.
    drag (*view, at (30000.0, y), { at (30300.0, y), at (60000.0, y) });
    EXPECT_EQ (session->document().selection(), DeckRange (DeckPosition (30000), DeckPosition (60000)));
    EXPECT_EQ (session->currentPosition().frames, 30000); // the playhead goes to the selection's start
    // Selecting adds nothing to the undo history.
    EXPECT_EQ (undoDepth(), depth);

    // Backwards works the same; a double-click selects the whole take.
    drag (*view, at (60000.0, y), { at (20000.0, y) });
    EXPECT_EQ (session->document().selection(), DeckRange (DeckPosition (20000), DeckPosition (60000)));
    doubleClick (*view, at (5000.0, y));
    EXPECT_EQ (session->document().selection(), DeckRange (DeckPosition (0), DeckPosition (takeFrames)));
}

TEST_F (Waveform, ASelectionDraggedPastTheEdgeScrollsAZoomedView)
{
    loadTake();
    // Six steps of 0.625 bring 100 frames per pixel to about 5.96, so the take no longer fits.
    for (int i = 0; i < 6; ++i)
        view->zoomBy (0.625, 300.0);
    ASSERT_FALSE (view->viewRange().fitAll);
    const double startBefore = view->viewRange().startSample;
    const float y = waveTop + 90.0f;
    const juce::Point<float> from { 500.0f, y };
    // 1,140 px lies right of the wave area's edge at 1,114. The repeated points give the view more
    // moves in which to scroll.
    std::initializer_list<juce::Point<float>> path = { { 800.0f, y }, { 1140.0f, y }, { 1140.0f, y }, { 1140.0f, y } };
    drag (*view, from, path);
    EXPECT_GT (view->viewRange().startSample, startBefore);
    // The selection reaches the position under the mouse in the scrolled view.
    EXPECT_EQ (session->document().selection().end.frames, (int64_t) std::llround (view->positionAt (1140.0)));
}

TEST_F (Waveform, WheelZoomStopsAtASixteenthOfAFrameAndFitsAgainAtTheTop)
{
    loadTake();
    // Eighty wheel steps in are enough to reach the closest zoom, and the scroll bar appears.
    for (int i = 0; i < 80; ++i)
        wheel (*view, 0.5f);
    EXPECT_DOUBLE_EQ (view->viewRange().samplesPerPixel, ViewRange::minSamplesPerPixel);
    EXPECT_FALSE (view->viewRange().fitAll);
    EXPECT_TRUE (view->getScrollBar().isVisible());
    for (int i = 0; i < 80; ++i)
        wheel (*view, -0.5f);
    // Zooming back out stops at the fit scale of 100 frames per pixel, fits again and hides the
    // scroll bar.
    EXPECT_DOUBLE_EQ (view->viewRange().samplesPerPixel, framesPerPixel);
    EXPECT_TRUE (view->viewRange().fitAll);
    EXPECT_FALSE (view->getScrollBar().isVisible());
}

TEST_F (Waveform, TheEditMenuFollowsTheTakeAndTheMode)
{
    loadTake ([] (TakeEdits& e) { e.fadeIn = 4800; });
    // Flattens a menu into comparable strings. Headers become "[text]", separators are skipped,
    // and items become "text|shortcut|on" or "off", with "|ticked" added when ticked.
    const auto texts = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray all;
        juce::PopupMenu::MenuItemIterator it (menu);
        while (it.next())
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                all.add ("[" + item.text + "]");
            else if (! item.isSeparator)
                all.add (item.text + "|" + item.shortcutKeyDescription + "|" + (item.isEnabled ? "on" : "off")
                         + (item.isTicked ? "|ticked" : ""));
        }
        return all;
    };

    // Simple mode, no selection, the take at 0 dB with a fade-in.
    const auto menu = view->buildContextMenu (Target::wave);
    EXPECT_EQ (texts (menu), juce::StringArray ({
                                 "Cut the selection|Del|off",
                                 "Keep only the selection|K|off",
                                 "Turn the selection up 1 dB|Up|off",
                                 "Turn the selection down 1 dB|Down|off",
                                 "The selection back to 0 dB||off",
                                 "Select all|Ctrl+A|on",
                                 "Normalize to -1 dBFS|N|on",
                                 "Volume back to 0 dB||off",
                                 "Remove the fades||on",
                                 "Remove every volume change in selections||off",
                                 "Undo|Ctrl+Z|off",
                                 "Redo|Ctrl+Y|off",
                                 "Add an album divider here||on",
                                 "Zoom to fit|F|on",
                             }));

    // A right-click inside the fade-in (not on its handle) gives the fade menu; its choices are one undo step each.
    view->mouseMove (mouseEvent (*view, at (2400.0, waveTop + 120.0f), at (2400.0, waveTop + 120.0f), {}));
    const auto fade = view->buildContextMenu (Target::wave);
    EXPECT_EQ (texts (fade), juce::StringArray ({ "[Fade in]", "Linear||on", "S-Curve||on|ticked",
                                                  "Log (equal power)||on", "Exponential||on", "No fade in||on" }));
    // Runs the Exponential item's action directly instead of showing the menu.
    juce::PopupMenu::MenuItemIterator it (fade);
    while (it.next())
        if (it.getItem().text == "Exponential")
            it.getItem().action();
    EXPECT_EQ (edits().fadeInShape, fadeExponential);
    // Loading counted no undo step, so one step is exactly the fade-shape change.
    EXPECT_EQ (undoDepth(), 1u);

    // With a selection in the multitrack deck: REVERSE is there and the selection's items are on.
    loadTake ({}, Session::Mode::advanced);
    session->edits().select ({ DeckPosition (1000), DeckPosition (2000) });
    view->mouseMove (mouseEvent (*view, at (30000.0, waveTop + 120.0f), at (30000.0, waveTop + 120.0f), {}));
    const auto advanced = texts (view->buildContextMenu (Target::wave));
    EXPECT_TRUE (advanced.contains ("Reverse the selection|V|on"));
    EXPECT_TRUE (advanced.contains ("Cut the selection|Del|on"));
    EXPECT_TRUE (advanced.contains ("The selection back to 0 dB||off"));

    // Nothing to edit: no menu at all.
    session->replaceTape (TapeState(), {}, Session::Mode::simple);
    // With no take there is nothing to offer, so the menu is empty.
    EXPECT_EQ (view->buildContextMenu (Target::wave).getNumItems(), 0);
}

TEST_F (Waveform, TooltipsNameWhatIsUnderTheMouse)
{
    // 120,000 / 48 = 2,500 frames, which is 0.052 s at 48 kHz and shows as 0.05 s.
    loadTake ([] (TakeEdits& e) { e.fadeIn = 120000 / 48; });
    // The divider is at 60,000 frames, 1.25 s, which shows to a tenth as 00:01.2. Its number is 2.
    session->album().addDivider (DeckPosition (60000));
    const auto hover = [this] (juce::Point<float> p)
    {
        view->mouseMove (mouseEvent (*view, p, p, {}));
        return view->tooltipText();
    };
    EXPECT_EQ (hover (handle (Target::volume)), "Volume 0.0 dB");
    EXPECT_EQ (hover (handle (Target::fadeIn)), "Fade in 0.05 s  (S-Curve)");
    EXPECT_EQ (hover (at (60000.0, waveTop + 5.0f) + juce::Point<float> (10.0f, 0.0f)),
               "Track 2 starts at 00:01.2  (drag; right-click to remove)");
    // Plain wave under the mouse has no tooltip.
    EXPECT_EQ (hover (at (40000.0, waveTop + 120.0f)), "");

    // Trimmed away behind the divider: it starts nothing now.
    TakeEdits e = edits();
    // Trims the take's end to 50,000 frames, before the divider at 60,000.
    e.trimOut = 50000;
    session->edits().apply (e);
    EXPECT_EQ (hover (at (60000.0, waveTop + 5.0f) + juce::Point<float> (10.0f, 0.0f)),
               "This divider is outside the take: it starts no track  (right-click to remove)");
}

TEST_F (Waveform, DraggingTheSelectionOutWritesOneFileOncePerPress)
{
    loadTake();
    session->edits().select ({ DeckPosition (20000), DeckPosition (60000) });
    const float y = waveTop + 120.0f;
    const auto from = at (40000.0, y);
    // A press inside the selection that moves 5, 9 and 30 px must write one file for the whole
    // press.
    drag (*view, from,
          { from + juce::Point<float> (5.0f, 0.0f), from + juce::Point<float> (9.0f, 0.0f),
            from + juce::Point<float> (30.0f, 0.0f) });
    ASSERT_EQ (draggedFiles.size(), 1u);
    EXPECT_TRUE (draggedFiles[0].existsAsFile());
    // The file goes to the drag folder, outside the fixture's temporary folder, so the test
    // deletes that folder itself.
    EXPECT_EQ (draggedFiles[0].getParentDirectory(), Folders::dragFolder());
    // Neither the selection nor the playhead moved.
    EXPECT_EQ (session->document().selection(), DeckRange (DeckPosition (20000), DeckPosition (60000)));
    Folders::dragFolder().deleteRecursively();
}

TEST_F (Waveform, DraggedFilesAreOfferedByEncodedUris)
{
    // The name holds a percent sign, a hash, spaces and non-ASCII letters, each of which the URI
    // must escape or carry.
    const auto file = folder.getChildFile (juce::String::fromUTF8 ("100% Pure #1 東京 mix.wav"));
    const auto uri = WaveformView::dragUri (file);
    EXPECT_TRUE (uri.startsWith ("file:///"));
    const auto path = uri.fromFirstOccurrenceOf ("file://", false, false);
    EXPECT_FALSE (path.containsAnyOf (" #"));
    EXPECT_TRUE (path.contains ("%25") && path.contains ("%23") && path.contains ("%20"));
    // Unescaping the path part gives back the full path of the file.
    EXPECT_EQ (juce::URL::removeEscapeChars (path), file.getFullPathName());
}

TEST_F (Waveform, AGestureEndsWhenTheTakeChangesUnderIt)
{
    loadTake();
    const auto from = handle (Target::volume);
    view->mouseDown (mouseEvent (*view, from, from, pressed()));
    // Twenty pixels down at 0.2 dB per pixel gives -4 dB.
    view->mouseDrag (mouseEvent (*view, from + juce::Point<float> (0.0f, 20.0f), from, pressed()));
    EXPECT_NEAR (edits().gain, -4.0f, 1e-4f);

    // A load finished meanwhile: another take is on the deck.
    auto other = test::tapeWithTake (test::makeSineTake (takeFrames, 48000.0, 1), 1, 0, "Loaded");
    // A different take replaces the one being dragged while the mouse is still down.
    session->replaceTape (other, {}, Session::Mode::simple);
    // The rest of the gesture must touch neither the new take's gain nor the undo history.
    view->mouseDrag (mouseEvent (*view, from + juce::Point<float> (0.0f, 60.0f), from, pressed()));
    view->mouseUp (mouseEvent (*view, from + juce::Point<float> (0.0f, 60.0f), from, {}));
    EXPECT_EQ (edits().gain, 0.0f);
    EXPECT_EQ (undoDepth(), 0u);
}

TEST_F (Waveform, ThePictureShowsTheWaveTheTrimsAndThePlayhead)
{
    loadTake ([] (TakeEdits& e) { e.trimIn = 20000; });
    // The playhead's x is 500.5, in the middle of a pixel column.
    session->setPlayhead (DeckPosition ((int64_t) ((500.5 - (double) waveLeft) * framesPerPixel)));
    view->refresh();
    const auto& skin = SkinList::shared().current();
    // When the variable is set, a 2× picture is written out for inspection.
    if (std::getenv ("LORIKEET_KEEP_TEST_FILES") != nullptr)
    {
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File ("/tmp/waveform-view.png"));
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (view->createComponentSnapshot (view->getLocalBounds(), true, 2.0f), out);
    }
    const float centre = waveTop + waveHeight / 2.0f;
    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        EXPECT_EQ (pixel (*view, { 300.0f, 9.0f }, scale), juce::Colour (0xFF0D0B09)); // the ruler, between ticks
        EXPECT_EQ (pixel (*view, at (60000.0, centre), scale), skin[Skin::wave]);
        // 10,000 frames lies before the trim-in at 20,000, so it is drawn in the dimmed wave
        // colour.
        EXPECT_EQ (pixel (*view, at (10000.0, centre), scale), skin[Skin::waveDim]); // trimmed away
        // The playhead column is red at both scales.
        EXPECT_EQ (pixel (*view, { 500.5f, centre - 60.0f }, scale), skin[Skin::red]);
    }
}

TEST_F (Waveform, PlayingRepaintsOnlyTwoStripsAboutThePlayhead)
{
    loadTake();
    session->setPlayhead (DeckPosition (20000));
    std::vector<juce::Rectangle<int>> repainted;
    // Records each area the view asks to repaint.
    view->onRepaintArea = [&repainted] (juce::Rectangle<int> r) { repainted.push_back (r); };
    view->refresh();
    // The first refresh after the hook is set is discarded, so only the move from 20,000 to 40,000
    // frames is counted.
    repainted.clear();
    session->setPlayhead (DeckPosition (40000));
    view->refresh();
    // The move repaints one strip each around two places, 17 px wide and the full height. The
    // second is centred at the new x of 6 + 400 = 406.
    ASSERT_EQ (repainted.size(), 2u);
    for (const auto& r : repainted)
    {
        EXPECT_EQ (r.getWidth(), 17);
        EXPECT_EQ (r.getHeight(), viewHeight);
    }
    EXPECT_NEAR (repainted[1].getCentreX(), at (40000.0, 0.0f).x, 1.0);
}

TEST_F (Waveform, DividersMoveByTheirFlagsAndStayInsideTheTake)
{
    loadTake();
    session->album().addDivider (DeckPosition (50000));
    // The flag is grabbed 12 px right of the divider's line, near the top of the wave area.
    const auto flag = at (50000.0, waveTop + 6.0f) + juce::Point<float> (12.0f, 0.0f);
    ASSERT_EQ (view->targetAt (flag), Target::divider);
    drag (*view, flag, { flag + juce::Point<float> (100.0f, 0.0f) });
    // The divider moves to the frame under the mouse, not by the drag distance. The mouse ends at
    // 6 + 500 + 12 + 100 = 618, which is (618 - 6) × 100 = 61,200 frames.
    EXPECT_EQ (session->album().dividers().at (0).frames, 50000 + 11200); // to the position under the mouse
    // Dragging far right clamps the divider to the take's last frame.
    drag (*view, flag + juce::Point<float> (100.0f, 0.0f), { { 5000.0f, flag.y } });
    EXPECT_EQ (session->album().dividers().at (0).frames, takeFrames - 1);
}

// Two tracks in advanced mode. A lane view shows track 1 on a view range of its own, at 100 frames
// per pixel and not fitting.
class Lane : public Waveform
{
protected:
    void SetUp() override
    {
        Waveform::SetUp();
        lanes.samplesPerPixel = framesPerPixel;
        lanes.fitAll = false;
        TapeState tape;
        for (int i = 0; i < 2; ++i)
        {
            tape.addTrack();
            // Stereo sine takes of the same length, named Bass and Voice.
            tape.putTake (i, test::makeSineTake (takeFrames, 48000.0, 2), i == 0 ? "Bass" : "Voice", 0);
        }
        session->replaceTape (tape, {}, Session::Mode::advanced);
        lane = std::make_unique<WaveformView> (*session, 1, lanes);
        lane->setSize (1108, 120);
        // Drag-outs from the lane are discarded.
        lane->startFileDrag = [] (const juce::File&) {};
    }
    void TearDown() override
    {
        // The lane is destroyed before the base fixture destroys the session it was built on.
        lane = nullptr;
        Waveform::TearDown();
    }

    ViewRange lanes;
    std::unique_ptr<WaveformView> lane;
};

TEST_F (Lane, AClickSelectsItsTrackAndItsNameTabSlidesTheTake)
{
    ASSERT_EQ (session->document().selectedTrack(), 0);
    const juce::Point<float> tab { 20.0f, 8.0f };
    // Until its track is selected, the lane's name tab is plain wave.
    EXPECT_EQ (lane->targetAt (tab), Target::wave); // not the selected track: nothing to grab yet
    lane->mouseDown (mouseEvent (*lane, tab, tab, pressed()));
    lane->mouseUp (mouseEvent (*lane, tab, tab, {}));
    EXPECT_EQ (session->document().selectedTrack(), 1);
    EXPECT_EQ (lane->targetAt (tab), Target::slideTake);
    // The fade handles sit below the name tab, at 2 + 7 + 14 = 23 px.
    EXPECT_EQ (lane->handleCentre (Target::fadeIn)->y, 2.0f + 7.0f + 14.0f); // below the name tab

    const auto depth = undoDepth();
    // Fifty pixels right is 50 × 100 = 5,000 frames of offset for track 1 only. The 3 px vertical
    // wobble is ignored, and the slide is one undo step.
    drag (*lane, tab, { tab + juce::Point<float> (30.0f, 0.0f), tab + juce::Point<float> (50.0f, 3.0f) });
    EXPECT_EQ (session->document().tape()->tracks[1].offset, 50 * 100);
    EXPECT_EQ (session->document().tape()->tracks[0].offset, 0);
    EXPECT_EQ (undoDepth(), depth + 1);
    // Never before the tape's start.
    const juce::Point<float> moved { 60.0f, 8.0f };
    ASSERT_EQ (lane->targetAt (moved), Target::slideTake);
    // Dragging far left clamps the offset to 0.
    drag (*lane, moved, { { -500.0f, 8.0f } });
    EXPECT_EQ (session->document().tape()->tracks[1].offset, 0);
}

} // namespace lorikeet::ui
