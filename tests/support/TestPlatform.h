#pragma once

#include <QtGlobal>

// The one place a test asks which system it runs on; tests branch on these constants instead
// of on the preprocessor, so both sides compile everywhere.
namespace TestPlatform {

#ifdef Q_OS_MACOS
inline constexpr bool isMacOS = true;
// Below a home: where Qt keeps the user's caches and where the Trash keeps its files.
inline constexpr const char *cacheHomeInHome = "/Library/Caches";
inline constexpr const char *trashFilesInHome = "/.Trash";
#else
inline constexpr bool isMacOS = false;
inline constexpr const char *cacheHomeInHome = "/.cache";
inline constexpr const char *trashFilesInHome = "/.local/share/Trash/files";
#endif

} // namespace TestPlatform
