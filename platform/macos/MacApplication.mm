// NSApplication: bringing the application to the front before an alert.
#include "platform/macos/MacNative.h"

#import <AppKit/AppKit.h>

namespace MacNative {

void activateIgnoringOtherApps()
{
    // raise() and activateWindow() reorder windows within the application only; an alert 3 s
    // after launch or behind another application's window must come to the front itself.
    [NSApp activateIgnoringOtherApps:YES];
}

} // namespace MacNative
