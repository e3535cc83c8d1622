#pragma once

// What the macOS build asks of AppKit and Foundation, in plain C++ types. The Objective-C++
// files beside this header only translate; every decision stays in the shared code that calls
// them. Compiled on macOS only, syntax-checked against GNUstep's headers elsewhere.

#include <functional>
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
// The items of the menu bar's menu titled `menuTitle`, as AppKit holds them; none without it.
std::vector<MenuItem> menuItems(const std::string &menuTitle);
// Removes the items at these positions of menuItems(menuTitle).
void removeMenuItems(const std::string &menuTitle, const std::vector<int> &positions);
// Calls `changed` on the main thread as tracking of the menu bar begins, before any of its menus
// opens, and after an item was added to the menu titled `menuTitle`, once that change is over.
// That menu is also told not to insert Writing Tools items (macOS 15.2 and later). One callback a
// title; a later call replaces it.
void watchMenu(const std::string &menuTitle, const std::function<void()> &changed);
// AppKit adds Start Dictation, Emoji & Symbols and AutoFill to an edit menu by itself: registered
// off (the registration domain, so a user's own setting still wins). Before the menu bar is built.
// The keys are AppKit's undocumented ones and may stop being read: what still comes is removed
// from the menu by watchMenu's callback.
void disableAddedEditMenuItems();
// Removes the items at these positions of applicationMenuItems(), and the Services menu with
// them when it is among them.
void removeApplicationMenuItems(const std::vector<int> &positions);

} // namespace MacNative
