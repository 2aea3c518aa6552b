#pragma once

#include <array>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** The colours the deck writes and marks in, for one skin: each is the
    skin's colour for it, made readable (readableOn, at least minimumContrast)
    on everything it is drawn on. A skin may give a colour that vanishes on
    its own face (a dark scale on a dark meter, pale key names on a pale
    face); what is drawn keeps its hue and moves its lightness just enough.
    The skin's own colours, those a skin file holds, are not changed. */
class Inks
{
public:
    /** What is written, and where. */
    enum Use
    {
        // On the deck's face.
        faceText,      // engraved labels, the status line, the chosen mode
        faceTextSoft,  // the multitrack deck's help lines
        faceTextHint,  // the mode not chosen
        faceBadge,     // the name
        faceBadgeSoft, // the maker under it
        faceKeyName,   // the piano keys' and the knobs' names
        faceAlarm,     // REC's name and a status line that is an error
        faceFigure,    // the knobs' values
        knobScaleFace, // a knob's ticks on the face

        // On the VU meters' faces.
        vuScale,     // the marks, figures and "VU"
        vuScaleLine, // the scale's arc
        vuScaleRed,  // the marks and figures over 0 VU
        vuPeakText,  // "PEAK"
        vuNeedle,

        // On the counter's glass: what is lit.
        counterLit,

        // On keys.
        keySymbol,    // a piano key's symbol
        recKeySymbol, // REC's
        smallKeyText, // the small keys' and lamp switches' captions
        toggleKeyText,

        // On the panels and channel strips (the band's gradient).
        bandTitle,
        bandAccent, // values and the master's title
        bandText,
        bandTextSoft,
        bandTextHint,
        bandAlarm,
        knobScaleBand, // a knob's ticks on a strip or a panel

        // On the dark fields: menus, boxes, buttons, tooltips, the About panel.
        fieldText,
        fieldTextSoft,
        fieldTextHint,
        fieldAccent, // a menu's headings
        fieldFigure, // the timer's times
        fieldAlarm,
        highlightText, // a menu's chosen item, a button that is on

        // On the screen's dark panel: the multitrack deck's name plate.
        plateText,
        plateTextSoft,

        // On the waveform's screen and its ruler.
        screenText,  // a take's name tab, the song names at the dividers
        rulerFigure, // the ruler's times

        numUses
    };

    /** One use: the colour as drawn (its alpha included) and what is under it. */
    struct Ink
    {
        Use use = numUses;
        const char* name = "";
        juce::Colour colour;
        std::vector<juce::Colour> under;
    };

    explicit Inks (const Skin& skin);

    /** The inks of a skin, worked out once for each skin (by its colours and
        finish) and kept. Message thread only. */
    static const Inks& of (const Skin& skin);

    juce::Colour operator[] (Use use) const noexcept { return inks[(size_t) use].colour; }
    const std::array<Ink, numUses>& all() const noexcept { return inks; }

    // What the deck draws on, for a skin: the ends of each surface's gradient
    // and its shades (a key pressed or under the mouse, the glass's gloss).
    static std::vector<juce::Colour> face (const Skin& skin);
    static std::vector<juce::Colour> vuFace (const Skin& skin);
    static std::vector<juce::Colour> counterGlass (const Skin& skin);
    static std::vector<juce::Colour> pianoKeyFace (const Skin& skin);
    static std::vector<juce::Colour> recKeyFace (const Skin& skin);
    static std::vector<juce::Colour> smallKeyFace (const Skin& skin);
    static std::vector<juce::Colour> toggleKeyFace (const Skin& skin);
    static std::vector<juce::Colour> band (const Skin& skin);
    static std::vector<juce::Colour> fields();
    static std::vector<juce::Colour> highlight (const Skin& skin);
    static std::vector<juce::Colour> plate (const Skin& skin);
    static std::vector<juce::Colour> screen (const Skin& skin);
    static std::vector<juce::Colour> ruler (const Skin& skin);

    /** The ruler's ground, in every skin. */
    static constexpr juce::uint32 rulerGround = 0xFF0D0B09;
    /** A take's name tab, unselected and selected. */
    static constexpr juce::uint32 nameTab = 0xFF3A3328, nameTabSelected = 0xFF5B4F3D;

    /** Errors and REC's name: a warm red, in every skin. */
    static constexpr juce::uint32 alarm = 0xFFFF6B5E;
    /** REC's symbol on its red key. */
    static constexpr juce::uint32 recSymbol = 0xFFFFF4F2;

private:
    std::array<Ink, numUses> inks;
};

} // namespace lorikeet::ui
