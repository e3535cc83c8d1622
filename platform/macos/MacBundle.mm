// NSBundle: the running version from the main bundle's information dictionary.
#include "platform/macos/MacNative.h"

#import <Foundation/Foundation.h>

namespace MacNative {

std::optional<std::string> mainBundleInfoString(const std::string &key)
{
    @autoreleasepool {
        NSString *name = [NSString stringWithUTF8String:key.c_str()];
        if (name == nil)
            return std::nullopt;
        // Binary and XML property lists alike; the Info.plist reader of the other platforms
        // knows XML only.
        id value = [[NSBundle mainBundle] objectForInfoDictionaryKey:name];
        if (![value isKindOfClass:[NSString class]])
            return std::nullopt;
        const char *utf8 = [(NSString *)value UTF8String];
        if (utf8 == NULL)
            return std::nullopt;
        return std::string(utf8);
    }
}

} // namespace MacNative
