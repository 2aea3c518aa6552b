// The developer tools that render a picture and exit: snapshot and icon.
#include "app/LorikeetApplication.h"

#include "app/PlaybackCheck.h"

namespace lorikeet
{

namespace
{
[[nodiscard]] bool writePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return false;
    if (! file.getParentDirectory().createDirectory())
        return false;
    juce::TemporaryFile temp (file);
    {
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
} // namespace

bool writeSnapshot (const juce::File& file, float scale, const juce::String& stateName, int skinNumber)
{
    juce::ignoreUnused (skinNumber);
    auto settingsFile =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Lorikeet snapshot.settings");
    settingsFile.deleteFile();

    Session session (false, settingsFile);
    const bool advanced = stateName.startsWith ("advanced");
    session.setMode (advanced ? Session::Mode::advanced : Session::Mode::simple);

    auto demo = makePlaybackCheckTape (advanced);
    demo.tracks[0].takeName = "Demo take";
    session.replaceTape (demo, "Demo tape", session.getMode());
    session.setStatus ("Press REC to record what your PC is playing.");

    ui::Desk desk (session, false);
    const auto image = desk.createComponentSnapshot (desk.getLocalBounds(), true, scale);
    return writePng (image, file);
}

bool writeAppIcon (const juce::File& file, int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const float s = (float) size;

    juce::Rectangle<float> card (s * 0.04f, s * 0.04f, s * 0.92f, s * 0.92f);
    g.setColour (ui::TapeLookAndFeel::windowColour());
    g.fillRoundedRectangle (card, s * 0.16f);

    // A cassette: shell, label and two reels.
    auto shell = card.reduced (s * 0.12f, s * 0.22f).translated (0.0f, -s * 0.06f);
    g.setColour (ui::TapeLookAndFeel::textColour());
    g.fillRoundedRectangle (shell, s * 0.04f);
    g.setColour (ui::TapeLookAndFeel::windowColour());
    const float reel = shell.getHeight() * 0.36f;
    g.fillEllipse (shell.getX() + shell.getWidth() * 0.28f - reel / 2, shell.getCentreY() - reel / 2, reel, reel);
    g.fillEllipse (shell.getX() + shell.getWidth() * 0.72f - reel / 2, shell.getCentreY() - reel / 2, reel, reel);

    g.setColour (ui::TapeLookAndFeel::textColour());
    g.setFont (juce::Font (s * 0.13f, juce::Font::bold));
    g.drawText ("Lorikeet", card.removeFromBottom (s * 0.26f), juce::Justification::centred);
    return writePng (image, file);
}

} // namespace lorikeet
