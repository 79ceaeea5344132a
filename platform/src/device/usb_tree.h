// The simulated USB devices as the root's registry describes them, and the hub tree they make.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

enum class UsbDeviceKind : DWORD { Vendor = 1, PrintClass = 2 };

struct UsbDeviceInfo {
  std::string instance;  // the key name under ZRKV_USB_DEVICES_KEY
  UsbDeviceKind kind = UsbDeviceKind::PrintClass;
  bool present = true;
  std::string driverKey;
  std::string vendorPort;      // vendor kind: the name of its control device
  DWORD controller = 0;        // the host controller, "\\.\HCD<n>"
  std::vector<int> location;   // hub ports from the root hub down to the device
  uint16_t dataPort = 0;       // emulator ports on 127.0.0.1; 0: none
  uint16_t controlPort = 0;
  std::string deviceDescriptor;  // the 18-byte descriptor
  std::string configDescriptor;  // the whole configuration
  std::optional<std::string> deviceId;     // set: answers instead of the control port
  std::optional<uint8_t> statusByte;       // likewise
  DWORD latencyMs = 0;   // each transfer ends this long after it starts
  bool stall = false;    // transfers stay pending until cancelled
  DWORD shortRead = 0;   // reads return at most this many bytes (0: no limit)
  DWORD failOnce = 0;    // this control code fails once with ERROR_FILE_NOT_FOUND
  DWORD unplugAfterWrites = 0;  // a handle's device is gone once this many writes completed on it
};

// Bumped by every rescan; open devices read their description again when it moves.
uint64_t UsbDeviceGeneration();

// Every described device, present or not, in key order.
std::vector<UsbDeviceInfo> ReadUsbDevices();
std::optional<UsbDeviceInfo> ReadUsbDevice(const std::string& instance);
// Clears a device's one-time control failure once it has fired.
void ClearUsbFailOnce(const std::string& instance);

// "usb#vid_1234&pid_5678#<instance>#{28d78fad-...}", the interface path without "\\?\".
std::string UsbInterfaceName(const UsbDeviceInfo& device);

// The endpoint descriptors of the first interface of a configuration, 7 bytes each; only
// endpoints whose bytes are really there.
std::vector<std::string> UsbEndpoints(const std::string& configuration);

}  // namespace zrkv
