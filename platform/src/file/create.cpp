// CreateFileW and the calls on file handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "file/ansi.h"
#include "file/file_object.h"
#include "file/host_file.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"

ZRKV_INTERNAL_NAMESPACE {

bool FileObject::Seek(LONGLONG, DWORD, LONGLONG, LONGLONG*) {
  // These bodies answer for objects that do not override them: the call fails as unsupported,
  // except Flush, which succeeds because there is nothing to write out.
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}
bool FileObject::Size(LONGLONG*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}
bool FileObject::SetEnd() {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}
bool FileObject::Flush() { return true; }
bool FileObject::GetTimes(FILETIME*, FILETIME*, FILETIME*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}
bool FileObject::SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

namespace {

// The masks are tested for any common bit, not for all. GENERIC_ALL and MAXIMUM_ALLOWED stand in
// both, so either one lets a handle read and write; execute rights count as reading.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE | MAXIMUM_ALLOWED;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | MAXIMUM_ALLOWED;
constexpr DWORD kAttributeWriteRights = kWriteRights | FILE_WRITE_ATTRIBUTES;

// A disk file or directory of the system root.
class HostFile final : public FileObject {
 public:
  // Takes ownership of both descriptors, which the destructor closes. Device and inode record
  // which file was opened, since the name can lead elsewhere later. If fstat fails they stay 0,
  // and the destructor then finds no match and leaves the name alone.
  HostFile(int fd, int markFd, std::string hostPath, DWORD access, bool directory, bool deleteOnClose)
      : fd_(fd), markFd_(markFd), hostPath_(std::move(hostPath)), access_(access), directory_(directory),
        deleteOnClose_(deleteOnClose) {
    struct stat st;
    if (fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }

  ~HostFile() override {
    // This handle's marks go first, so that what follows sees only the other handles.
    close(fd_);
    if (markFd_ >= 0) close(markFd_);
    // When the name has meanwhile been given to another file, that file stays.
    struct stat st;
    // A file that was renamed while open also ends here, because hostPath_ no longer leads to its
    // inode; neither delete step then runs.
    if (stat(hostPath_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return;
    if (deleteOnClose_ && directory_)
      rmdir(hostPath_.c_str());
    else if (deleteOnClose_)
      DeleteOrMarkPending(hostPath_);  // the name stays while other handles have the file open
    else
      CheckPendingDelete(hostPath_);  // the last handle of a deleted file takes its name along
  }

  bool Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* at) override {
    *done = 0;
    if (directory_) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
    }
    if (!(access_ & kReadRights)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    char* out = static_cast<char*>(buffer);
    DWORD total = 0;
    // Short reads are joined until the request is filled or the file ends, so a count below `size`
    // on success means end of file.
    while (total < size) {
      // With `at` the file position stays where it is; without it the read moves it. For an offset
      // of 100 with 30 bytes already read, the next piece comes from 130.
      ssize_t n = at ? pread(fd_, out + total, size - total, off_t(*at + total)) : read(fd_, out + total, size - total);
      if (n < 0) {
        // A signal arrived before any byte was transferred, so the same piece is asked for again.
        if (errno == EINTR) continue;
        *done = total;
        // `done` already holds the bytes read before the error, so the caller learns of a partial
        // transfer even on failure.
        SetLastErrorFromErrno(errno, hostPath_);
        return false;
      }
      if (n == 0) break;
      total += DWORD(n);
    }
    *done = total;
    return true;
  }

  bool Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* at) override {
    *done = 0;
    if (directory_) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
    }
    // Checked here and not left to the host, because fd_ may be open for writing although the
    // caller did not ask for it.
    if (!(access_ & kWriteRights)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    const char* in = static_cast<const char*>(buffer);
    DWORD total = 0;
    // A short write is continued with the remaining bytes; success means that all `size` bytes
    // were accepted.
    while (total < size) {
      ssize_t n = at ? pwrite(fd_, in + total, size - total, off_t(*at + total)) : write(fd_, in + total, size - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        *done = total;
        SetLastErrorFromErrno(errno, hostPath_);
        return false;
      }
      total += DWORD(n);
    }
    *done = total;
    return true;
  }

  // Works out the target before moving, so a refused seek leaves the position as it was. The
  // exported callers have limited `method` to FILE_END, which is what the last branch handles.
  bool Seek(LONGLONG distance, DWORD method, LONGLONG limit, LONGLONG* position) override {
    LONGLONG base;
    if (method == FILE_BEGIN) {
      base = 0;
    } else if (method == FILE_CURRENT) {
      base = lseek(fd_, 0, SEEK_CUR);
    } else {
      struct stat st;
      base = fstat(fd_, &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    // The first test keeps base + distance from overflowing; base is not negative here, so a
    // negative distance cannot overflow. With a limit of 4294967295, base 4294967290 and distance
    // 10 would give 4294967300 and are refused.
    if ((distance > 0 && base > LLONG_MAX - distance) || base + distance > limit) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    LONGLONG target = base + distance;
    // From position 10 a distance of -20 gives -10 and fails. A target past the end is accepted,
    // and the file does not grow until something is written there or SetEnd is called.
    if (target < 0) {
      SetLastError(ERROR_NEGATIVE_SEEK);
      return false;
    }
    if (lseek(fd_, off_t(target), SEEK_SET) < 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    *position = target;
    return true;
  }

  // Asks the host on each call, so growth through other handles is seen.
  bool Size(LONGLONG* size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    *size = directory_ ? 0 : st.st_size;
    return true;
  }

  bool SetEnd() override {
    if (directory_ || !(access_ & kWriteRights)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // The end goes to the current position, in either direction: at position 150 a file of 100
    // bytes gains 50 zero bytes, one of 200 loses its last 50. The position itself does not move.
    off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd_, at) != 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    return true;
  }

  bool Flush() override {
    if (!(access_ & kWriteRights)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (fsync(fd_) != 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    return true;
  }

  bool GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    // InfoFromStat does the conversion from host times; a caller may pass NULL for each time it
    // does not want.
    HostFileInfo info;
    InfoFromStat(hostPath_, st, &info);
    if (creation) *creation = info.creation;
    if (access) *access = info.access;
    if (write) *write = info.write;
    return true;
  }

  // The host keeps no creation time that can be set: a creation time is accepted and not kept.
  bool SetTimes(const FILETIME*, const FILETIME* access, const FILETIME* write) override {
    // FILE_WRITE_ATTRIBUTES alone is enough here, though Write refuses such a handle. The
    // descriptor may then be read-only, which futimens accepts because it goes by the file's
    // ownership and permissions, not by the open mode.
    if (!(access_ & kAttributeWriteRights)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // NULL, zero and all-ones leave a time as it is.
    auto pick = [](const FILETIME* time) {
      timespec ts;
      if (!time || (time->dwLowDateTime == 0 && time->dwHighDateTime == 0) ||
          (time->dwLowDateTime == 0xFFFFFFFF && time->dwHighDateTime == 0xFFFFFFFF)) {
        ts.tv_sec = 0;
        // futimens looks for this mark in tv_nsec and then ignores tv_sec. Marking each time
        // separately lets one change while the other stays.
        ts.tv_nsec = UTIME_OMIT;
      } else {
        ts = TimespecFromFileTime(*time);
      }
      return ts;
    };
    timespec times[2] = {pick(access), pick(write)};
    if (futimens(fd_, times) != 0) {
      SetLastErrorFromErrno(errno, hostPath_);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  // Negative when there is no mark descriptor to close.
  int markFd_;
  std::string hostPath_;
  // The rights asked for at opening. The descriptor can allow more, since a new file is opened
  // O_RDWR whatever was asked, so the methods test this mask.
  DWORD access_;
  bool directory_;
  bool deleteOnClose_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

std::mutex g_openersLock;
std::vector<DeviceOpener>& Openers() {
  // Allocated once and not freed, so the list stays usable while static objects are being
  // destroyed.
  static auto* openers = new std::vector<DeviceOpener>;
  return *openers;
}

// Accepts "\\.\COM1" with either kind of slash at each place; the length test comes first because
// four characters are read.
bool IsDeviceName(std::u16string_view path) {
  return path.size() >= 4 && (path[0] == u'\\' || path[0] == u'/') && (path[1] == u'\\' || path[1] == u'/') &&
         path[2] == u'.' && (path[3] == u'\\' || path[3] == u'/');
}

// "\\?\" names without a drive are device interface paths ("\\?\usb#vid_...#{guid}").
bool IsInterfaceName(std::u16string_view path) {
  return path.size() >= 6 && path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\' &&
         path[5] != u':';
}

std::shared_ptr<FileObject> OpenDevice(std::u16string_view name, DWORD access, DWORD shareMode, DWORD disposition,
                                       DWORD flags) {
  std::vector<DeviceOpener> openers;
  {
    // The openers run on a copy, without the lock, so one that is slow holds up nobody and one
    // that registers another opener does not deadlock.
    std::lock_guard<std::mutex> guard(g_openersLock);
    openers = Openers();
  }
  // This is the error for a name nobody knows. It is set before the loop so that an opener which
  // fails for a reason of its own can replace it.
  SetLastError(ERROR_FILE_NOT_FOUND);
  // Openers are asked in order of registration and the first object wins.
  for (const DeviceOpener& opener : openers) {
    if (std::shared_ptr<FileObject> object = opener(name, access, shareMode, disposition, flags)) return object;
  }
  return nullptr;
}

}  // namespace

void RegisterDeviceOpener(DeviceOpener opener) {
  std::lock_guard<std::mutex> guard(g_openersLock);
  Openers().push_back(std::move(opener));
}

std::shared_ptr<FileObject> OpenFileObject(std::u16string_view path, DWORD access, DWORD shareMode,
                                           DWORD disposition, DWORD flagsAndAttributes) {
  // The range test relies on the dispositions being consecutive, 1 to 5. Any share bit besides
  // read, write and delete is an error.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (shareMode & ~DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Both prefixes are four characters long, so an opener gets "COM1" for "\\.\COM1".
  if (IsDeviceName(path) || IsInterfaceName(path))
    return OpenDevice(path.substr(4), access, shareMode, disposition, flagsAndAttributes);

  const bool wantsWrite = (access & kWriteRights) != 0;
  const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  const bool truncates = disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS;
  // Only TRUNCATE_EXISTING demands write access. CREATE_ALWAYS may come with read access alone, so
  // the open below looks at `truncates` as well as `wantsWrite`.
  if (disposition == TRUNCATE_EXISTING && !wantsWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string host;
  if (!MapWindowsPath(path, &host)) return nullptr;

  unsigned shareAccess = ShareAccessOf(access);
  // Removing the file at close counts as delete access, even if the caller did not name it, so it
  // takes part in the share check.
  if (deleteOnClose) shareAccess |= kShareAccessDelete;
  // The archive bit is always added. A request without other settable bits therefore equals
  // FILE_ATTRIBUTE_ARCHIVE, the value for which a new file stores nothing.
  const DWORD attributes = (flagsAndAttributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;

  int osFlags = O_CLOEXEC | O_NOCTTY;
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) osFlags |= O_DSYNC;
  // Only data writes without FILE_WRITE_DATA go to the end, as an append-only handle does.
  if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | MAXIMUM_ALLOWED)))
    osFlags |= O_APPEND;

  // FILE_FLAG_OVERLAPPED is accepted: every transfer completes before the call returns.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Other processes can create or remove the file between this stat and the open. Each
    // `continue` starts again from a fresh look, and the limit of 16 rounds keeps a constantly
    // changing name from holding the caller forever.
    struct stat st;
    bool exists = stat(host.c_str(), &st) == 0;
    // ENOENT alone means that the file may be created; any other failure says nothing about its
    // existence and is reported.
    if (!exists && errno != ENOENT) {
      SetLastErrorFromErrno(errno, host);
      return nullptr;
    }
    if (exists) {
      PendingDelete pending = CheckPendingDelete(host);
      // A deleted file that other handles keep alive cannot be opened again, whatever the
      // disposition.
      if (pending == PendingDelete::kHeld) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      if (pending == PendingDelete::kFinished) continue;  // its handles have gone: decide again
      if (disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return nullptr;
      }
      bool directory = S_ISDIR(st.st_mode);
      // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, and never with a disposition that
      // would empty it.
      if (directory && (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || truncates)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      DWORD current = AttributesOf(host, st);
      if ((current & FILE_ATTRIBUTE_READONLY) && (wantsWrite || truncates || deleteOnClose)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // Windows will not overwrite a hidden or system file with a call that drops those bits.
      if (disposition == CREATE_ALWAYS &&
          (current & ~attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
        // A hidden file and a request without the hidden bit leave that bit set in current &
        // ~attributes, so the call ends here; naming the bit in the request lets it pass.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // O_TRUNC is left out on purpose: the share check comes later, and an open that it refuses
      // must not have emptied the file.
      int fd = open(host.c_str(), osFlags | (directory ? O_RDONLY | O_DIRECTORY : (wantsWrite || truncates) ? O_RDWR : O_RDONLY));
      if (fd < 0) {
        if (errno == ENOENT) continue;  // removed in between: decide again
        SetLastErrorFromErrno(errno, host);
        return nullptr;
      }
      int markFd;
      if (!AcquireShareMarks(host, shareAccess, shareMode, &markFd)) {
        // No HostFile owns the descriptor yet, so it has to be closed by hand.
        close(fd);
        return nullptr;
      }
      // From here the object owns both descriptors, and a failing return closes them through its
      // destructor.
      auto file = std::make_shared<HostFile>(fd, markFd, host, access, directory, deleteOnClose);
      // Emptied only now that the share marks are held.
      if (truncates && ftruncate(fd, 0) != 0) {
        SetLastErrorFromErrno(errno, host);
        return nullptr;
      }
      // CREATE_ALWAYS replaces the attributes of an existing file; the other dispositions keep
      // them and ignore those in the call.
      if (disposition == CREATE_ALWAYS) StoreAttributes(host, attributes);
      // Set although the call succeeds: with these two dispositions the code is how a caller
      // learns that the file was already there.
      SetLastError(disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return file;
    }

    // These two need an existing file. CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS go on to create
    // one.
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      SetLastErrorFromErrno(ENOENT, host);
      return nullptr;
    }
    // O_EXCL makes a lost race show up as EEXIST. The next round then treats the file as existing,
    // with all its checks, and CREATE_NEW reports ERROR_FILE_EXISTS.
    int fd = open(host.c_str(), osFlags | O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // created in between: decide again
      SetLastErrorFromErrno(errno, host);
      return nullptr;
    }
    if (attributes != FILE_ATTRIBUTE_ARCHIVE) StoreAttributes(host, attributes);
    int markFd;
    if (!AcquireShareMarks(host, shareAccess, shareMode, &markFd)) {
      close(fd);
      unlink(host.c_str());
      return nullptr;
    }
    auto file = std::make_shared<HostFile>(fd, markFd, host, access, false, deleteOnClose);
    // Clears any older code, so that a new file is not taken for one that already existed.
    SetLastError(ERROR_SUCCESS);
    return file;
  }
  // All 16 rounds found the file changing underneath.
  SetLastError(ERROR_SHARING_VIOLATION);
  return nullptr;
}

namespace {

// The returned reference keeps the object alive for the whole call, even if another thread closes
// the handle meanwhile.
std::shared_ptr<FileObject> FileFromHandle(HANDLE handle) {
  return ReferenceHandleAs<FileObject>(handle, ObjectType::File);
}

HANDLE HandleFor(std::shared_ptr<FileObject> file) {
  if (!file) return INVALID_HANDLE_VALUE;
  // Saved because InsertHandle may change it, and ERROR_ALREADY_EXISTS has to reach the caller
  // along with a good handle.
  DWORD error = GetLastError();
  HANDLE handle = InsertHandle(std::move(file));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(error);
  return handle;
}

}  // namespace

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

// The security attributes and the template are not used: the root has one owner and files carry
// no extended attributes that a template could give.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return HandleFor(
      OpenFileObject(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes));
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  std::u16string name;
  if (!AnsiArgument(lpFileName, &name)) return INVALID_HANDLE_VALUE;
  return CreateFileW(name.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

// With an OVERLAPPED record the transfer uses its offset and is complete when the call returns;
// the record gets the result (Internal 0, InternalHigh the byte count) and its event is not used.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so an early failure does not leave an old count behind.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  // With neither a count nor a record there would be nowhere to report the number of bytes.
  if (!lpNumberOfBytesRead && !lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  if (!file) return FALSE;
  // A NULL buffer is accepted for a request of zero bytes.
  if (!lpBuffer && nNumberOfBytesToRead) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (lpOverlapped) {
    bool queued = false;
    bool ok = file->StartTransfer(false, lpBuffer, nNumberOfBytesToRead, lpOverlapped, &queued);
    // With `queued` set the object has taken the transfer over and its answer is final; the record
    // is not touched here. Otherwise the code below does the transfer itself.
    if (queued) return ok ? TRUE : FALSE;
  }
  DWORD done = 0;
  ULONGLONG offset = 0;
  // OffsetHigh 1 and Offset 16 give 4294967312. The cast must come before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  if (lpOverlapped) offset = (ULONGLONG(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset;
  bool ok = file->Read(lpBuffer, nNumberOfBytesToRead, &done, lpOverlapped ? &offset : nullptr);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  if (lpOverlapped) {
    lpOverlapped->InternalHigh = done;
    lpOverlapped->Internal = ok ? 0 : GetLastError();
    // At the end of the file a read with a record fails with ERROR_HANDLE_EOF, while one without a
    // record succeeds with a count of 0. A request for zero bytes is no end of file.
    if (ok && done == 0 && nNumberOfBytesToRead) {
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
  }
  return ok ? TRUE : FALSE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (!lpNumberOfBytesWritten && !lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (lpOverlapped) {
    bool queued = false;
    // StartTransfer has one buffer parameter for both directions, hence the cast; the first
    // argument marks this as a write.
    bool ok = file->StartTransfer(true, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpOverlapped, &queued);
    if (queued) return ok ? TRUE : FALSE;
  }
  DWORD done = 0;
  ULONGLONG offset = 0;
  if (lpOverlapped) offset = (ULONGLONG(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset;
  bool ok = file->Write(lpBuffer, nNumberOfBytesToWrite, &done, lpOverlapped ? &offset : nullptr);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (lpOverlapped) {
    // Filled in on failure too, so the record shows how much was written before the error.
    lpOverlapped->InternalHigh = done;
    lpOverlapped->Internal = ok ? 0 : GetLastError();
  }
  return ok ? TRUE : FALSE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  if (dwMoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Without the high part the distance is a signed 32-bit value and the new position must fit
  // in 32 bits; with it the two halves form one signed 64-bit distance.
  LONGLONG distance = lpDistanceToMoveHigh
                          ? LONGLONG((ULONGLONG(DWORD(*lpDistanceToMoveHigh)) << 32) | DWORD(lDistanceToMove))
                          : LONGLONG(lDistanceToMove);
  // Without the high part a position above 4294967295 could not be returned, so Seek refuses it
  // before moving. With it, halves of -1 and -10 join to a distance of -10.
  LONGLONG limit = lpDistanceToMoveHigh ? LLONG_MAX : LONGLONG(0xFFFFFFFFLL);
  LONGLONG position;
  if (!file->Seek(distance, dwMoveMethod, limit, &position)) return INVALID_SET_FILE_POINTER;
  // Written only after a successful seek; on failure the caller's high part keeps its input value.
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(ULONGLONG(position) >> 32);
  DWORD low = DWORD(ULONGLONG(position));
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);  // tells the position from a failure
  return low;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (dwMoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG position;
  // The position comes back as one 64-bit number, so no 32-bit limit applies and the result needs
  // no special error code.
  if (!file->Seek(liDistanceToMove.QuadPart, dwMoveMethod, LLONG_MAX, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  // A bad handle skips SetEnd and gives FALSE.
  return file && file->SetEnd() ? TRUE : FALSE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  LONGLONG size;
  if (!file || !file->Size(&size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(ULONGLONG(size) >> 32);
  DWORD low = DWORD(ULONGLONG(size));
  // A size whose low half is 0xFFFFFFFF looks like the failure value; NO_ERROR tells the two
  // apart.
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  // Tested before the handle, so a NULL pointer decides the error even when the handle is bad too.
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  LONGLONG size;
  if (!file || !file->Size(&size)) return FALSE;
  lpFileSize->QuadPart = size;
  return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  return file && file->GetTimes(lpCreationTime, lpLastAccessTime, lpLastWriteTime) ? TRUE : FALSE;
}

BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                        const FILETIME* lpLastWriteTime) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  return file && file->SetTimes(lpCreationTime, lpLastAccessTime, lpLastWriteTime) ? TRUE : FALSE;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;
  // An object may itself answer FILE_TYPE_UNKNOWN; the cleared error separates that from a bad
  // handle.
  SetLastError(NO_ERROR);
  return file->FileType();
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileObject> file = FileFromHandle(hFile);
  return file && file->Flush() ? TRUE : FALSE;
}

ZRKV_END_API
