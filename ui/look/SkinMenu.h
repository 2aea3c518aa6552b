#pragma once

#include <functional>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** What the COLORS menu's items do beyond choosing in the skin list. */
struct SkinMenuActions
{
    /** A skin was chosen (it is current now): store its name, repaint. */
    std::function<void (const Skin&)> chosen;
    /** "Save these colors as a file to change...". */
    std::function<void()> saveCopy;
    /** "Open the colors folder". */
    std::function<void()> openFolder;
};

/** The COLORS menu, after reading the skin folders again: every skin (the
    current one ticked), the user's files under their own header, then saving
    a copy and opening the colours folder. Each item carries its action. */
juce::PopupMenu makeSkinMenu (SkinList& skins, const SkinMenuActions& actions);

/** Shows the COLORS menu at `target` (the COLORS key). */
void showSkinMenu (SkinList& skins, const SkinMenuActions& actions, juce::Component* target);

} // namespace lorikeet::ui
