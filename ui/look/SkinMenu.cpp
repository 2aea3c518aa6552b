/*
 * Builds the COLORS popup menu from the skin list and shows it at a component. Each skin item
 * carries a lambda that selects the skin by its index in the list, then passes the now-current
 * skin to the caller's chosen callback. The two action items call the save and open-folder
 * callbacks only when those are set.
 */
#include "ui/look/SkinMenu.h"

namespace lorikeet::ui
{

juce::PopupMenu makeSkinMenu (SkinList& skins, const SkinMenuActions& actions)
{
    // Reloads first, so files added or removed since the last opening are listed, and the ticked
    // index below matches the reloaded list.
    skins.reload();
    juce::PopupMenu menu;
    menu.addSectionHeader ("Colors");
    const auto& list = skins.skins();
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& skin = list[i];
        // The header goes above the first file skin only: that skin either opens the list or
        // follows a built-in one. With ten built-ins and two file skins, only index 10 gets the
        // separator and header.
        if (! skin.isBuiltIn && (i == 0 || list[i - 1].isBuiltIn))
        {
            menu.addSeparator();
            menu.addSectionHeader ("Your color files");
        }
        juce::PopupMenu::Item item (skin.blurb.isNotEmpty() ? skin.name + "  -  " + skin.blurb : skin.name);
        item.setTicked ((int) i == skins.getCurrentIndex());
        // The index is captured by value, so it names a position in the list as built here. The
        // list is captured by reference, so it must outlive the menu.
        item.setAction (
            [&skins, actions, index = (int) i]
            {
                skins.select (index);
                if (actions.chosen)
                    actions.chosen (skins.current());
            });
        menu.addItem (std::move (item));
    }
    menu.addSeparator();
    menu.addItem ("Save these colors as a file to change...",
                  [actions]
                  {
                      if (actions.saveCopy)
                          actions.saveCopy();
                  });
    menu.addItem ("Open the colors folder",
                  [actions]
                  {
                      if (actions.openFolder)
                          actions.openFolder();
                  });
    menu.addItem (juce::PopupMenu::Item ("A color file is a small text file (" + juce::String (SkinFile::extension)
                                         + "), with an optional .png picture over the face")
                      .setEnabled (false));
    return menu;
}

void showSkinMenu (SkinList& skins, const SkinMenuActions& actions, juce::Component* target)
{
    makeSkinMenu (skins, actions).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target));
}

} // namespace lorikeet::ui
