/*
 * Works out, once per skin, the colour for each place the deck writes in, and the colours of the
 * surfaces under it. The static surface functions list each surface's gradient ends and its
 * shades. The constructor takes each use's skin colour, passes it with the matching surface list
 * through readableOn, and stores the result at the use's own index. Inks::of caches the finished
 * table per skin key in a map that lives to the end of the program, so references it returns stay
 * valid.
 */
#include "ui/look/Inks.h"

#include <map>

#include "ui/TapeLookAndFeel.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/ColourMath.h"

namespace lorikeet::ui
{

std::vector<juce::Colour> Inks::face (const Skin& skin)
{
    std::vector<juce::Colour> under { skin[Skin::faceLight], skin[Skin::faceDark] };
    // Only the glass finish adds a third shade: a white gloss at 16% laid over the light end, so
    // text must also read where that shine lies.
    if (skin.finish == Finish::glass)
        under.push_back (over (juce::Colours::white.withAlpha (0.16f), skin[Skin::faceLight]));
    return under;
}

std::vector<juce::Colour> Inks::vuFace (const Skin& skin)
{
    return { skin[Skin::vuFaceLight], skin[Skin::vuFaceDark] };
}

std::vector<juce::Colour> Inks::counterGlass (const Skin& skin)
{
    return { skin[Skin::vfdGlass], over (juce::Colours::white.withAlpha (0.07f), skin[Skin::vfdGlass]) };
}

std::vector<juce::Colour> Inks::pianoKeyFace (const Skin& skin)
{
    // The resting key plus one darker and one brighter shade, so the symbol is checked against
    // each state the key can be drawn in.
    const auto up = skin[Skin::keyFace];
    return { up, darkened (up, 0.12f), brightened (up, 0.1f) };
}

std::vector<juce::Colour> Inks::recKeyFace (const Skin& skin)
{
    // REC's key is taken 30% darker than the skin's recKey before its shades are made, so its
    // symbol is judged on that darker ground.
    const auto up = darkened (skin[Skin::recKey], 0.3f);
    return { up, darkened (up, 0.12f), brightened (up, 0.1f) };
}

std::vector<juce::Colour> Inks::smallKeyFace (const Skin& skin)
{
    // Both gradient ends, each also in a darker and a brighter shade: six colours in all.
    const auto light = skin[Skin::smallKeyLight], dark = skin[Skin::smallKeyDark];
    return {
        light, dark, darkened (light, 0.12f), darkened (dark, 0.12f), brightened (light, 0.1f), brightened (dark, 0.1f)
    };
}

std::vector<juce::Colour> Inks::toggleKeyFace (const Skin& skin)
{
    const auto light = brightened (skin[Skin::bandLight], 0.15f);
    return { light, skin[Skin::band], brightened (light, 0.15f) };
}

std::vector<juce::Colour> Inks::band (const Skin& skin)
{
    return { skin[Skin::bandLight], skin[Skin::band] };
}

// Takes no skin: these grounds are fixed TapeLookAndFeel constants, so field inks change from skin
// to skin only through the skin's text colours.
std::vector<juce::Colour> Inks::fields()
{
    // The menus, the tooltips and text fields, the buttons, the combo boxes
    // and the panels' entry fields.
    return { juce::Colour (TapeLookAndFeel::menuBackground), juce::Colour (TapeLookAndFeel::darkField),
             juce::Colour (TapeLookAndFeel::buttonFace), juce::Colour (TapeLookAndFeel::comboField),
             juce::Colour (TapeLookAndFeel::entryField) };
}

std::vector<juce::Colour> Inks::highlight (const Skin& skin)
{
    const auto wave = skin[Skin::wave];
    // The chosen item's ground is the wave colour at 85% blended over the menu background, and the
    // bare wave colour is listed too, so the ink is checked against both.
    return { over (wave.withAlpha (0.85f), juce::Colour (TapeLookAndFeel::menuBackground)), wave };
}

std::vector<juce::Colour> Inks::plate (const Skin& skin)
{
    // The plate's gradient and the darker band its name is on.
    const auto screen = skin[Skin::screen];
    // All four come from the skin's screen colour, so a skin that changes only its screen still
    // moves every plate ink.
    return { screen.brighter (0.15f), screen.darker (0.35f), screen.darker (0.2f), screen.darker (0.6f) };
}

std::vector<juce::Colour> Inks::screen (const Skin& skin)
{
    // The screen, the advanced deck's selected lane, the take's name tab.
    return { skin[Skin::screen], juce::Colour (0xFF1D1914), juce::Colour (nameTab), juce::Colour (nameTabSelected) };
}

std::vector<juce::Colour> Inks::ruler (const Skin& skin)
{
    // The fixed ground, plus the same ground under an 18% wash of the skin's wave colour.
    return { juce::Colour (rulerGround), over (skin[Skin::wave].withAlpha (0.18f), juce::Colour (rulerGround)) };
}

Inks::Inks (const Skin& skin)
{
    const auto put = [&] (Use use, const char* name, juce::Colour colour, std::vector<juce::Colour> under)
    {
        // readableOn must run before under is moved into the Ink; with the two lines swapped it
        // would be handed an emptied list.
        const auto readable = readableOn (colour, under);
        // Stored by the use's index, not in call order, so operator[] and all() find each ink at
        // its Use; each Use of the enum is put exactly once below.
        inks[(size_t) use] = { use, name, readable, std::move (under) };
    };
    // alpha multiplies the skin colour's own alpha: a skin colour at alpha 0.5 asked for at 0.8
    // comes out at 0.4.
    const auto slot = [&] (Skin::Slot s, float alpha = 1.0f) { return skin[s].withMultipliedAlpha (alpha); };

    put (faceText, "faceText", slot (Skin::engraving), face (skin));
    put (faceTextSoft, "faceTextSoft", slot (Skin::engraving, 0.8f), face (skin));
    put (faceTextHint, "faceTextHint", slot (Skin::engraving, 0.5f), face (skin));
    put (faceBadge, "faceBadge", slot (Skin::badge), face (skin));
    put (faceBadgeSoft, "faceBadgeSoft", slot (Skin::badge, 0.85f), face (skin));
    put (faceKeyName, "faceKeyName", slot (Skin::bandText), face (skin));
    // The alarm red is the same constant in every skin, yet it still passes through readableOn
    // against this skin's face.
    put (faceAlarm, "faceAlarm", juce::Colour (alarm), face (skin));
    put (faceFigure, "faceFigure", slot (Skin::wave), face (skin));
    put (knobScaleFace, "knobScaleFace", slot (Skin::bandText, 0.6f), face (skin));

    put (vuScale, "vuScale", slot (Skin::vuScale), vuFace (skin));
    put (vuScaleLine, "vuScaleLine", slot (Skin::vuScale, 0.85f), vuFace (skin));
    put (vuScaleRed, "vuScaleRed", darkened (skin[Skin::vuRed], 0.2f), vuFace (skin));
    put (vuPeakText, "vuPeakText", slot (Skin::vuScale, 0.8f), vuFace (skin));
    put (vuNeedle, "vuNeedle", slot (Skin::vuNeedle), vuFace (skin));

    put (counterLit, "counterLit", slot (Skin::vfd), counterGlass (skin));

    put (keySymbol, "keySymbol", slot (Skin::keySymbol), pianoKeyFace (skin));
    // recSymbol is fixed too, and is judged against recKeyFace's darkened key.
    put (recKeySymbol, "recKeySymbol", juce::Colour (recSymbol), recKeyFace (skin));
    put (smallKeyText, "smallKeyText", slot (Skin::smallKeyText), smallKeyFace (skin));
    put (toggleKeyText, "toggleKeyText", slot (Skin::bandText, 0.8f), toggleKeyFace (skin));

    put (bandTitle, "bandTitle", slot (Skin::cream), band (skin));
    put (bandAccent, "bandAccent", slot (Skin::wave), band (skin));
    put (bandText, "bandText", slot (Skin::bandText), band (skin));
    put (bandTextSoft, "bandTextSoft", slot (Skin::bandText, 0.85f), band (skin));
    put (bandTextHint, "bandTextHint", slot (Skin::bandText, 0.6f), band (skin));
    put (bandAlarm, "bandAlarm", juce::Colour (alarm), band (skin));
    put (knobScaleBand, "knobScaleBand", slot (Skin::bandText, 0.6f), band (skin));

    put (fieldText, "fieldText", slot (Skin::cream), fields());
    put (fieldTextSoft, "fieldTextSoft", slot (Skin::cream, 0.8f), fields());
    put (fieldTextHint, "fieldTextHint", slot (Skin::cream, 0.6f), fields());
    put (fieldAccent, "fieldAccent", slot (Skin::wave), fields());
    put (fieldFigure, "fieldFigure", slot (Skin::vfd), fields());
    put (fieldAlarm, "fieldAlarm", juce::Colour (alarm), fields());
    // Black on the highlight's wave-coloured ground; readableOn may still move its lightness like
    // any other ink.
    put (highlightText, "highlightText", juce::Colours::black, highlight (skin));

    put (plateText, "plateText", slot (Skin::cream), plate (skin));
    put (plateTextSoft, "plateTextSoft", slot (Skin::cream, 0.8f), plate (skin));

    put (screenText, "screenText", slot (Skin::cream), screen (skin));
    put (rulerFigure, "rulerFigure", slot (Skin::wave, 0.85f), ruler (skin));
}

const Inks& Inks::of (const Skin& skin)
{
    // Kept for every skin asked, so a reference stays good while another skin
    // is asked for; a skin's inks are a few kilobytes.
    static std::map<juce::uint64, std::unique_ptr<Inks>> kept;
    // operator[] inserts a null pointer for a key not seen before, and the next line fills it;
    // later calls with the same key return the stored inks without rebuilding them.
    auto& inks = kept[skinKey (skin)];
    if (inks == nullptr)
        inks = std::make_unique<Inks> (skin);
    return *inks;
}

} // namespace lorikeet::ui
