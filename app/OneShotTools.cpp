// The developer tools that render a picture or write a file and exit:
// snapshot, icon and skin file.
#include "app/LorikeetApplication.h"

#include "app/PlaybackCheck.h"
#include "ui/Desk.h"
#include "ui/look/Fonts.h"
#include "ui/look/Skin.h"
#include "ui/panels/CleanUpPanel.h"
#include "ui/panels/FxPanel.h"
#include "ui/panels/SongNamesPanel.h"
#include "ui/panels/TimerPanel.h"

namespace lorikeet
{

namespace
{
// Returns false on an invalid image, or when the folder cannot be made or the stream cannot be
// opened, encoded or flushed. The PNG goes into a temporary file, and the target is replaced only
// after all of it is written.
[[nodiscard]] bool writePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return false;
    if (! file.getParentDirectory().createDirectory())
        return false;
    juce::TemporaryFile temp (file);
    {
        // The stream is scoped so that it is closed before the temporary file replaces the target.
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, out))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

// Clamps the number into the built-in list: with four skins, 9 gives the last one and -1 the
// first. It needs at least one built-in skin.
const ui::Skin& builtInSkin (int number)
{
    const auto& skins = ui::Skin::builtIn();
    return skins[(size_t) juce::jlimit (0, (int) skins.size() - 1, number)];
}
} // namespace

// The && means nothing is written when the folder cannot be made.
bool writeSkinFile (const juce::File& file, int skinNumber)
{
    return file.getParentDirectory().createDirectory() && ui::SkinFile::write (builtInSkin (skinNumber), file);
}

