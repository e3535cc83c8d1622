#pragma once

#include <QDialogButtonBox>
#include <optional>

// What the desktop does differently for the windows the application shows. One implementation
// per operating system, chosen by the build.
namespace Desktop {

// Brings the application itself to the front (macOS: a background application is not brought
// forward by raising one of its windows). Nothing elsewhere.
void activateApplication();

// The running macOS major version; 0 on every other platform.
int macOSMajorVersion();

// The button order alerts are laid out in where the platform fixes it (macOS: AppKit's alert
// sorts by role the way Qt's Mac layout does, whichever path shows it); elsewhere the style's.
std::optional<QDialogButtonBox::ButtonLayout> alertButtonLayout();

} // namespace Desktop
