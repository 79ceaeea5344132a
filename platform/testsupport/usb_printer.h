// Plugging simulated USB printers into the current system root's registry.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zrkv_test {

struct UsbPrinterPlug {
  std::string instance = "P1";
  bool vendor = false;              // the maker's driver ("\\.\<vendorPort>") rather than the print class
  std::string vendorPort = "ZR1USB1";
  std::optional<std::string> baseName;  // print class: the interface's "Base Name"; none: absent
  uint32_t portNumber = 1;              // print class: the interface's "Port Number"
  std::string driverKey = "{4d36e979-e325-11ce-bfc1-08002be10318}\\0001";
  uint32_t controller = 0;
  std::string location = "1";           // hub ports from the root hub, "2.3" for port 3 of a hub on port 2
  uint16_t dataPort = 0, controlPort = 0;  // the emulator's ports
  std::optional<std::string> deviceDescriptor, configDescriptor;
};

struct UsbPrinterFaults {
  uint32_t latencyMs = 0;    // every transfer ends this long after it starts
  bool stall = false;        // transfers stay pending until cancelled
  uint32_t shortRead = 0;    // reads return at most this many bytes
  uint32_t failOnce = 0;     // this control code fails once with ERROR_FILE_NOT_FOUND
  uint32_t unplugAfterWrites = 0;  // unplugged, for the handle, once this many of its writes ended
  std::optional<uint8_t> statusByte;       // answers instead of the control port
  std::optional<std::string> deviceId;     // the reply as sent (vendor: with its length prefix)
};

void PlugUsbPrinter(const UsbPrinterPlug& plug);
// Present again, or no longer, without forgetting the description.
void SetUsbPrinterPresent(const std::string& instance, bool present);
void SetUsbPrinterFaults(const std::string& instance, const UsbPrinterFaults& faults);

}  // namespace zrkv_test
