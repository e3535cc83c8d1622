// NSURL: the quarantine of a file the user saved from the page, as a browser's downloads get it.
#include "platform/macos/MacNative.h"

#import <Foundation/Foundation.h>

#ifdef __APPLE__
#import <CoreServices/CoreServices.h>
#else
// The syntax check's Foundation has neither LaunchServices' keys nor this NSURL setter; these
// are the SDK's declarations.
typedef const struct __CFString *CFStringRef;
extern "C" const CFStringRef kLSQuarantineAgentNameKey;
extern "C" const CFStringRef kLSQuarantineTypeKey;
extern "C" const CFStringRef kLSQuarantineTypeWebDownload;
extern "C" const CFStringRef kLSQuarantineDataURLKey;
@interface NSURL (ResourceValueSetter)
- (BOOL)setResourceValue:(id)value forKey:(NSString *)key error:(NSError **)error;
@end
#endif

namespace MacNative {

bool setDownloadQuarantine(const std::string &path, const std::string &agentName, const std::string &dataUrl)
{
    @autoreleasepool {
        NSString *filePath = [NSString stringWithUTF8String:path.c_str()];
        NSString *agent = [NSString stringWithUTF8String:agentName.c_str()];
        if (filePath == nil || agent == nil)
            return false;
        NSMutableDictionary *properties = [NSMutableDictionary dictionary];
        [properties setObject:agent forKey:(NSString *)kLSQuarantineAgentNameKey];
        [properties setObject:(NSString *)kLSQuarantineTypeWebDownload forKey:(NSString *)kLSQuarantineTypeKey];
        NSURL *source = dataUrl.empty() ? nil : [NSURL URLWithString:[NSString stringWithUTF8String:dataUrl.c_str()]];
        if (source != nil)
            [properties setObject:source forKey:(NSString *)kLSQuarantineDataURLKey];
        NSURL *file = [NSURL fileURLWithPath:filePath isDirectory:NO];
        return [file setResourceValue:properties forKey:NSURLQuarantinePropertiesKey error:NULL];
    }
}

} // namespace MacNative
