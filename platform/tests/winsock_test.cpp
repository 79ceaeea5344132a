// Winsock built into the layer: loaded by name, its start-up count, and the interface list with
// Windows' flag numbering, from the host or from a list a test sets.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <zrkv/net.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace {

// The process's open host descriptors.
size_t OpenDescriptors() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

class Winsock : public ::testing::Test {
 protected:
  void TearDown() override {
    ZrkvSetInterfaceList(nullptr, 0);
    while (WSACleanup() == 0) {
    }
  }
  zrkv_test::TempSystemRoot root_;
};

TEST_F(Winsock, LoadsByNameAndCountsItsStartUps) {
  // The module answers by its bare name and by its file in the system directory, which exists.
  HMODULE bare = LoadLibraryA("Ws2_32.dll");
  HMODULE full = LoadLibraryA("C:\\Windows\\System32\\WS2_32.DLL");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare, full);
  EXPECT_NE(GetFileAttributesA("C:\\Windows\\System32\\Ws2_32.dll"), INVALID_FILE_ATTRIBUTES);
  for (const char* name : {"WSAStartup", "WSACleanup", "WSASocketA", "WSAIoctl", "closesocket"})
    EXPECT_NE(GetProcAddress(bare, name), nullptr) << name;

  EXPECT_EQ(WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0), INVALID_SOCKET);
  EXPECT_EQ(GetLastError(), DWORD(WSANOTINITIALISED));
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  WSADATA data{};
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  ASSERT_EQ(WSAStartup(MAKEWORD(3, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  // Two start-ups need two clean-ups.
  EXPECT_EQ(WSACleanup(), 0);
  SOCKET s = WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  FreeLibrary(full);
  FreeLibrary(bare);
}

// Only what WSASocketA handed out is a socket: host descriptors, kernel handles and closed
// sockets are WSAENOTSOCK, and closing one never closes what now has its number.
TEST_F(Winsock, SocketsAreHandlesOfTheirOwnKind) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET closed = WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  ASSERT_NE(closed, INVALID_SOCKET);
  ASSERT_EQ(closesocket(closed), 0);
  // A file made after the close, which may get the host descriptor the socket had.
  HANDLE file = CreateFileW(u"C:\\after.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const struct {
    const char* what;
    SOCKET s;
  } notSockets[] = {
      {"standard input", 0},
      {"a host descriptor", SOCKET(pipeFds[0])},
      {"a kernel handle", SOCKET(reinterpret_cast<UINT_PTR>(file))},
      {"a closed socket", closed},
      {"INVALID_SOCKET", INVALID_SOCKET},
  };
  for (const auto& c : notSockets) {
    SCOPED_TRACE(c.what);
    INTERFACE_INFO list[4];
    DWORD returned = 0;
    SetLastError(0);
    EXPECT_EQ(WSAIoctl(c.s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
    SetLastError(0);
    EXPECT_EQ(closesocket(c.s), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
  }
  // Everything refused is still open and works.
  EXPECT_GE(fcntl(0, F_GETFD), 0);
  EXPECT_GE(fcntl(pipeFds[0], F_GETFD), 0);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "data", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  CloseHandle(file);
  close(pipeFds[0]);
  close(pipeFds[1]);
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\after.txt", GetFileExInfoStandard, &attributes));
  EXPECT_EQ(attributes.nFileSizeLow, 4u);
}

// The clean-up that ends the last start-up closes every socket still open: their descriptors go,
// and after a new start-up the old values are no sockets. A clean-up that leaves a start-up
// standing closes nothing.
TEST_F(Winsock, TheLastCleanUpClosesEverySocketStillOpen) {
  const size_t before = OpenDescriptors();
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  std::vector<SOCKET> sockets;
  for (int i = 0; i < 50; ++i) {
    sockets.push_back(WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0));
    ASSERT_NE(sockets.back(), INVALID_SOCKET);
  }
  EXPECT_EQ(OpenDescriptors(), before + 50);
  ASSERT_EQ(WSACleanup(), 0);
  INTERFACE_INFO list[20];
  DWORD returned = 0;
  EXPECT_EQ(WSAIoctl(sockets[0], SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr),
            0);
  EXPECT_EQ(OpenDescriptors(), before + 50);
  ASSERT_EQ(WSACleanup(), 0);
  EXPECT_EQ(OpenDescriptors(), before);

  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  for (SOCKET old : {sockets.front(), sockets.back()}) {
    SetLastError(0);
    EXPECT_EQ(closesocket(old), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
    EXPECT_EQ(WSAIoctl(old, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
  }
  ASSERT_EQ(WSACleanup(), 0);

  // A program that starts Winsock for each socket it needs and never closes one leaks nothing.
  for (int round = 0; round < 2000; ++round) {
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    ASSERT_NE(WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0), INVALID_SOCKET);
    ASSERT_EQ(WSACleanup(), 0);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Winsock, InterfaceListHasWindowsFlagsAndWholeRecordsOnly) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  SOCKET s = WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  INTERFACE_INFO list[20] = {};
  DWORD returned = 0;
  // The host's own list: every machine has its loopback, flagged the Windows way (0x4, not 0x8).
  ASSERT_EQ(WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr), 0);
  bool loopback = false;
  for (DWORD i = 0; i < returned / sizeof(INTERFACE_INFO); ++i)
    if (list[i].iiAddress.AddressIn.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      loopback = true;
      EXPECT_EQ(list[i].iiFlags & (IFF_UP | IFF_LOOPBACK | IFF_POINTTOPOINT), ULONG(IFF_UP | IFF_LOOPBACK));
      EXPECT_EQ(list[i].iiAddress.AddressIn.sin_family, AF_INET);
    }
  EXPECT_TRUE(loopback);

  const ZRKV_INTERFACE set[] = {{IFF_UP | IFF_LOOPBACK, htonl(0x7F000001), htonl(0xFF000000)},
                                {IFF_BROADCAST, htonl(0xC0A80002), htonl(0xFFFFFF00)}};
  ZrkvSetInterfaceList(set, 2);
  ASSERT_EQ(WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr), 0);
  ASSERT_EQ(returned, 2 * sizeof(INTERFACE_INFO));
  EXPECT_EQ(list[1].iiFlags, ULONG(IFF_BROADCAST));
  EXPECT_EQ(list[1].iiBroadcastAddress.AddressIn.sin_addr.s_addr, htonl(0xC0A800FF));
  EXPECT_EQ(list[1].iiNetmask.AddressIn.sin_addr.s_addr, htonl(0xFFFFFF00));
  // Room for one of two: nothing, and WSAEFAULT.
  EXPECT_EQ(WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof(INTERFACE_INFO), &returned, nullptr,
                     nullptr),
            SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), DWORD(WSAEFAULT));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(WSAIoctl(s, 0x12345678, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), DWORD(WSAEINVAL));
  closesocket(s);
  EXPECT_EQ(WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned, nullptr, nullptr),
            SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
}

}  // namespace
