/*
 * Runs Win32 file calls on a POSIX host and checks them from two sides: the return value with
 * GetLastError, and what the host's own file system then holds. The fixture owns a temporary
 * system root in which a path such as C:\Data\x appears as C/Data/x, so a test can prepare a file
 * on one side and inspect it on the other. GetLastError has to be read before the next file call,
 * because that call may replace the value. The cross-process tests fork a child that holds a
 * handle, with pipes fixing the order of events. The wildcard matcher is also tested alone,
 * without files.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>
#include <zrkv/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "file/file_object.h"
#include "file/find_pattern.h"
#include "kernel/utf.h"
#include "temp_root.h"

namespace {

using zrkv::Utf16ToUtf8;

// GoogleTest builds a new fixture object for each test, so root_ is constructed before a test's
// body and destroyed after it. The helpers that don't need the root are static.
class FileTest : public ::testing::Test {
 protected:
  // Passes null for the security attributes and the template file. Nothing runs after CreateFileW,
  // so the caller can read its last error directly. The caller must close the returned handle.
  static HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
  // Reads from the current file pointer, not from the start, in pieces of up to 256 bytes until a
  // read returns nothing. A failing read ends the loop too, so it shows up as a string shorter
  // than the caller expects.
  static std::string ReadAll(HANDLE h) {
    std::string out;
    char buffer[256];
    DWORD got;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
    return out;
  }
  // A short write counts as a failure: the result is true only if the reported count equals the
  // number of bytes asked for.
  static bool Write(HANDLE h, const std::string& bytes) {
    DWORD put = 0;
    return WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
  }
  // Asks the host directly and so bypasses the Win32 name lookup. The spelling must match exactly
  // on a case-sensitive host, which is how tests see the case in which a name was really stored.
  bool HostExists(const std::string& relative) const {
    struct stat st;
    return stat(root_.HostPath(relative).c_str(), &st) == 0;
  }

  // Paths given to its ReadFile, WriteFile and HostPath are relative and use forward slashes, with
  // the drive letter as the first directory: C:\f.txt is "C/f.txt".
  zrkv_test::TempSystemRoot root_;
};

TEST_F(FileTest, PathsMapIntoTheRootWhateverTheirCase) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
  HANDLE h = Open(u"C:\\Data\\Mixed.INI", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "[s]\r\n"));
  EXPECT_TRUE(CloseHandle(h));
  // The exact spelling works on the host, so creating the file kept the case of the name as given.
  EXPECT_EQ(root_.ReadFile("C/Data/Mixed.INI"), "[s]\r\n");

  // The drive letter, the directory and the file name all differ in case here, and the separators
  // are forward slashes.
  h = Open(u"c:/DATA/mixed.ini", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h), "[s]\r\n");
  CloseHandle(h);
  // CREATE_NEW in another case finds the same file rather than a second one.
  EXPECT_EQ(Open(u"C:\\data\\MIXED.INI", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
}

TEST_F(FileTest, PathsLeavingTheRootAreRefusedByEveryCall) {
  // Two paths climb above the drive: C:\Windows\..\..\x.txt goes one level down and two up. The
  // others are rooted without a drive or name a network share, and must not reach the host
  // directories spelled the same way.
  const char16_t* escapes[] = {u"C:\\..\\..\\..\\etc\\passwd", u"C:\\Windows\\..\\..\\x.txt", u"/etc/passwd",
                               u"\\\\server\\share\\x.txt", u"\\tmp\\x"};
  for (const char16_t* path : escapes) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    // Clearing the last error first means that a nonzero value afterwards must come from the
    // refused open.
    SetLastError(0);
    EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_FALSE(CreateDirectoryW(path, nullptr));
    // The source is a directory that does exist, so the refusal has to come from the target path.
    // The check after the loop confirms that the directory is still in place.
    EXPECT_FALSE(MoveFileExW(u"C:\\Windows\\Temp", path, MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(CopyFileW(path, u"C:\\copy.txt", FALSE));
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(path, &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetCurrentDirectoryW(path));
  }
  // The refused copies must not leave a target behind either, not even an empty one.
  EXPECT_FALSE(HostExists("C/copy.txt"));
  EXPECT_TRUE(HostExists("C/Windows/Temp"));
}

TEST_F(FileTest, CreationDispositionsOnExistingAndMissingFiles) {
  // Each row gives the disposition, whether the file exists beforehand, and the expected outcome.
  // An error can accompany success: CREATE_ALWAYS and OPEN_ALWAYS open an existing file and still
  // report ERROR_ALREADY_EXISTS, which is how a caller learns that the file was there.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // nullptr: no file afterwards
  } cases[] = {
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    // The result is ignored because the previous round may have left no file. What matters is that
    // each round starts without one.
    DeleteFileW(u"C:\\f.txt");
    if (c.exists) root_.WriteFile("C/f.txt", "old");
    // A stale value that no row expects. Successful opens must replace it too, with ERROR_SUCCESS
    // or ERROR_ALREADY_EXISTS, so the error column is checked on every row.
    SetLastError(12345);
    HANDLE h = Open(u"C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    // The handle shares nothing, so leaving it open would make the deletion at the start of the
    // next round fail.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(HostExists("C/f.txt"), c.contentAfter != nullptr);
    if (c.contentAfter) { EXPECT_EQ(root_.ReadFile("C/f.txt"), c.contentAfter); }
  }
}

TEST_F(FileTest, CreateFileRefusals) {
  root_.WriteFile("C/ro.txt", "r");
  // The attribute is set through the Win32 call, and the rows for ro.txt below depend on it.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // The rows separate causes that are easily confused. A missing parent directory gives
  // ERROR_PATH_NOT_FOUND even when creating. Dispositions 0 and 6 lie just outside the valid range
  // of 1 to 5. TRUNCATE_EXISTING without GENERIC_WRITE is a bad parameter, not a denied access,
  // although the file is read-only. CREATE_ALWAYS and delete-on-close are denied on a read-only
  // file even when only reading is requested, since both would destroy its content.
  struct Case {
    const char16_t* path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"C:\\missing\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\missing\\x.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\x.txt", GENERIC_WRITE, 0, 0, ERROR_INVALID_PARAMETER},
      {u"C:\\x.txt", GENERIC_WRITE, 6, 0, ERROR_INVALID_PARAMETER},
      {u"C:\\ro.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {u"C:\\Windows", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {u"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {u"C:\\ro.txt", GENERIC_READ, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {u"C:\\ro.txt", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, ERROR_ACCESS_DENIED},
      {u"C:\\a*b.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_INVALID_NAME},
      {u"", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    EXPECT_EQ(Open(c.path, c.access, FILE_SHARE_READ, c.disposition, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Rows with CREATE_ALWAYS and TRUNCATE_EXISTING went through this file, so its content shows
  // that the refusals came before any truncation.
  EXPECT_EQ(root_.ReadFile("C/ro.txt"), "r");

  // A read-only file still opens for reading, and a directory with backup semantics.
  HANDLE h = Open(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = Open(u"C:\\Windows", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(FileTest, ReadWriteSeekAndTruncate) {
  HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(h, "hello world"));
  // Writing left the pointer at 11, the end of "hello world". Offset 6 is the "w", so the next
  // five bytes are "world" and the pointer is at 11 again.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buffer, 5, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "world");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  // Distances are signed: 11 - 5 = 6 from the end, and then 6 - 2 = 4 from the current position.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 4u);

  // A seek before the start fails and leaves the pointer.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  // Moving by 0 from FILE_CURRENT is the way to ask for the pointer without changing it. It is
  // still 4, so the failed seek had no effect.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);
  // The move methods are 0, 1 and 2, so 3 is the first invalid one.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The high part: 0x1'00000005 is reported as 5 with 1 in the high word; without the high
  // pointer the position could not be reported and the move is refused.
  LONG high = 1;
  // The high word is both input and output: it supplies the upper 32 bits of the distance and
  // receives those of the new position.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  // Sets the end at the pointer, so the 11-byte file grows to 0x100000005 bytes. The size checks
  // below need a size that does not fit in 32 bits.
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 1u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0x100000005LL);
  // The end lies at 0x100000005, which needs a high word, and none can be returned here.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A real position of 0xFFFFFFFF looks like the failure value: NO_ERROR tells them apart.
  high = -1;  // with the high part, -1 is the 64-bit distance -1
  // Both halves together form -1, a position before the start. This is a real failure, unlike the
  // next seek, which returns the same value.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(high, -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  high = 0;
  // Puts a stale error in place, so that NO_ERROR below can only come from the seek clearing it.
  SetLastError(ERROR_GEN_FAILURE);
  // With a high word of 0 the low word is unsigned: the target is 4294967295, not -1. The call
  // succeeds although its return value equals INVALID_SET_FILE_POINTER.
  EXPECT_EQ(SetFilePointer(h, LONG(0xFFFFFFFF), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));

  LARGE_INTEGER distance, now;
  distance.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(h, distance, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 3);
  // The same call now shortens the file: with the pointer at 3, only "hel" remains of the text.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  EXPECT_EQ(GetFileType(h), DWORD(FILE_TYPE_DISK));
  EXPECT_TRUE(FlushFileBuffers(h));

  // Transfers at an OVERLAPPED record's offset leave the file pointer alone.
  OVERLAPPED at = {};
  // Two bytes from offset 1 of "hel" are "el". The pointer stays at 3, where SetFilePointerEx put
  // it, and InternalHigh receives the number of bytes transferred.
  at.Offset = 1;
  ASSERT_TRUE(ReadFile(h, buffer, 2, &got, &at));
  EXPECT_EQ(std::string(buffer, got), "el");
  EXPECT_EQ(at.InternalHigh, 2u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u);
  CloseHandle(h);
  EXPECT_EQ(root_.ReadFile("C/data.bin"), "hel");
}

TEST_F(FileTest, HandleRightsAndBadArguments) {
  root_.WriteFile("C/f.txt", "abc");
  // Both handles share reading and writing, so they can be open together, and the refusals below
  // come from each handle's own access rights.
  HANDLE reader = Open(u"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE writer = Open(u"C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  // Starts at a value no call here would report, so the 0 checked after the failed write proves
  // that the call reset the count.
  DWORD n = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(writer, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Without an OVERLAPPED record the count pointer is required, since there is no other place to
  // report how much was read.
  EXPECT_FALSE(ReadFile(reader, buffer, 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadFile(reader, nullptr, 1, &n, nullptr));
  EXPECT_FALSE(GetFileSizeEx(reader, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  CloseHandle(reader);
  CloseHandle(writer);

  // Closed, invalid and foreign handles are refused, never used.
  HANDLE bad[] = {reader, INVALID_HANDLE_VALUE, nullptr, reinterpret_cast<HANDLE>(0x12345678)};
  // The first entry is the handle closed just above, so its old value must no longer reach the
  // file. GetFileSize and GetFileType signal the failure through their own special values rather
  // than FALSE.
  for (HANDLE h : bad) {
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileType(h), DWORD(FILE_TYPE_UNKNOWN));
  }
  // Closing a handle a second time is reported as a failure.
  EXPECT_FALSE(CloseHandle(reader));
}

TEST_F(FileTest, ShareModesBetweenHandles) {
  root_.WriteFile("C/s.txt", "data");
  // Short names keep the table below readable: one letter for an access right, and S with a letter
  // for the matching share right.
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
  // Two opens are compatible only if each one's access is covered by the other's share mode, so
  // the check runs both ways. For a writer sharing reading, followed by a reader sharing only
  // reading, the first allows the second, but the second does not allow the writing already going
  // on, so it is refused. DELETE follows the same rule as reading and writing.
  struct Case {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SR, false},       // the first does not share writing
      {R, SR | SW, W, SR, true},  // denying writing is no conflict while nobody else writes
      {R, SR | SW, W, SR | SW, true},
      {W, SR, R, SR, false},  // the second would deny writing, which the first does
      {W, SR, R, SR | SW, true},
      {R, 0, R, SR | SW | SD, false},
      {R | W, SR | SW, R | W, SR | SW, true},
      {R, SR, D, SR, false},
      {R, SR | SD, D, SR, true},
      {0, 0, R | W, 0, true},  // an open for attributes only is not counted
      {R | W, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    HANDLE first = Open(u"C:\\s.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // A different spelling of the same name: sharing must be tracked by file, not by the path
    // text.
    HANDLE second = Open(u"C:\\S.TXT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
    // Once the first handle is gone nothing is left in the way.
    second = Open(u"C:\\s.txt", c.access2, 0, OPEN_EXISTING);
    // This open shares nothing, so it would conflict with any counted access that a closed handle
    // had left behind.
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
}

TEST_F(FileTest, ShareModesGuardDeleteMoveAndTruncation) {
  root_.WriteFile("C/s.txt", "data");
  // Leaves out FILE_SHARE_DELETE. Renaming takes away the old name just as deleting does, so both
  // calls below must be refused while this handle is open.
  HANDLE h = Open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(u"C:\\s.txt", u"C:\\t.txt", 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseHandle(h);

  // A truncating open must share with the reader like any writer.
  h = Open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // The reader shares only reading, so the writing access is what conflicts.
  EXPECT_EQ(Open(u"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // The content is intact, so the share check must come before CREATE_ALWAYS empties the file.
  EXPECT_EQ(root_.ReadFile("C/s.txt"), "data");
  CloseHandle(h);

  // With FILE_SHARE_DELETE the file may be deleted while the handle still reads; its name goes with
  // the handle.
  h = Open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));
  // The deletion has already succeeded, yet the open handle still reads the whole content.
  EXPECT_EQ(ReadAll(h), "data");
  CloseHandle(h);
  EXPECT_FALSE(HostExists("C/s.txt"));
}

TEST_F(FileTest, ShareModesHoldAcrossProcesses) {
  root_.WriteFile("C/s.txt", "data");
  // Two pipes, one for each direction: the child reports on ready that it has tried to open the
  // file, and the parent tells it on done that it may exit.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child opens the file sharing nothing, reports 'y' or 'n', and then blocks reading from
  // done, so its handle stays open while the parent tries its own open. It leaves through _exit,
  // which avoids returning into the test runner and destroying the fixture the parent still uses.
  // It never calls CloseHandle, so the end of the process has to release the file.
  if (child == 0) {
    HANDLE h = CreateFileW(u"C:\\s.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported. Without this wait the parent might open the file first,
  // and the result would depend on timing.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(Open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  // The parent shares reading and writing, so the conflict comes from the child's share mode of 0,
  // which must be visible outside the child's process.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // The wait must come before the next open, because the child's hold on the file lasts until the
  // process has ended.
  waitpid(child, &status, 0);
  // A raw status of 0 means a normal exit with code 0. The child's _exit(2), used when a pipe
  // transfer fails, would give a nonzero status.
  EXPECT_EQ(status, 0);
  HANDLE h = Open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFile) {
  HANDLE h = Open(u"C:\\Windows\\Temp\\scratch.tmp", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "x"));
  // The flag acts only at closing time, so until then the file is an ordinary entry on the host.
  EXPECT_TRUE(HostExists("C/Windows/Temp/scratch.tmp"));
  // Another open must share deleting with the doomed handle.
  EXPECT_EQ(Open(u"C:\\Windows\\Temp\\scratch.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(HostExists("C/Windows/Temp/scratch.tmp"));
}

TEST_F(FileTest, FindPatterns) {
  // The names are chosen to tell the rules apart: mixed case, a name without a dot, and one with
  // two dots, where .ini is not the final extension.
  for (const char* name : {"a.ini", "B.INI", "abc", "aXc.txt", "noext", "x.ini.bak"})
    root_.WriteFile(std::string("C/dir/") + name, "12345");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir\\sub", nullptr));
  // Collects all names matching the pattern in the order they are delivered, and stores the last
  // error of a failed first call, or 0 if the search started.
  auto find = [](const char16_t* pattern, DWORD* error) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it must be stored before
    // FindNextFileW overwrites data.
    do names.push_back(Utf16ToUtf8(data.cFileName));
    while (FindNextFileW(h, &data));
    // FALSE from FindNextFileW can mean an error as well as the end, and only ERROR_NO_MORE_FILES
    // shows that the listing is complete.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using Names = std::vector<std::string>;
  // The order is part of the expectation, because vectors are compared. Names sort without regard
  // to case: "abc" comes before "aXc.txt", and "B.INI" falls between the names in a and "noext".
  const Names all = {".", "..", "a.ini", "abc", "aXc.txt", "B.INI", "noext", "sub", "x.ini.bak"};
  // A few rows show the DOS rules. "*.*" also returns names without a dot, such as "noext", while
  // "*." returns only those without an extension, directories included. "*.ini" skips "x.ini.bak",
  // since nothing may follow the extension. A missing directory, or a file used as one, gives
  // ERROR_PATH_NOT_FOUND, while an existing directory without a match gives ERROR_FILE_NOT_FOUND.
  struct Case {
    const char16_t* pattern;
    Names names;
    DWORD error;
  } cases[] = {
      {u"C:\\dir\\*.ini", {"a.ini", "B.INI"}, 0},
      {u"C:\\DIR\\*.INI", {"a.ini", "B.INI"}, 0},
      {u"C:\\dir\\a?c", {"abc"}, 0},
      {u"C:\\dir\\a?c*", {"abc", "aXc.txt"}, 0},
      {u"C:\\dir\\*.*", all, 0},
      {u"C:\\dir\\*", all, 0},
      {u"C:\\dir\\*.", {".", "..", "abc", "noext", "sub"}, 0},
      {u"C:\\dir\\?.ini", {"a.ini", "B.INI"}, 0},
      {u"C:\\dir\\*.bak", {"x.ini.bak"}, 0},
      {u"C:\\dir\\ABC", {"abc"}, 0},
      {u"C:\\dir\\zz*", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\dir\\", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\nodir\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"C:\\dir\\abc\\*", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.pattern));
    DWORD error;
    EXPECT_EQ(find(c.pattern, &error), c.names);
    EXPECT_EQ(error, c.error);
  }
  // A drive's root has no "." and "..".
  DWORD error;
  // The drive's root also holds the system directories, so only single names are counted instead
  // of comparing the full list.
  Names top = find(u"C:\\*", &error);
  EXPECT_EQ(std::count(top.begin(), top.end(), "."), 0);
  EXPECT_EQ(std::count(top.begin(), top.end(), "dir"), 1);
}

// File names are arbitrary UTF-16 as well: names that differ only in an unpaired surrogate name
// two files, and the directory lists each as it was created.
TEST_F(FileTest, NamesWithUnpairedSurrogatesStayDistinct) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
  // An unpaired high surrogate, an unpaired low one, and U+FFFD, the character lossy conversions
  // commonly put in their place. If the first two were converted that way, all three names would
  // collapse into one and the second CREATE_NEW would fail.
  const std::u16string names[] = {u"v\xD800", u"v\xDC01", u"v\xFFFD"};
  for (size_t i = 0; i < 3; ++i) {
    HANDLE h = Open((u"C:\\dir\\" + names[i]).c_str(), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
    // Each file holds its own digit, "1" to "3", so that reading it back shows which file a name
    // really reached.
    EXPECT_TRUE(Write(h, std::string(1, char('1' + i))));
    CloseHandle(h);
  }
  // A set, because this test is about which names come back, in their exact UTF-16 units, and not
  // about their order.
  std::set<std::u16string> found;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\dir\\v*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do found.insert(data.cFileName);
  while (FindNextFileW(h, &data));
  FindClose(h);
  EXPECT_EQ(found, std::set<std::u16string>(names, names + 3));
  for (size_t i = 0; i < 3; ++i) {
    // The directory is spelled in another case, so the lookup must fold case and still keep the
    // surrogates apart.
    HANDLE file = Open((u"C:\\DIR\\" + names[i]).c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(file), std::string(1, char('1' + i)));
    CloseHandle(file);
  }
}

TEST_F(FileTest, FindDataDescribesTheEntries) {
  root_.WriteFile("C/dir/zv1.cap", "12345");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\dir\\sub", nullptr));
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\dir\\zv*.cap", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // A file whose attributes were never set reports FILE_ATTRIBUTE_ARCHIVE.
  EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  // Only one entry matches, so the search ends at once. The find handle still has to be closed
  // after that.
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // A pattern without wildcards describes the named entry itself, here the directory, and not its
  // contents.
  h = FindFirstFileW(u"C:\\dir\\sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);

  // The ANSI forms, as the language monitor uses them.
  WIN32_FIND_DATAA narrow;
  h = FindFirstFileA("C:\\dir\\ZV*.CAP", &narrow);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The result carries the stored spelling, not the upper case of the pattern.
  EXPECT_STREQ(narrow.cFileName, "zv1.cap");
  EXPECT_FALSE(FindNextFileA(h, &narrow));
  FindClose(h);
  EXPECT_EQ(FindFirstFileW(u"C:\\dir\\*", nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A file handle is not a find handle.
  HANDLE file = CreateFileW(u"C:\\dir\\zv1.cap", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The handle is valid but of another kind, so FindClose must refuse it. The successful
  // CloseHandle that follows shows that the refused call did not close the file.
  EXPECT_FALSE(FindClose(file));
  EXPECT_TRUE(CloseHandle(file));
}

// Needs no fixture, since the matcher works on the two strings alone.
TEST(FindPattern, DosWildcardRules) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  } cases[] = {
      {u"*.?", u"abc", true},        {u"*.?", u"ab.c", true},     {u"*.?", u"ab.cd", false},
      {u"a?", u"a", true},           {u"a?", u"ab", true},        {u"a?", u"abc", false},
      {u"a?c", u"ac", false},        {u"a??.txt", u"a.txt", true}, {u"*.txt", u"a.b.txt", true},
      {u"*.txt", u"txt", false},     {u"*", u"", true},           {u"x*y*z", u"XaaYbbZ", true},
      {u"*.*", u"noext", true},      {u"*.", u"a.b", false},      {u"\u00e9*", u"\u00c9t\u00e9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrkv::FindPattern(c.pattern).Matches(c.name), c.matches)
        << Utf16ToUtf8(c.pattern) << " / " << Utf16ToUtf8(c.name);
}

// A move deferred to the next start touches no file; it is recorded in order, the target marked
// when it may be replaced, and a deletion with an empty target.
TEST_F(FileTest, DelayedMovesAreRecordedForTheNextStart) {
  // Source and target hold different letters, so the later reads would notice if the move were
  // carried out at once.
  root_.WriteFile("C/Windows/new.tmp", "N");
  root_.WriteFile("C/Windows/old.dll", "O");
  EXPECT_TRUE(MoveFileExW(u"C:\\Windows\\new.tmp", u"C:\\Windows\\old.dll",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  // A null target asks for a deletion. The file was never created and the call still succeeds,
  // since a deferred request does not depend on the file being there.
  EXPECT_TRUE(MoveFileExW(u"C:\\Windows\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  // The two flags cannot be combined. The refused request must also leave no record: the pair
  // a.txt and b.txt appears only once in the expected list.
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(root_.ReadFile("C/Windows/new.tmp"), "N");
  EXPECT_EQ(root_.ReadFile("C/Windows/old.dll"), "O");

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t list[512] = {};
  // The size goes in and comes out in bytes, not characters: 512 UTF-16 units are 1024 bytes on
  // the way in.
  DWORD type = 0, size = sizeof list;
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(list),
                             &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
  const std::vector<std::u16string> expected = {
      u"\\??\\C:\\Windows\\new.tmp", u"!\\??\\C:\\Windows\\old.dll", u"\\??\\C:\\Windows\\gone.txt",
      u"", u"\\??\\C:\\a.txt", u"\\??\\C:\\b.txt"};
  // Each entry ends with a NUL (the deletion's target is one alone), the list with one more.
  ASSERT_GE(size, 4u);
  EXPECT_EQ(list[size / 2 - 1], 0);
  // size / 2 is the number of UTF-16 units. The explicit length leaves out the list's final NUL
  // and keeps the ones inside, where a plain conversion from the pointer would stop at the first.
  std::u16string whole(list, size / 2 - 1);
  std::u16string want;
  // The NUL is appended as a character, so it becomes part of the string and the comparison covers
  // the separators too.
  for (const auto& e : expected) want += e + u'\0';
  EXPECT_EQ(whole, want);
}

TEST_F(FileTest, MoveAndCopy) {
  root_.WriteFile("C/a.txt", "A");
  root_.WriteFile("C/b.txt", "B");
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // The target differs from b.txt only in case, and still counts as the existing file.
  EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\B.TXT"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(root_.ReadFile("C/a.txt"), "A");
  EXPECT_EQ(root_.ReadFile("C/b.txt"), "B");
  EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\B.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(HostExists("C/a.txt"));
  // The target was given as B.txt, but the content is found under b.txt: a replaced file keeps its
  // stored spelling.
  EXPECT_EQ(root_.ReadFile("C/b.txt"), "A");

  // Only the case changes: the entry takes the new spelling.
  EXPECT_TRUE(MoveFileW(u"C:\\b.txt", u"C:\\Bee.TXT"));
  // Source and target name the same entry when case is ignored, so the check for an existing
  // target must make an exception here.
  EXPECT_TRUE(MoveFileW(u"C:\\bee.txt", u"C:\\BEE.txt"));
  EXPECT_TRUE(HostExists("C/BEE.txt"));
  EXPECT_FALSE(HostExists("C/Bee.TXT"));

  EXPECT_FALSE(MoveFileW(u"C:\\none.txt", u"C:\\x.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileW(u"C:\\BEE.txt", u"C:\\nodir\\x.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // MOVEFILE_REPLACE_EXISTING applies to files only, so an existing directory is not replaced.
  EXPECT_FALSE(MoveFileExW(u"C:\\BEE.txt", u"C:\\Windows", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A null target has a meaning only together with MOVEFILE_DELAY_UNTIL_REBOOT.
  EXPECT_FALSE(MoveFileExW(u"C:\\BEE.txt", nullptr, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  root_.WriteFile("C/c.txt", "C");
  // TRUE makes the copy fail if the target exists. The error is ERROR_FILE_EXISTS, whereas a move
  // in the same situation reports ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(CopyFileW(u"C:\\BEE.txt", u"C:\\c.txt", TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_EQ(root_.ReadFile("C/c.txt"), "C");
  EXPECT_TRUE(CopyFileW(u"C:\\BEE.txt", u"C:\\c.txt", FALSE));
  EXPECT_EQ(root_.ReadFile("C/c.txt"), "A");
  EXPECT_TRUE(CopyFileW(u"C:\\BEE.txt", u"C:\\Windows\\d.txt", TRUE));
  EXPECT_EQ(root_.ReadFile("C/Windows/d.txt"), "A");
  EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\e.txt", FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Both names lead to one file. The copy must be refused before the target is emptied, or the
  // source's content would be lost with it, which the next line checks.
  EXPECT_FALSE(CopyFileW(u"C:\\c.txt", u"C:\\C.TXT", FALSE));
  EXPECT_EQ(root_.ReadFile("C/c.txt"), "A");
}

TEST_F(FileTest, DirectoriesAndAttributes) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\New", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\new", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // Only the last directory of a path is created. C:\a is missing, so the call fails rather than
  // creating both.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(CreateDirectoryA("C:\\New\\Sub", nullptr));
  root_.WriteFile("C/New/f.txt", "f");

  EXPECT_EQ(GetFileAttributesW(u"C:\\new\\SUB"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("C:\\New\\F.TXT"), DWORD(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(u"C:\\New\\none"), INVALID_FILE_ATTRIBUTES);
  // The two errors tell the caller where the path breaks: here only the last name is missing,
  // while below its parent directory is missing too.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"C:\\none\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  EXPECT_TRUE(SetFileAttributesW(u"C:\\New\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\New\\f.txt", GetFileExInfoStandard, &info));
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(info.nFileSizeLow, 1u);
  // The value is the upper bound of the enumeration, not an information level, and so is invalid.
  EXPECT_FALSE(GetFileAttributesExW(u"C:\\New\\f.txt", GetFileExMaxInfoLevel, &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The read-only attribute blocks deletion until it is cleared, as done next.
  EXPECT_FALSE(DeleteFileW(u"C:\\New\\f.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetFileAttributesW(u"C:\\New\\f.txt", FILE_ATTRIBUTE_NORMAL));
  // Before any attributes were set, this file reported ARCHIVE. After FILE_ATTRIBUTE_NORMAL is set
  // it reports NORMAL, so the archive state has been cleared as well.
  EXPECT_EQ(GetFileAttributesW(u"C:\\New\\f.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));

  // The directory still holds f.txt and Sub. The removals below therefore go from the inside out.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\New"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\New\\f.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileW(u"C:\\New\\Sub"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileA("C:\\New\\none.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(DeleteFileA("C:\\New\\F.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\New\\sub"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\NEW"));
  EXPECT_FALSE(HostExists("C/New"));
  // The root of a drive cannot be removed.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
}

TEST_F(FileTest, TrailingDotsAndSpacesOfTheLastNameAreDropped) {
  // Dots and spaces are dropped in any mixture: "trail.txt. . " becomes "trail.txt".
  HANDLE h = Open(u"C:\\trail.txt. . ", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "x"));
  CloseHandle(h);
  EXPECT_EQ(root_.ReadFile("C/trail.txt"), "x");
  // The stripping comes before the lookup, so this name meets the existing file instead of
  // creating another.
  EXPECT_EQ(Open(u"C:\\TRAIL.TXT.", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_TRUE(DeleteFileW(u"C:\\trail.txt "));
  EXPECT_FALSE(HostExists("C/trail.txt"));

  EXPECT_TRUE(CreateDirectoryW(u"C:\\dir..", nullptr));
  EXPECT_TRUE(HostExists("C/dir"));
  // The long-path form takes the name as it is written.
  h = Open(u"\\\\?\\C:\\keep. ", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(HostExists("C/keep. "));
  EXPECT_FALSE(HostExists("C/keep"));
}

TEST_F(FileTest, DirectoryPathsEndAt248CharactersWithoutTheLongPathPrefix) {
  // Full paths of 248 and 249 characters: "C:\" and one long name.
  std::u16string fits = u"C:\\" + std::u16string(245, u'd');
  // 3 + 245 = 248 characters is the longest path accepted, and 3 + 246 = 249 is one too many.
  // Different letters keep the two directories apart.
  std::u16string over = u"C:\\" + std::u16string(246, u'e');
  EXPECT_TRUE(CreateDirectoryW(fits.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(over.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(HostExists("C/" + std::string(246, 'e')));
  // A relative path counts with the directory it is taken in.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Windows"));
  // The name alone has 239 characters, but "C:\Windows\" adds 11, which makes 250.
  EXPECT_FALSE(CreateDirectoryW(std::u16string(239, u'f').c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  // This is the path refused above. With the prefix the limit no longer applies, so the refusal
  // was about the length and not the name.
  EXPECT_TRUE(CreateDirectoryW((u"\\\\?\\" + over).c_str(), nullptr));
  EXPECT_TRUE(HostExists("C/" + std::string(246, 'e')));
}

TEST_F(FileTest, DeletedFileKeepsItsNameUntilItsLastHandleCloses) {
  root_.WriteFile("C/p.txt", "data");
  HANDLE reader = Open(u"C:\\p.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeleteFileW(u"C:\\p.txt"));
  // The name is there and every open of it, a new file's included, is refused.
  EXPECT_TRUE(HostExists("C/p.txt"));
  // The casts give the braced list a single element type, which the range loop needs.
  for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(CREATE_NEW), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)}) {
    SCOPED_TRACE(disposition);
    // Everything is shared, so the share mode cannot be the reason for the refusal. That is why
    // the error is ERROR_ACCESS_DENIED and not ERROR_SHARING_VIOLATION.
    EXPECT_EQ(Open(u"C:\\p.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  }
  // A file already waiting for its deletion cannot be deleted a second time.
  EXPECT_FALSE(DeleteFileW(u"C:\\p.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadAll(reader), "data");
  CloseHandle(reader);
  EXPECT_FALSE(HostExists("C/p.txt"));
  // CREATE_NEW succeeds only if the name is really free, so nothing of the deleted file remains.
  HANDLE fresh = Open(u"C:\\p.txt", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(fresh, INVALID_HANDLE_VALUE);
  CloseHandle(fresh);

  // A delete-on-close handle closed while another handle is open: the same.
  HANDLE doomed = Open(u"C:\\q.tmp", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                       FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(doomed, INVALID_HANDLE_VALUE);
  // Each handle shares what the other uses: this one allows the writing and the deletion of the
  // first, and the first allows reading.
  HANDLE other = Open(u"C:\\q.tmp", GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(doomed);
  // The first handle is closed but the other is still open, so the name is held in its pending
  // state until that one closes.
  EXPECT_EQ(Open(u"C:\\q.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(other);
  EXPECT_FALSE(HostExists("C/q.tmp"));
}

TEST_F(FileTest, DeletePendingEndsWithTheProcessThatHeldTheFile) {
  root_.WriteFile("C/held.txt", "data");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = CreateFileW(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // Keeps the process, and with it the handle, alive until the parent's signal. The child never
    // closes the handle itself.
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // An assertion, because without the child's handle the deletion would finish at once and the
  // checks below would have nothing to observe.
  ASSERT_EQ(c, 'y');
  ASSERT_TRUE(DeleteFileW(u"C:\\held.txt"));
  EXPECT_EQ(Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // SIGKILL cannot be caught, so no code of the child runs any more. The pending deletion must be
  // completed without its help.
  kill(child, SIGKILL);
  // Waits until the process is really gone; otherwise the next open could still find its handle in
  // place.
  waitpid(child, nullptr, 0);
  // Its handle went with it: the name is free.
  EXPECT_EQ(Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // ERROR_FILE_NOT_FOUND instead of the earlier ERROR_ACCESS_DENIED shows that the deletion is
  // complete and no longer pending.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE fresh = Open(u"C:\\held.txt", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(fresh, INVALID_HANDLE_VALUE);
  CloseHandle(fresh);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(FileTest, TempNamesAreUniqueAndCreated) {
  WCHAR path[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, path);
  EXPECT_EQ(std::u16string(path), u"C:\\Windows\\Temp\\");
  // The length excludes the NUL: "C:\" has 3 characters, "Windows\" 8 and "Temp\" 5.
  EXPECT_EQ(n, 16u);
  // The path itself would fit in 16 units, but not its NUL. The call must leave the buffer's text
  // alone, because the loop below still uses it.
  EXPECT_EQ(GetTempPathW(16, path), 17u);  // too small: the size with the NUL

  std::set<std::u16string> names;
  for (int i = 0; i < 200; ++i) {
    WCHAR name[MAX_PATH];
    // The number 0 asks the call to find a free name and create the file. Only the first three
    // characters of the prefix are used, so "zrkvx" becomes "zrk".
    UINT unique = GetTempFileNameW(path, u"zrkvx", 0, name);
    ASSERT_NE(unique, 0u);
    std::u16string text(name);
    // rfind starting at position 0 can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(text.rfind(u"C:\\Windows\\Temp\\zrk", 0), 0u) << Utf16ToUtf8(text);
    EXPECT_EQ(text.substr(text.size() - 4), u".tmp");
    EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    // The files are not deleted between rounds, so each call has to avoid the names already taken.
    names.insert(text);
  }
  EXPECT_EQ(names.size(), 200u);

  WCHAR name[MAX_PATH];
  // A nonzero number is used as it is, written in hexadecimal after the prefix, and returned
  // unchanged.
  EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp", u"ab", 0xBEEF, name), 0xBEEFu);
  EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\abBEEF.tmp");
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
  EXPECT_EQ(GetTempFileNameW(u"C:\\nodir", u"ab", 0, name), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  EXPECT_EQ(GetTempFileNameW(nullptr, u"ab", 0, name), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(FileTest, FullPathsAndTheCurrentDirectory) {
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 3u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\");
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\windows\\system32\\"));
  // With no buffer the call returns the size needed including the NUL, 20. With enough room it
  // returns the length without it, 19.
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 20u);
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 19u);

  // The file part is an offset into the result: "C:\windows\system32\" has 20 characters, so
  // "x.ini" starts at index 20. In "C:\a\. ." the last name consists only of dots and spaces and
  // disappears, which leaves C:\a with its file part at 3. A path ending in a separator has no
  // file part.
  struct Case {
    const char16_t* given;
    const char16_t* full;
    int filePart;  // index of the file part, -1 for none
  } cases[] = {
      {u"x.ini", u"C:\\windows\\system32\\x.ini", 20},
      {u"..\\win.ini", u"C:\\windows\\win.ini", 11},
      {u"D:/a/./b/../c.txt", u"D:\\a\\c.txt", 5},
      {u"C:\\dir\\", u"C:\\dir\\", -1},
      {u"C:\\", u"C:\\", -1},
      {u"*.ini", u"C:\\windows\\system32\\*.ini", 20},
      // The last name's trailing dots and spaces go; a pattern keeps them, and so does a name
      // followed by a separator.
      {u"trail.txt. . ", u"C:\\windows\\system32\\trail.txt", 20},
      {u"C:\\a\\. .", u"C:\\a", 3},
      {u"C:\\dir. \\", u"C:\\dir. \\", -1},
      {u"*.", u"C:\\windows\\system32\\*.", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.given));
    // Starts as a non-null marker, so rows without a file part prove that the call stores a null
    // pointer rather than leaving the variable alone.
    LPWSTR part = reinterpret_cast<LPWSTR>(1);
    DWORD n = GetFullPathNameW(c.given, MAX_PATH, buffer, &part);
    EXPECT_EQ(std::u16string(buffer), c.full);
    EXPECT_EQ(n, std::u16string(c.full).size());
    EXPECT_EQ(part, c.filePart < 0 ? nullptr : buffer + c.filePart);
    // A buffer of exactly n units has no room for the NUL, so the needed size n + 1 comes back.
    EXPECT_EQ(GetFullPathNameW(c.given, n, buffer, nullptr), n + 1);
  }
  // Going above the drive's root is an error, not a path cut off at the root.
  EXPECT_EQ(GetFullPathNameW(u"C:\\..\\..", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetFullPathNameW(nullptr, MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nodir"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  root_.WriteFile("C/f.txt", "x");
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\f.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  // The current directory and the folders above it stay.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Windows\\System32"));
  // The directory was made current above under a lower-case spelling, and is still recognised as
  // in use.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

  // Long and short names are the names themselves, for entries that exist.
  EXPECT_EQ(GetLongPathNameW(u"C:\\F.TXT", buffer, MAX_PATH), 8u);
  // The name comes back as the caller wrote it, although the file is stored as f.txt.
  EXPECT_EQ(std::u16string(buffer), u"C:\\F.TXT");
  // A buffer of 4 is too small: the path has 8 characters, and 9 units are needed with the NUL.
  EXPECT_EQ(GetShortPathNameW(u"C:\\f.txt", buffer, 4), 9u);
  EXPECT_EQ(GetShortPathNameW(u"C:\\none.txt", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  ULARGE_INTEGER available, total, free;
  EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\Windows", &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(available.QuadPart, total.QuadPart);
  // A null path is accepted, and null pointers may stand for the figures that are not wanted.
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr));
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\nodir", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

// A test can set the free space every disk reports; the cluster form and the entries found by
// name in KERNEL32.DLL report the same figure.
TEST_F(FileTest, FreeSpaceSwitchAndClusterForm) {
  // 300 << 20 is 314572800 bytes, or 300 MiB.
  ZrkvSetFreeDiskSpace(TRUE, 300ull << 20);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\Windows", &available, &total, &free));
  EXPECT_EQ(available.QuadPart, 300ull << 20);
  EXPECT_EQ(free.QuadPart, 300ull << 20);
  EXPECT_GE(total.QuadPart, free.QuadPart);
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(nullptr, &sectors, &bytes, &freeClusters, &clusters));
  // The cluster form gives the free space as a product of three DWORDs. Casting the first makes
  // the whole multiplication 64-bit, so it cannot overflow at 32 bits.
  EXPECT_EQ(ULONGLONG(freeClusters) * sectors * bytes, 300ull << 20);
  EXPECT_GE(clusters, freeClusters);
  HMODULE kernel = GetModuleHandleW(u"KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(GetProcAddress(kernel, "GetDiskFreeSpaceExW"), nullptr);
  EXPECT_NE(GetProcAddress(kernel, "GetDiskFreeSpaceW"), nullptr);
  // The switch is set by a plain call and does not belong to the fixture, so the test turns it off
  // itself. The check after it shows that the real figure is reported again.
  ZrkvSetFreeDiskSpace(FALSE, 0);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\Windows", &available, &total, &free));
  EXPECT_NE(free.QuadPart, 300ull << 20);
  EXPECT_FALSE(GetDiskFreeSpaceW(u"C:\\nodir", &sectors, &bytes, &freeClusters, &clusters));
}

TEST_F(FileTest, FileTimes) {
  HANDLE h = CreateFileW(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FILETIME holds its low half first, so the first number is the low one.
  FILETIME when = {0xD53E8000, 0x01D9A000};  // some day in 2023
  // The null pointers leave the creation and access times unchanged.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  FILETIME creation, access, write;
  ASSERT_TRUE(GetFileTime(h, &creation, &access, &write));
  EXPECT_EQ(write.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(write.dwLowDateTime, when.dwLowDateTime);
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t.txt", GetFileExInfoStandard, &info));
  // The time is read again by path after the handle was closed, so it must have been stored with
  // the file.
  EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);

  // Copies keep the last write time.
  ASSERT_TRUE(CopyFileW(u"C:\\t.txt", u"C:\\u.txt", TRUE));
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\u.txt", GetFileExInfoStandard, &info));
  EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, when.dwHighDateTime);
}

TEST_F(FileTest, AnsiNamesUseTheProcessCodePage) {
  HANDLE h = CreateFileA("C:\\caf\xe9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The byte E9 is an accented e in the code page. On the host the same name is stored in UTF-8,
  // as the two bytes C3 A9.
  EXPECT_TRUE(HostExists("C/caf\xc3\xa9.txt"));
  // The wide form finds the file under the upper-case accented letter, so case folding covers more
  // than ASCII.
  EXPECT_NE(GetFileAttributesW(u"C:\\CAF\u00c9.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// A device name reaches the area that registered for it, and the file calls work on its object.
TEST_F(FileTest, DeviceNamesGoToTheirOpener) {
  // A small device that overrides just the file type, reading and writing. Anything else a caller
  // tries, such as a seek, is answered by the base class.
  struct Port : zrkv::FileObject {
    DWORD FileType() const override { return FILE_TYPE_CHAR; }
    // Delivers at most two bytes, and fewer if the buffer is smaller, so memcpy never goes beyond
    // the size the caller gave.
    bool Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG*) override {
      *done = std::min<DWORD>(size, 2);
      std::memcpy(buffer, "OK", *done);
      return true;
    }
    bool Write(const void*, DWORD size, DWORD* done, const ULONGLONG*) override {
      *done = size;
      written += size;
      return true;
    }
    // Adds up the bytes of all writes, so the test can see that the data arrived at this object.
    DWORD written = 0;
  };
  // Shared ownership: the opener keeps its own reference through the capture, while the test uses
  // this one to look at the counter.
  auto port = std::make_shared<Port>();
  zrkv::RegisterDeviceOpener([port](std::u16string_view name, DWORD, DWORD, DWORD, DWORD)
                                 -> std::shared_ptr<zrkv::FileObject> {
    if (zrkv::EqualNoCase(name, u"ZRTEST01")) return port;
    // For a name it does not know, the opener sets the last error itself and returns null. The
    // final check below shows that the error reaches the caller of CreateFileW.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  });
  HANDLE h = Open(u"\\\\.\\zrtest01", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), DWORD(FILE_TYPE_CHAR));
  EXPECT_TRUE(Write(h, "abc"));
  EXPECT_EQ(port->written, 3u);
  char buffer[4];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  // Four bytes were requested and two delivered, so the string is built from the reported count.
  EXPECT_EQ(std::string(buffer, got), "OK");
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(CloseHandle(h));
  // The prefix marks a device name, but no device answers to it, so the open fails like one for a
  // missing file.
  EXPECT_EQ(Open(u"\\\\.\\NOSUCHDEV", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

}  // namespace