// Builds a throwaway session and a demo tape, then renders either one panel alone or the whole
// desk. For "fx" it also paints the effects call-out over the desk.
bool writeSnapshot (const juce::File& file, float scale, const juce::String& stateName, int skinNumber)
{
    auto settingsFile =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Lorikeet snapshot.settings");
    // The settings file is deleted so that settings from an earlier snapshot run do not change
    // this picture.
    settingsFile.deleteFile();

    Session session (false, settingsFile);
    session.getSettings().setString (Settings::Keys::skinName, builtInSkin (skinNumber).name);
    // Any state name that begins with "advanced" picks advanced mode and the three-track demo.
    const bool advanced = stateName.startsWith ("advanced");
    session.setMode (advanced ? Session::Mode::advanced : Session::Mode::simple);

    // The demo tape: the check's beat at full level, with the edits a user makes.
    auto demo = makePlaybackCheckTape (advanced);
    auto& track = demo.tracks[0];
    track.takeName = "Demo take";
    const double rate = track.take->sampleRate;
    // Converts seconds to frames at the take's rate: at 48000 Hz, at (1.5) gives 72000.
    const auto at = [rate] (double seconds) { return (int64_t) (seconds * rate); };
    track.edits.gain = 0.0f;
    track.edits.fadeIn = at (1.5);
    track.edits.fadeOut = at (5.0);
    track.edits.addGain (at (20.0), at (28.0), 3.0f);
    demo.master = {};
    if (advanced)
    {
        // Three tracks as a user builds them: the beat, a part played along later, and one still empty.
        track.name = "Beat";
        while (demo.tracks.size() < 3)
            demo.addTrack();
        const auto take = demo.tracks[0].take; // adding tracks moves them: no references across
        // The same take goes on track 1 under another name, with a frame value of at (6.0) passed
        // as the last argument.
        demo.putTake (1, take, "Chords take", at (6.0));
        auto& chords = demo.tracks[1];
        chords.name = "Chords";
        chords.edits.trimIn = at (10.0);
        chords.edits.gain = -4.0f;
        chords.mix.pan = -0.35f;
        chords.mix.eq.high = 2.5f;
        chords.mix.comp.threshold = -18.0f;
        demo.tracks[2].name = "Voice";
        demo.master.tape = 0.35f;
    }
    session.replaceTape (demo, "Demo tape", session.getMode());
    // The selection covers the same 20 to 28 s span as the gain edit, and the playhead sits in its
    // middle at 24 s.
    session.editableDocument().setSelection ({ DeckPosition (at (20.0)), DeckPosition (at (28.0)) });
    session.setPlayhead (DeckPosition (at (24.0)));
    // Two dividers at 24 s and 49 s split the tape into three songs, numbered 0 to 2 for their
    // tags.
    if (stateName == "album" || stateName == "songs")
    {
        session.editableDocument().setSelection ({});
        const char* titles[] = { "Morning", "Harbour Lights", "Paper Boats" };
        for (double seconds : { 24.0, 49.0 })
            session.album().addDivider (DeckPosition (at (seconds)));
        for (int i = 0; i < 3; ++i)
        {
            SongTags tags;
            tags.title = titles[i];
            tags.artist = "The Lorikeets";
            session.album().setSongTags (i, tags);
        }
        session.setStatus ("3 tracks found. Drag a divider to move it, right-click one to remove it.");
    }
    else
        session.setStatus ("Press REC to record what your computer is playing.");

    // These states return from inside this branch, so neither the fx setup nor the full-desk
    // render runs for them.
    if (stateName == "cleanup" || stateName == "songs" || stateName == "timer")
    {
        // These render their panel alone, at its own size.
        std::unique_ptr<juce::Component> panel;
        if (stateName == "cleanup")
        {
            session.getSettings().setInt (Settings::Keys::cleanClicks, 2);
            session.getSettings().setInt (Settings::Keys::cleanHiss, 2);
            panel = std::make_unique<ui::CleanUpPanel> (session);
        }
        else if (stateName == "timer")
            panel = std::make_unique<ui::TimerPanel> (session);
        else
            panel = std::make_unique<ui::SongNamesPanel> (session);
        ui::Desk desk (session, false); // the skin and the framework's colours, as in the program
        // The image is the panel's bounds times scale: a 400-wide panel at scale 2 gives an
        // 800-pixel-wide PNG.
        return writePng (panel->createComponentSnapshot (panel->getLocalBounds(), true, scale), file);
    }

    // The selection is cleared and the preset applied before the desk is built, so the desk is
    // drawn with them.
    if (stateName == "fx")
    {
        session.editableDocument().setSelection ({});
        session.tracks().applyBuiltInPreset ("CLASSIC");
        session.setStatus ("Slowed + reverb: CLASSIC. Heard at once - SAVE writes it this way.");
    }

    ui::Desk desk (session, false);
    desk.face().tick(); // the face as its first tick leaves it
    // The snapshot is drawn at scale, so its pixels are desk coordinates multiplied by scale.
    auto image = desk.createComponentSnapshot (desk.getLocalBounds(), true, scale);
    if (stateName == "fx")
    {
        // The panel as its call-out box shows it, over the face above the SLOW + VERB key.
        ui::FxPanel panel (session, 0);
        panel.setSize (ui::FxPanel::panelWidth, ui::FxPanel::panelHeight);
        const auto& key = desk.simpleDeck().smallKey (ui::DeckBase::slowVerbKey);
        const int w = ui::FxPanel::panelWidth, h = ui::FxPanel::panelHeight;
        // The box is centred over the key and sits 14 px above it, with its x kept at least 20 px
        // from each desk edge. With a 1200-wide desk, a 400-wide panel and the key centred at
        // 1150, x is 950, clamped down to 780.
        const juce::Rectangle<int> box (
            juce::jlimit (20, desk.getWidth() - 20 - w, key.getBounds().getCentreX() - w / 2), key.getY() - 14 - h, w,
            h);
        juce::Graphics g (image);
        // The transform maps the desk coordinates of box and key onto the scaled image.
        g.addTransform (juce::AffineTransform::scale (scale));
        const auto frame = box.toFloat().expanded (6.0f);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        // The shadow is the frame moved 3 px down in half-transparent black, drawn before the
        // frame itself.
        g.fillRoundedRectangle (frame.translated (0.0f, 3.0f), 10.0f);
        g.setColour (juce::Colour (0xFF2A2622));
        g.fillRoundedRectangle (frame, 10.0f);
        juce::Path arrow;
        // The triangle runs from the frame's bottom edge to 2 px above the key, pointing at it.
        arrow.addTriangle ((float) key.getBounds().getCentreX() - 10.0f, frame.getBottom(),
                           (float) key.getBounds().getCentreX() + 10.0f, frame.getBottom(),
                           (float) key.getBounds().getCentreX(), (float) key.getY() - 2.0f);
        g.fillPath (arrow);
        // The origin moves so that the panel, which paints from its own top left, lands inside the
        // box.
        g.setOrigin (box.getPosition());
        panel.paintEntireComponent (g, true);
    }
    return writePng (image, file);
}

