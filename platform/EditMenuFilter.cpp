#include "platform/EditMenuFilter.h"

#include <algorithm>

#include "platform/LogicOnly.h"

namespace EditMenuFilter {

namespace {

const std::vector<std::string> &appKitActions()
{
    static const std::vector<std::string> actions{
        "startDictation:",             // Start Dictation…
        "orderFrontCharacterPalette:", // Emoji & Symbols (NSApplication)
        "showWritingTools:",           // Writing Tools (NSResponder, macOS 15.2)
        // An item that opens a submenu: AutoFill (macOS 14) and Writing Tools (15.1) are such
        // items; the menu's own items open none.
        "submenuAction:",
    };
    return actions;
}

bool isAppKits(const Entry &item, const std::vector<std::string> &ownTitles)
{
    if (item.separator)
        return false;
    const bool ownTitle = std::find(ownTitles.begin(), ownTitles.end(), item.title) != ownTitles.end();
    if (ownTitle && !item.hasSubmenu)
        return false;
    const std::vector<std::string> &actions = appKitActions();
    return item.hasSubmenu || std::find(actions.begin(), actions.end(), item.action) != actions.end();
}

} // namespace

std::vector<int> appKitAdditions(const std::vector<Entry> &items, const std::vector<std::string> &ownTitles)
{
    const int count = int(items.size());
    std::vector<bool> removed(size_t(count), false);
    for (int i = 0; i < count; ++i)
        removed[size_t(i)] = isAppKits(items[size_t(i)], ownTitles);

    // AppKit puts a separator before what it adds; once that is gone, so is the separator.
    // One that still stands between two remaining items is left alone.
    bool previousWasSeparator = true; // nothing kept yet: a separator here would come first
    int lastSeparator = -1;
    for (int i = 0; i < count; ++i) {
        if (removed[size_t(i)])
            continue;
        if (!items[size_t(i)].separator) {
            previousWasSeparator = false;
            continue;
        }
        if (previousWasSeparator) {
            removed[size_t(i)] = true;
            continue;
        }
        previousWasSeparator = true;
        lastSeparator = i;
    }
    if (previousWasSeparator && lastSeparator >= 0)
        removed[size_t(lastSeparator)] = true;

    std::vector<int> positions;
    for (int i = 0; i < count; ++i) {
        if (removed[size_t(i)])
            positions.push_back(i);
    }
    return positions;
}

} // namespace EditMenuFilter
