#pragma once

#include <string>
#include <vector>

// What AppKit adds to an application's Edit menu by itself (Start Dictation, Emoji & Symbols,
// AutoFill, Writing Tools), told apart from the menu's own items by action. Plain C++: the macOS
// build reads the native menu into these entries and removes the positions found here.
namespace EditMenuFilter {

struct Entry
{
    std::string title;
    std::string action; // the selector's name, "" when none
    bool separator = false;
    bool hasSubmenu = false;
};

// The positions, ascending, of AppKit's own items and of the separators their removal leaves
// first, last or beside another separator. An item titled as one of `ownTitles` (not a separator
// and opening no submenu) stays whatever its action; an item of an action this rule does not
// know stays too.
std::vector<int> appKitAdditions(const std::vector<Entry> &items, const std::vector<std::string> &ownTitles);

} // namespace EditMenuFilter
