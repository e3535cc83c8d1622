#include "ProbeDefaults.h"

#import <Foundation/Foundation.h>

#include <algorithm>

namespace ProbeDefaults {

namespace {

NSString *toNSString(const std::string &text)
{
    NSString *string = [NSString stringWithUTF8String:text.c_str()];
    return string != nil ? string : @"";
}

} // namespace

bool synchronize()
{
    @autoreleasepool {
        return [[NSUserDefaults standardUserDefaults] synchronize];
    }
}

std::vector<std::string> persistentDomainKeys(const std::string &domain)
{
    @autoreleasepool {
        std::vector<std::string> keys;
        NSDictionary *values = [[NSUserDefaults standardUserDefaults] persistentDomainForName:toNSString(domain)];
        for (NSString *key in [values allKeys])
            keys.push_back([key UTF8String]);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
}

void setDictionary(const std::string &key)
{
    @autoreleasepool {
        NSDictionary *value = [NSDictionary dictionaryWithObject:@"b" forKey:@"a"];
        [[NSUserDefaults standardUserDefaults] setObject:value forKey:toNSString(key)];
    }
}

void setListWithANumber(const std::string &key)
{
    @autoreleasepool {
        NSArray *value = [NSArray arrayWithObjects:@"a", [NSNumber numberWithInt:1], nil];
        [[NSUserDefaults standardUserDefaults] setObject:value forKey:toNSString(key)];
    }
}

std::string baseVersion()
{
    return std::to_string(GNUSTEP_BASE_MAJOR_VERSION) + "." + std::to_string(GNUSTEP_BASE_MINOR_VERSION);
}

} // namespace ProbeDefaults
