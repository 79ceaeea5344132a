// The system root: every Windows path the package uses lives below one host directory, named by
// the environment variable ZRKV_SYSTEM_ROOT. "C:\Windows\x.ini" is "<root>/C/Windows/x.ini";
// each component is matched case-insensitively against what exists, as Windows does.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

ZRKV_INTERNAL_NAMESPACE {

// The root's absolute host path without a trailing slash; empty when no root is set.
std::string SystemRootHostPath();

enum MapFlags : unsigned {
  kMapDefault = 0,
  kMapAllowWildcards = 1,  // '*' and '?' are allowed in the last component (find patterns)
};

// Maps a Windows path (absolute, drive-relative or relative to the current directory) to its
// host path. A path that would leave the root (".." above a drive, a rooted or UNC path, a host
// path), an empty path or one with characters Windows forbids fails with the last error set.
bool MapWindowsPath(std::u16string_view path, std::string* hostPath, unsigned flags = kMapDefault);

// The full Windows form of a path ("C:\Dir\Name"), normalised as Windows does: separators, ".",
// "..", and the trailing dots and spaces of the last name (kept after the long-path prefix).
bool FullWindowsPath(std::u16string_view path, std::u16string* fullPath, unsigned flags = kMapDefault);

// True for a path written with the long-path prefix "\\?\", which Windows takes as it is written
// and lets past MAX_PATH.
bool HasLongPathPrefix(std::u16string_view path);

// The Windows path of a host path inside the root (for names the layer hands back).
bool WindowsPathFromHost(std::string_view hostPath, std::u16string* windowsPath);

// The process's current directory, a full Windows path; "C:\" until it is set.
std::u16string CurrentWindowsDirectory();
void SetCurrentWindowsDirectory(std::u16string fullPath);

}  // namespace zrkv
