// Winsock built into the layer: loaded by name, its start-up count, and the interface list with
// Windows' flag numbering, from the host or from a list a test sets.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <zrkv/net.h>

#include <arpa/inet.h>

#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace {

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
