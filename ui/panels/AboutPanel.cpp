#include "ui/panels/AboutPanel.h"

#include "settings/Folders.h"
#include "ui/look/Fonts.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

AboutPanel::AboutPanel (std::function<void (const juce::File&, std::function<void (const juce::String&)>)> openFolder)
    : opener (std::move (openFolder))
{
    setSize (panelWidth, panelHeight);
    setTitle ("About Lorikeet");
    setDescription (versionLine() + ". " + keptInLine().trim() + " " + creditsText());
    openTakes.setTitle ("Open the takes folder");
    openTakes.setTooltip ("Shows the folder where Lorikeet keeps your last recordings");
    addAndMakeVisible (openTakes);
    openTakes.onClick = [this]
    {
        const auto folder = Folders::takesFolder();
        (void) folder.createDirectory();
        if (opener)
            opener (folder,
                    [safe = juce::Component::SafePointer<AboutPanel> (this)] (const juce::String& error)
                    {
                        if (safe != nullptr)
                            safe->setMessage (error);
                    });
    };
}

juce::String AboutPanel::versionLine()
{
    return "by Fernhollow  -  version " + juce::String (JUCE_STRINGIFY (LORIKEET_VERSION));
}

juce::String AboutPanel::keptInLine()
{
    return "\nRecordings are kept in " + Folders::takesFolder().getFullPathName();
}

juce::String AboutPanel::creditsText()
{
    return "Built with JUCE (Raw Material Software), LAME for MP3, FFmpeg for AAC and for reading M4A, WMA and "
           "Opus, libFLAC, Ogg Vorbis (Xiph.Org) and libebur128; the deck's faces are Liberation Sans, Lato, Comic "
           "Neue and DejaVu Sans Mono. LAME and FFmpeg are used under the GNU LGPL; the fonts under the SIL Open Font "
           "License and their own free licences (share/doc/lorikeet).";
}

void AboutPanel::setMessage (const juce::String& text)
{
    message = text;
    repaint();
}

void AboutPanel::resized()
{
    openTakes.setBounds (20, getHeight() - 50, 200, 28);
}

void AboutPanel::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    auto area = getLocalBounds().reduced (20, 16);
    g.setColour (skin[Skin::cream]);
    g.setFont (Fonts::heavy (30.0f));
    g.drawText ("Lorikeet", area.removeFromTop (36), juce::Justification::centredLeft, false);
    g.setFont (Fonts::interface (12.0f, true));
    g.setColour (skin[Skin::cream].withAlpha (0.8f));
    g.drawText (versionLine(), area.removeFromTop (18), juce::Justification::centredLeft, false);
    g.setFont (Fonts::interface (12.0f));
    g.drawFittedText ("Records what your computer plays, as a cassette deck would." + keptInLine(),
                      area.removeFromTop (52), juce::Justification::topLeft, 3);
    g.setColour (skin[Skin::cream].withAlpha (0.6f));
    g.setFont (Fonts::interface (10.5f));
    g.drawFittedText (creditsText(), area.removeFromTop (84), juce::Justification::topLeft, 6, 1.0f);
    if (message.isNotEmpty())
    {
        g.setColour (juce::Colour (0xFFFF6B5E));
        g.setFont (Fonts::interface (11.5f, true));
        g.drawFittedText (message,
                          getLocalBounds().withTrimmedTop (getHeight() - 50).withTrimmedLeft (230).reduced (4, 0),
                          juce::Justification::centredLeft, 2);
    }
}

} // namespace lorikeet::ui
