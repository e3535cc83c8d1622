// NSMenu: reading the application menu that Qt's Cocoa integration builds, and taking out the
// items that the shared code finds are not ours.
#include "platform/macos/MacNative.h"

#import <AppKit/AppKit.h>

#include <algorithm>
#include <functional>

// macOS has -[NSMenuItem isHidden] (10.5 and later); GNUstep's headers, which the syntax check
// of other platforms reads, lack it. A declaration that both accept.
@interface NSMenuItem (QuelmariHiddenState)
- (BOOL)isHidden;
@end

namespace MacNative {

namespace {

NSMenu *applicationMenu()
{
    NSMenu *mainMenu = [NSApp mainMenu];
    if (mainMenu == nil || [mainMenu numberOfItems] == 0)
        return nil;
    return [[mainMenu itemAtIndex:0] submenu];
}

std::string fromNSString(NSString *string)
{
    const char *utf8 = [string UTF8String];
    return utf8 != NULL ? std::string(utf8) : std::string();
}

} // namespace

std::vector<MenuItem> applicationMenuItems()
{
    @autoreleasepool {
        std::vector<MenuItem> items;
        for (NSMenuItem *native in [applicationMenu() itemArray]) {
            MenuItem item;
            item.title = fromNSString([native title]);
            SEL action = [native action];
            if (action != NULL)
                item.action = fromNSString(NSStringFromSelector(action));
            item.separator = [native isSeparatorItem];
            item.hidden = [native isHidden];
            item.hasSubmenu = [native hasSubmenu];
            items.push_back(item);
        }
        return items;
    }
}

void disableAddedEditMenuItems()
{
    @autoreleasepool {
        NSNumber *yes = [NSNumber numberWithBool:YES];
        [[NSUserDefaults standardUserDefaults] registerDefaults:[NSDictionary dictionaryWithObjectsAndKeys:
            yes, @"NSDisabledDictationMenuItem", yes, @"NSDisabledCharacterPaletteMenuItem",
            yes, @"NSDisabledAutoFillMenuItem", nil]];
    }
}

void removeApplicationMenuItems(const std::vector<int> &positions)
{
    @autoreleasepool {
        NSMenu *menu = applicationMenu();
        if (menu == nil)
            return;
        std::vector<int> descending = positions;
        std::sort(descending.begin(), descending.end(), std::greater<int>());
        for (int position : descending) {
            if (position < 0 || position >= [menu numberOfItems])
                continue;
            NSMenuItem *item = [menu itemAtIndex:position];
            // The Services menu goes with its item, so AppKit does not fill it for nothing.
            if ([item hasSubmenu] && [item submenu] == [NSApp servicesMenu])
                [NSApp setServicesMenu:nil];
            [menu removeItemAtIndex:position];
        }
    }
}

} // namespace MacNative
