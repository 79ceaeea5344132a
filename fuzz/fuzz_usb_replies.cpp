// The USB transport against a simulated printer whose device descriptor, configuration
// descriptor and device-ID reply are fuzz bytes: open (the vendor mode reads its pipes from the
// configuration), both descriptors through the hub walk or the vendor controls, and the device ID.
#include <cstdint>
#include <cstring>
#include <string>

#include "temp_root.h"
#include "usb_io.h"
#include "usb_printer.h"

extern "C" int32_t WINAPI USB_IO_IF(DWORD command, UINT_PTR handle, void* block);

namespace {

std::string Take(const uint8_t*& data, size_t& size) {
  if (size == 0) return {};
  size_t length = std::min<size_t>(data[0], size - 1);
  std::string piece(reinterpret_cast<const char*>(data + 1), length);
  data += 1 + length;
  size -= 1 + length;
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zrkv_test::TempSystemRoot* root = new zrkv_test::TempSystemRoot;
  (void)root;
  if (size < 1) return 0;
  const bool vendor = data[0] & 1;
  const DWORD bufferSize = data[0] >> 1;
  ++data;
  --size;
  zrkv_test::UsbPrinterPlug plug;
  plug.vendor = vendor;
  plug.location = "2.1";
  plug.deviceDescriptor = Take(data, size);
  // A configuration may be longer than 255 bytes: a second piece follows the first.
  plug.configDescriptor = Take(data, size) + Take(data, size);
  zrkv_test::PlugUsbPrinter(plug);
  zrkv_test::UsbPrinterFaults faults;
  faults.deviceId = Take(data, size);
  zrkv_test::SetUsbPrinterFaults("P1", faults);

  UINT_PTR handle = 0;
  UsbIoOpenBlock open{nullptr, vendor ? "ZR1USB1" : "USB001", 1};
  if (USB_IO_IF(USBIO_OPEN, reinterpret_cast<UINT_PTR>(&handle), &open) != 0) return 0;
  // Exactly the caller's size, so that any overrun lands outside the allocation.
  auto* buffer = new uint8_t[bufferSize ? bufferSize : 1];
  DWORD length = 0;
  for (DWORD which : {0u, 1u}) {
    UsbIoDescriptorBlock descriptor{buffer, bufferSize, &length, 0, which};
    USB_IO_IF(USBIO_GET_DESCRIPTOR, handle, &descriptor);
  }
  if (bufferSize) {
    UsbIoDeviceIdBlock id{buffer, bufferSize, &length, 0};
    if (USB_IO_IF(USBIO_GET_DEVICE_ID, handle, &id) == 0 && length > bufferSize) __builtin_trap();
  }
  delete[] buffer;
  USB_IO_IF(USBIO_CLOSE, handle, nullptr);
  return 0;
}
