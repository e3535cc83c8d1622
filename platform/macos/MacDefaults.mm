// NSUserDefaults: the user's choices under their exact keys in the application's own domain.
#include "platform/macos/MacNative.h"

#import <Foundation/Foundation.h>

namespace MacNative {

namespace {

NSString *toNSString(const std::string &text)
{
    NSString *string = [NSString stringWithUTF8String:text.c_str()];
    return string != nil ? string : @"";
}

std::string fromNSString(NSString *string)
{
    const char *utf8 = [string UTF8String];
    return utf8 != NULL ? std::string(utf8) : std::string();
}

} // namespace

DefaultsValue defaultsValue(const std::string &key)
{
    @autoreleasepool {
        DefaultsValue result;
        id value = [[NSUserDefaults standardUserDefaults] objectForKey:toNSString(key)];
        if (value == nil)
            return result;
        if ([value isKindOfClass:[NSString class]]) {
            result.kind = DefaultsValue::Kind::String;
            result.string = fromNSString((NSString *)value);
        } else if ([value isKindOfClass:[NSNumber class]]) {
            result.kind = DefaultsValue::Kind::Number;
            result.boolean = [(NSNumber *)value boolValue];
        } else if ([value isKindOfClass:[NSArray class]]) {
            result.kind = DefaultsValue::Kind::StringList;
            for (id element in (NSArray *)value) {
                if (![element isKindOfClass:[NSString class]]) {
                    result.kind = DefaultsValue::Kind::Other;
                    result.list.clear();
                    break;
                }
                result.list.push_back(fromNSString((NSString *)element));
            }
        } else {
            result.kind = DefaultsValue::Kind::Other;
        }
        return result;
    }
}

void setDefaultsString(const std::string &key, const std::string &value)
{
    @autoreleasepool {
        [[NSUserDefaults standardUserDefaults] setObject:toNSString(value) forKey:toNSString(key)];
    }
}

void setDefaultsBool(const std::string &key, bool value)
{
    @autoreleasepool {
        [[NSUserDefaults standardUserDefaults] setBool:(value ? YES : NO) forKey:toNSString(key)];
    }
}

void setDefaultsStringList(const std::string &key, const std::vector<std::string> &value)
{
    @autoreleasepool {
        NSMutableArray *array = [NSMutableArray arrayWithCapacity:value.size()];
        for (const std::string &element : value)
            [array addObject:toNSString(element)];
        [[NSUserDefaults standardUserDefaults] setObject:array forKey:toNSString(key)];
    }
}

void removeDefaultsValue(const std::string &key)
{
    @autoreleasepool {
        [[NSUserDefaults standardUserDefaults] removeObjectForKey:toNSString(key)];
    }
}

} // namespace MacNative
