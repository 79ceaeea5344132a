// Host-side work of the file calls: errors, attributes, times and share modes of host files.
#pragma once
#include <windows.h>
#include <sys/stat.h>

#include <string>

ZRKV_INTERNAL_NAMESPACE {

// The Windows error for a failed host call on a path. A missing entry is ERROR_FILE_NOT_FOUND
// when its directory exists and ERROR_PATH_NOT_FOUND when it does not, as Windows tells them apart.
DWORD WindowsErrorFromErrno(int error, const std::string& hostPath);
void SetLastErrorFromErrno(int error, const std::string& hostPath);
bool ParentDirectoryExists(const std::string& hostPath);

FILETIME FileTimeFromTimespec(const timespec& time);
timespec TimespecFromFileTime(const FILETIME& time);

// The attributes Windows would report. Read-only is the owner's write bit; hidden, system,
// archive and the other flag bits live in an extended attribute where the host file system keeps
// them, and a file without one reads as FILE_ATTRIBUTE_ARCHIVE, as a new file on Windows does.
DWORD AttributesOf(const std::string& hostPath, const struct stat& st);
// Stores the settable attributes (FILE_ATTRIBUTE_NORMAL alone clears them).
bool StoreAttributes(const std::string& hostPath, DWORD attributes);
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct HostFileInfo {
  DWORD attributes;
  FILETIME creation;
  FILETIME access;
  FILETIME write;
  ULONGLONG size;
};
// False with the last error set when the entry is missing.
bool QueryHostFile(const std::string& hostPath, HostFileInfo* info);
void InfoFromStat(const std::string& hostPath, const struct stat& st, HostFileInfo* info);

// Share modes.
//
// Every open that reads, writes or deletes holds marks on its file: one per right it has and one
// per right it denies to others (a share bit it leaves out). The marks are open-file-description
// locks on bytes far past any real data, so they hold between handles of this process and between
// processes of one root alike, and the kernel drops them when the last descriptor closes, even
// when a process dies. Between processes the check and the marking are not one atomic step; a
// race there can let two conflicting opens through, never refuse a compatible one.
enum ShareAccess : unsigned {
  kShareAccessRead = 1,
  kShareAccessWrite = 2,
  kShareAccessDelete = 4,
};
unsigned ShareAccessOf(DWORD desiredAccess);

// Checks an open of `hostPath` with the given rights and share mode against the handles open now
// and, when it fits, returns the descriptor that carries its marks (-1 when the open needs none).
// False with ERROR_SHARING_VIOLATION on a conflict.
bool AcquireShareMarks(const std::string& hostPath, unsigned access, DWORD shareMode, int* markFd);
// True when an open with these rights and share mode would conflict now (nothing is marked).
bool ShareWouldConflict(const std::string& hostPath, unsigned access, DWORD shareMode);

// Deletes that wait for the file's handles.
//
// A file deleted while handles that share deleting have it open keeps its name until the last of
// them closes, as on Windows, and every open of the name meanwhile is refused with
// ERROR_ACCESS_DENIED. The state is an extended attribute of the file; a file whose handles all
// went with their processes is removed by the next call that finds it so.
enum class PendingDelete { kNone, kHeld, kFinished };
// Whether the file's delete is pending; kFinished when it was and its handles had all closed,
// and the name is now gone.
PendingDelete CheckPendingDelete(const std::string& hostPath);
// Removes the file, or makes its delete pending while other handles have it open. False with the
// last error set when the name cannot be removed.
bool DeleteOrMarkPending(const std::string& hostPath);

}  // namespace zrkv
