/*
 * Describes simulated USB printers as values in the registry, then asks the platform layer to
 * rescan its devices. Each public function opens the key of one instance, writes its values,
 * closes the key and rescans last, so the scan comes after the whole set is written. Description,
 * presence and faults sit under the same instance key, and a call leaves alone the values it does
 * not name.
 */
#include "usb_printer.h"

#include <windows.h>
#include <zrkv/devices.h>

namespace zrkv_test {
namespace {

// Opens the instance's key, creating it when it is missing, so faults can be written before the
// printer is plugged. The caller closes the key.
HKEY DeviceKey(const std::string& instance) {
  HKEY key = nullptr;
  std::string path = std::string(ZRKV_USB_DEVICES_KEY "\\") + instance;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

void PutDword(HKEY key, const char* name, uint32_t value) {
  DWORD v = value;
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}
void PutText(HKEY key, const char* name, const std::string& text) {
  // REG_SZ data includes its terminating zero: "USB" is stored as 4 bytes.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
}
void PutBinary(HKEY key, const char* name, const std::optional<std::string>& bytes) {
  // No value removes what an earlier call stored, while an empty string asks for a value of zero
  // bytes.
  if (bytes)
    RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes->data()), DWORD(bytes->size()));
  else
    RegDeleteValueA(key, name);
}

}  // namespace

void PlugUsbPrinter(const UsbPrinterPlug& plug) {
  HKEY key = DeviceKey(plug.instance);
  PutDword(key, "Kind", plug.vendor ? 1 : 2);
  PutDword(key, "Present", 1);
  PutText(key, "Driver", plug.driverKey);
  PutText(key, "VendorPort", plug.vendorPort);
  PutDword(key, "Controller", plug.controller);
  PutText(key, "Location", plug.location);
  PutDword(key, "DataPort", plug.dataPort);
  PutDword(key, "ControlPort", plug.controlPort);
  PutBinary(key, "DeviceDescriptor", plug.deviceDescriptor);
  PutBinary(key, "ConfigDescriptor", plug.configDescriptor);
  HKEY interfaceKey = nullptr;
  RegCreateKeyExA(key, "Interface", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &interfaceKey, nullptr);
  // Plugging an instance again without a base name must not keep the name from the time before.
  if (plug.baseName)
    PutText(interfaceKey, "Base Name", *plug.baseName);
  else
    RegDeleteValueA(interfaceKey, "Base Name");
  PutDword(interfaceKey, "Port Number", plug.portNumber);
  RegCloseKey(interfaceKey);
  RegCloseKey(key);
  ZrkvRescanUsbDevices();
}

void SetUsbPrinterPresent(const std::string& instance, bool present) {
  HKEY key = DeviceKey(instance);
  PutDword(key, "Present", present ? 1 : 0);
  RegCloseKey(key);
  ZrkvRescanUsbDevices();
}

// Writes the defaults too, so passing a default UsbPrinterFaults clears the faults set earlier.
void SetUsbPrinterFaults(const std::string& instance, const UsbPrinterFaults& faults) {
  HKEY key = DeviceKey(instance);
  PutDword(key, "Latency", faults.latencyMs);
  PutDword(key, "Stall", faults.stall ? 1 : 0);
  PutDword(key, "ShortRead", faults.shortRead);
  PutDword(key, "FailOnce", faults.failOnce);
  PutDword(key, "UnplugAfterWrites", faults.unplugAfterWrites);
  if (faults.statusByte)
    PutDword(key, "StatusByte", *faults.statusByte);
  else
    RegDeleteValueA(key, "StatusByte");
  PutBinary(key, "DeviceId", faults.deviceId);
  RegCloseKey(key);
  ZrkvRescanUsbDevices();
}

}  // namespace zrkv_test
