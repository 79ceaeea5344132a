// ZRDVA035.DLL beside the libraries it ships with: the real common library it links against and
// the real USB transport, loaded from a fresh root as a caller loads them. (A program of its own,
// so that no test library of the same file name is ever loaded in the same process.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "device_io.h"
#include "usb_transport_fixture.h"

namespace {

TEST(ShippedDispatcher, OpensAUsbPortThroughTheRealCommonLibraryAndWrites) {
  zrkv_test::TempSystemRoot root;
  for (const char* file : {"ZRDVA035.DLL", "ZRCLB035.DLL", "ZRUSB035.DLL"})
    root.WriteFile(std::string("C/Program Files/Zordata/") + file,
                   zrusb_test::HostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/", file}).c_str()));
  // Where a load by bare name would find it, not beside the module.
  root.WriteFile("C/Windows/System32/ZRLPT035.DLL",
                 zrusb_test::HostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRLPT035.DLL"}).c_str()));
  zrkv_test::UsbPrinterPlug plug;  // no emulator: the device takes the bytes and drops them
  zrkv_test::PlugUsbPrinter(plug);
  HMODULE module = LoadLibraryA("C:\\Program Files\\Zordata\\ZRDVA035.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  auto io = reinterpret_cast<DeviceIO_IF_PROC>(reinterpret_cast<void*>(GetProcAddress(module, "DeviceIO_IF")));
  ASSERT_NE(io, nullptr);
  UINT_PTR handle = 0;
  DeviceIoOpenBlock open{nullptr, "USB001", &handle, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(io(DEVIO_OPEN, DEVKIND_AUTO, &open), 0);
  char data[] = "\x1b%-12345X@PJL\r\n";
  DWORD count = 0;
  DeviceIoTransferBlock write{data, DWORD(sizeof data - 1), &count, 1000};
  EXPECT_EQ(io(DEVIO_WRITE, handle, &write), 0);
  EXPECT_EQ(count, sizeof data - 1);
  EXPECT_EQ(io(DEVIO_CLOSE, handle, nullptr), 0);
  EXPECT_EQ(io(DEVIO_OPEN, DEVKIND_AUTO, &open), 0) << "a second open reuses the loaded USB library";
  EXPECT_EQ(io(DEVIO_CLOSE, handle, nullptr), 0);
  // A transport that is not installed beside the module is missing, wherever else it may be.
  DeviceIoOpenBlock parallel{nullptr, "LPT1:", &handle, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(io(DEVIO_OPEN, DEVKIND_AUTO, &parallel), DEVIO_E_LIBRARY);
  FreeLibrary(module);
}

}  // namespace
