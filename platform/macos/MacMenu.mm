// NSMenu: reading the application menu and the edit menu that Qt's Cocoa integration builds, and
// taking out the items that the shared code finds are not ours.
#include "platform/macos/MacNative.h"

#import <AppKit/AppKit.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// macOS has -[NSMenuItem isHidden] (10.5 and later); GNUstep's headers, which the syntax check
// of other platforms reads, lack it. A declaration that both accept.
@interface NSMenuItem (QuelmariHiddenState)
- (BOOL)isHidden;
@end

// -[NSMenu setAutomaticallyInsertsWritingToolsItems:] is macOS 15.2's; GNUstep lacks it. Sent
// only where the menu responds to it.
@interface NSMenu (QuelmariWritingTools)
- (void)setAutomaticallyInsertsWritingToolsItems:(BOOL)inserts;
@end

// Runs the shared code's tidying of one menu of the menu bar: as tracking of the menu bar begins
// (before any of its menus opens), and after an item has been added to that menu, once the
// adding is over (AppKit adds its items as it likes: at launch, when a field takes the focus,
// when the menu opens).
@interface QuelmariMenuWatcher : NSObject
{
    NSString *_title;
    std::function<void()> *_changed;
    BOOL _scheduled;
}
- (instancetype)initWithTitle:(NSString *)title changed:(const std::function<void()> &)changed;
- (void)trackingBegan:(NSNotification *)notification;
- (void)itemAdded:(NSNotification *)notification;
- (void)runChanged;
@end

@implementation QuelmariMenuWatcher

- (instancetype)initWithTitle:(NSString *)title changed:(const std::function<void()> &)changed
{
    if ((self = [super init])) {
        _title = [title copy];
        _changed = new std::function<void()>(changed);
        NSNotificationCenter *center = [NSNotificationCenter defaultCenter];
        [center addObserver:self selector:@selector(trackingBegan:) name:NSMenuDidBeginTrackingNotification object:nil];
        [center addObserver:self selector:@selector(itemAdded:) name:NSMenuDidAddItemNotification object:nil];
    }
    return self;
}

- (void)dealloc
{
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    delete _changed;
    [_title release];
    [super dealloc];
}

- (void)trackingBegan:(NSNotification *)notification
{
    if ([notification object] == [NSApp mainMenu])
        [self runChanged];
}

- (void)itemAdded:(NSNotification *)notification
{
    NSMenu *menu = [notification object];
    if (![menu isKindOfClass:[NSMenu class]] || [menu supermenu] != [NSApp mainMenu]
        || ![[menu title] isEqualToString:_title])
        return;
    if ([menu respondsToSelector:@selector(setAutomaticallyInsertsWritingToolsItems:)])
        [menu setAutomaticallyInsertsWritingToolsItems:NO];
    // Not while the menu is still being changed; the run loop's next turn, menu tracking included.
    if (_scheduled)
        return;
    _scheduled = YES;
    [self performSelector:@selector(runChanged) withObject:nil afterDelay:0
                  inModes:[NSArray arrayWithObject:NSRunLoopCommonModes]];
}

- (void)runChanged
{
    _scheduled = NO;
    if (*_changed)
        (*_changed)();
}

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

// The menu bar's submenu of this title, nil when there is none.
NSMenu *menuNamed(const std::string &title)
{
    NSString *name = [NSString stringWithUTF8String:title.c_str()];
    for (NSMenuItem *item in [[NSApp mainMenu] itemArray]) {
        if ([item hasSubmenu] && [[[item submenu] title] isEqualToString:name])
            return [item submenu];
    }
    return nil;
}

std::string fromNSString(NSString *string)
{
    const char *utf8 = [string UTF8String];
    return utf8 != NULL ? std::string(utf8) : std::string();
}

std::vector<MenuItem> itemsOf(NSMenu *menu)
{
    std::vector<MenuItem> items;
    for (NSMenuItem *native in [menu itemArray]) {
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

// Removes the items at these positions, from the last one down.
void removeAt(NSMenu *menu, const std::vector<int> &positions)
{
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

} // namespace

std::vector<MenuItem> applicationMenuItems()
{
    @autoreleasepool {
        return itemsOf(applicationMenu());
    }
}

std::vector<MenuItem> menuItems(const std::string &menuTitle)
{
    @autoreleasepool {
        return itemsOf(menuNamed(menuTitle));
    }
}

void removeMenuItems(const std::string &menuTitle, const std::vector<int> &positions)
{
    @autoreleasepool {
        if (NSMenu *menu = menuNamed(menuTitle))
            removeAt(menu, positions);
    }
}

void watchMenu(const std::string &menuTitle, const std::function<void()> &changed)
{
    @autoreleasepool {
        // One watcher a title; a menu bar built again replaces the one before.
        static NSMutableDictionary *watchers = [[NSMutableDictionary alloc] init];
        NSString *title = [NSString stringWithUTF8String:menuTitle.c_str()];
        if (title == nil)
            return;
        QuelmariMenuWatcher *watcher = [[QuelmariMenuWatcher alloc] initWithTitle:title changed:changed];
        [watchers setObject:watcher forKey:title];
        [watcher release];
    }
}

void disableAddedEditMenuItems()
{
    @autoreleasepool {
        NSNumber *yes = [NSNumber numberWithBool:YES];
        [[NSUserDefaults standardUserDefaults] registerDefaults:[NSDictionary dictionaryWithObjectsAndKeys:
            yes, @"NSDisabledDictationMenuItem", yes, @"NSDisabledCharacterPaletteMenuItem",
            [NSNumber numberWithBool:NO], @"NSAutoFillSystemInsertMenuEnabled", nil]];
    }
}

void removeApplicationMenuItems(const std::vector<int> &positions)
{
    @autoreleasepool {
        if (NSMenu *menu = applicationMenu())
            removeAt(menu, positions);
    }
}

} // namespace MacNative
