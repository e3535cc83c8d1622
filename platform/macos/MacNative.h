#pragma once

// What the macOS build asks of AppKit and Foundation, in plain C++ types. The Objective-C++
// files beside this header only translate; every decision stays in the shared code that calls
// them. Compiled on macOS only, syntax-checked against GNUstep's headers elsewhere.

#include <optional>
#include <string>
#include <vector>

namespace MacNative {

// NSApplication activateIgnoringOtherApps: YES, before an alert that must be seen.
void activateIgnoringOtherApps();

// The main bundle's information dictionary: the value of `key` when it is a string (UTF-8).
// NSBundle reads binary and XML property lists alike.
std::optional<std::string> mainBundleInfoString(const std::string &key);

// NSURL's quarantine properties on the file at path (UTF-8): a web download by agentName, from
// dataUrl when it is not empty. False when Foundation refuses.
bool setDownloadQuarantine(const std::string &path, const std::string &agentName, const std::string &dataUrl);

// The standard user defaults (the application's own domain), under keys exactly as given.
struct DefaultsValue
{
    enum class Kind { Absent, String, Number, StringList, Other };
    Kind kind = Kind::Absent;
    std::string string;             // Kind::String
    bool boolean = false;           // Kind::Number: its boolValue
    std::vector<std::string> list;  // Kind::StringList: an array of strings only
};
DefaultsValue defaultsValue(const std::string &key);
void setDefaultsString(const std::string &key, const std::string &value);
void setDefaultsBool(const std::string &key, bool value);
void setDefaultsStringList(const std::string &key, const std::vector<std::string> &value);
void removeDefaultsValue(const std::string &key);

// The application menu: the submenu of the main menu's first item, as AppKit holds it.
struct MenuItem
{
    std::string title;
    std::string action; // the selector's name, "" when none
    bool separator = false;
    bool hidden = false;
    bool hasSubmenu = false;
};
std::vector<MenuItem> applicationMenuItems();
// AppKit adds Start Dictation, Emoji & Symbols and AutoFill to an edit menu by itself: registered
// off (the registration domain, so a user's own setting still wins). Before the menu bar is built.
void disableAddedEditMenuItems();
// Removes the items at these positions of applicationMenuItems(), and the Services menu with
// them when it is among them.
void removeApplicationMenuItems(const std::vector<int> &positions);

} // namespace MacNative