// All geometry is a fraction of size, so every size keeps the same proportions; at 128 the card
// starts at 5.12 and is 117.76 wide.
juce::Image drawAppIcon (int size, int skinNumber)
{
    using ui::Skin;
    const auto& skin = builtInSkin (skinNumber);
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        const float s = (float) size;

        // A rounded card with the face's gradient and edge.
        const juce::Rectangle<float> card (s * 0.04f, s * 0.04f, s * 0.92f, s * 0.92f);
        g.setGradientFill (juce::ColourGradient::vertical (skin[Skin::faceLight], card.getY(), skin[Skin::faceDark],
                                                           card.getBottom()));
        g.fillRoundedRectangle (card, s * 0.16f);
        g.setColour (skin[Skin::faceEdge]);
        g.drawRoundedRectangle (card, s * 0.16f, std::max (1.0f, s * 0.012f));

        // A cassette: the shell, its label with the three stripes, the window
        // and two reels.
        const auto shell = juce::Rectangle<float> (card.getX() + s * 0.1f, card.getY() + s * 0.12f,
                                                   card.getWidth() - s * 0.2f, (card.getWidth() - s * 0.2f) / 1.58f);
        g.setColour (skin[Skin::band]);
        g.fillRoundedRectangle (shell, s * 0.04f);
        auto label = shell.reduced (shell.getWidth() * 0.07f, shell.getHeight() * 0.1f);
        label.removeFromBottom (label.getHeight() * 0.22f);
        g.setColour (skin[Skin::cream]);
        g.fillRoundedRectangle (label, s * 0.02f);
        for (int i = 0; i < 3; ++i)
        {
            // The three stripe colours are read by index from stripe1 upwards, so they must sit
            // next to each other in the skin's colours.
            g.setColour (skin.colours[(size_t) (Skin::stripe1 + i)]);
            g.fillRect (label.getX(), label.getY() + label.getHeight() * (0.1f + 0.08f * (float) i), label.getWidth(),
                        label.getHeight() * 0.06f);
        }
        const auto window = label.withTrimmedTop (label.getHeight() * 0.42f)
                                .reduced (label.getWidth() * 0.16f, label.getHeight() * 0.08f);
        g.setColour (skin[Skin::screen]);
        g.fillRoundedRectangle (window, window.getHeight() * 0.4f);
        const float reel = window.getHeight() * 0.8f;
        // The two reels sit at 22% and 78% of the window's width, each 80% of the window's height
        // across.
        for (const float x : { 0.22f, 0.78f })
        {
            const auto centre = juce::Point<float> (window.getX() + window.getWidth() * x, window.getCentreY());
            g.setColour (skin[Skin::cream]);
            g.fillEllipse (juce::Rectangle<float> (reel, reel).withCentre (centre));
            g.setColour (skin[Skin::band]);
            g.fillEllipse (juce::Rectangle<float> (reel * 0.45f, reel * 0.45f).withCentre (centre));
        }

        // The name, in the badge's colours.
        const auto nameArea = card.withTop (shell.getBottom()).reduced (s * 0.06f, s * 0.03f);
        // The font is the smaller of 70% of the name area's height and 0.16 of the size, so it
        // never outgrows a tall name area.
        g.setFont (ui::Fonts::heavy (std::min (nameArea.getHeight() * 0.7f, s * 0.16f)));
        g.setColour (skin[Skin::badgeShadow]);
        // The shadow is drawn at least 1 px lower first, then the badge colour over it.
        g.drawFittedText ("Lorikeet", nameArea.translated (0.0f, std::max (1.0f, s * 0.006f)).toNearestInt(),
                          juce::Justification::centred, 1);
        g.setColour (skin[Skin::badge]);
        g.drawFittedText ("Lorikeet", nameArea.toNearestInt(), juce::Justification::centred, 1);
    }
    return image;
}

bool writeAppIcon (const juce::File& file, int size, int skinNumber)
{
    return writePng (drawAppIcon (size, skinNumber), file);
}

} // namespace lorikeet
