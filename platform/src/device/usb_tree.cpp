// Reading the simulated devices' descriptions from the registry.
#include "device/usb_tree.h"

#include <zrkv/devices.h>

#include <atomic>
#include <cstring>

ZRKV_INTERNAL_NAMESPACE {
namespace {

std::atomic<uint64_t> g_generation{1};

// A printer with one printer-class interface: a bulk OUT endpoint 1 and a bulk IN endpoint 2.
const unsigned char kDeviceDescriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12,
                                             0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1};
const unsigned char kConfigDescriptor[32] = {9, 2, 32, 0, 1, 1, 0, 0xC0, 50,
                                             9, 4, 0, 0, 2, 7, 1, 2, 0,
                                             7, 5, 0x01, 2, 0x40, 0x00, 0,
                                             7, 5, 0x82, 2, 0x40, 0x00, 0};

// Asks for the size first, then reads into a buffer of that size. A value that grows between the
// two calls makes the second one fail and counts as absent. An existing but empty value gives an
// empty string, not nullopt, and `type` is written only on success.
std::optional<std::string> QueryBytes(HKEY key, const char* name, DWORD* type = nullptr) {
  DWORD size = 0, t = 0;
  if (RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string bytes(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The second call reports the size it really delivered, which is smaller if the value shrank in
  // between.
  bytes.resize(size);
  if (type) *type = t;
  return bytes;
}

std::optional<DWORD> QueryDword(HKEY key, const char* name) {
  DWORD type = 0;
  auto bytes = QueryBytes(key, name, &type);
  // A value of another type or length counts as absent, so the caller's default applies instead of
  // a misread number.
  if (!bytes || type != REG_DWORD || bytes->size() != 4) return std::nullopt;
  DWORD value;
  memcpy(&value, bytes->data(), 4);
  return value;
}

std::string QueryText(HKEY key, const char* name) {
  DWORD type = 0;
  auto bytes = QueryBytes(key, name, &type);
  if (!bytes || type != REG_SZ) return {};
  // Building from c_str() ends the text at its first NUL, which drops the terminator that is
  // usually stored with a REG_SZ value.
  return std::string(bytes->c_str());
}

// Turns "1.4.2" into {1, 4, 2}. One bad part voids the whole text: "", "1..2", "0", "300" and
// "1.x" each give an empty list.
std::vector<int> ParseLocation(const std::string& text) {
  std::vector<int> ports;
  int current = 0;
  bool digits = false;
  // The added dot closes the last number, so it needs no code of its own after the loop.
  for (char c : text + ".") {
    if (c >= '0' && c <= '9') {
      current = current * 10 + (c - '0');
      digits = true;
      // Checked after each digit, so `current` cannot pass 255 * 10 + 9 = 2559 and never
      // overflows, however long the text is.
      if (current > 255) return {};
    } else if (c == '.' && digits && current > 0) {
      ports.push_back(current);
      current = 0;
      digits = false;
    } else {
      return {};
    }
  }
  return ports;
}

// Every value is optional. An empty key describes a present print-class device on port 1 of
// controller 0, with the built-in descriptors and no ports, delays or failures.
UsbDeviceInfo ReadOne(HKEY key, const std::string& instance) {
  UsbDeviceInfo info;
  info.instance = instance;
  // Any number other than 1 leaves the kind at its default, PrintClass.
  if (QueryDword(key, "Kind").value_or(2) == 1) info.kind = UsbDeviceKind::Vendor;
  info.present = QueryDword(key, "Present").value_or(1) != 0;
  info.driverKey = QueryText(key, "Driver");
  info.vendorPort = QueryText(key, "VendorPort");
  info.controller = QueryDword(key, "Controller").value_or(0);
  info.location = ParseLocation(QueryText(key, "Location"));
  // Keeps the location from being empty, for a missing value as well as a malformed one.
  if (info.location.empty()) info.location = {1};
  // The cast keeps the low 16 bits, so 65537 would become port 1.
  info.dataPort = uint16_t(QueryDword(key, "DataPort").value_or(0));
  info.controlPort = uint16_t(QueryDword(key, "ControlPort").value_or(0));
  info.deviceDescriptor = QueryBytes(key, "DeviceDescriptor")
                              .value_or(std::string(reinterpret_cast<const char*>(kDeviceDescriptor), 18));
  info.configDescriptor = QueryBytes(key, "ConfigDescriptor")
                              .value_or(std::string(reinterpret_cast<const char*>(kConfigDescriptor), 32));
  // Stays unset when the value is missing; a value of zero bytes sets it to an empty string, which
  // is a different state.
  info.deviceId = QueryBytes(key, "DeviceId");
  if (auto status = QueryDword(key, "StatusByte")) info.statusByte = uint8_t(*status);
  info.latencyMs = QueryDword(key, "Latency").value_or(0);
  info.stall = QueryDword(key, "Stall").value_or(0) != 0;
  info.shortRead = QueryDword(key, "ShortRead").value_or(0);
  info.failOnce = QueryDword(key, "FailOnce").value_or(0);
  info.unplugAfterWrites = QueryDword(key, "UnplugAfterWrites").value_or(0);
  return info;
}

}  // namespace

uint64_t UsbDeviceGeneration() { return g_generation.load(std::memory_order_acquire); }

std::vector<UsbDeviceInfo> ReadUsbDevices() {
  std::vector<UsbDeviceInfo> devices;
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ZRKV_USB_DEVICES_KEY, 0, KEY_READ, &root) != ERROR_SUCCESS) return devices;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof name;
    // Any error ends the listing, not just the end of the keys.
    if (RegEnumKeyExA(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY key = nullptr;
    // A key removed since it was enumerated is skipped and the rest are still read.
    if (RegOpenKeyExA(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    devices.push_back(ReadOne(key, name));
    RegCloseKey(key);
  }
  RegCloseKey(root);
  return devices;
}

std::optional<UsbDeviceInfo> ReadUsbDevice(const std::string& instance) {
  HKEY key = nullptr;
  std::string path = std::string(ZRKV_USB_DEVICES_KEY "\\") + instance;
  // An empty name would open the devices key itself and a backslash would reach a nested key, so
  // both are refused before the registry is asked.
  if (instance.empty() || instance.find('\\') != std::string::npos ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  UsbDeviceInfo info = ReadOne(key, instance);
  RegCloseKey(key);
  return info;
}

void ClearUsbFailOnce(const std::string& instance) {
  HKEY key = nullptr;
  std::string path = std::string(ZRKV_USB_DEVICES_KEY "\\") + instance;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, "FailOnce");
  RegCloseKey(key);
  // Moves the generation on so that open devices read the description again, now without the
  // failure. When the key cannot be opened, the generation stays.
  ZrkvRescanUsbDevices();
}

std::string UsbInterfaceName(const UsbDeviceInfo& device) {
  // The vendor and product numbers are fixed text, not taken from deviceDescriptor; two devices
  // differ here only by instance.
  return "usb#vid_1234&pid_5678#" + device.instance + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}

std::vector<std::string> UsbEndpoints(const std::string& configuration) {
  std::vector<std::string> endpoints;
  size_t at = 0;
  bool inFirstInterface = false;
  while (at + 2 <= configuration.size()) {
    size_t length = uint8_t(configuration[at]);
    uint8_t type = uint8_t(configuration[at + 1]);
    // A length below 2 does not even cover the two header bytes, and 0 would keep the loop in
    // place forever. A descriptor that runs past the end is dropped with all that follows.
    if (length < 2 || at + length > configuration.size()) break;
    if (type == 4) {
      // A second interface descriptor, which may also be an alternate setting of the first, ends
      // the search.
      if (inFirstInterface) break;
      inFirstInterface = true;
    } else if (type == 5 && inFirstInterface && length >= 7) {
      // A longer endpoint descriptor is cut to its first 7 bytes, so the entries have equal size.
      endpoints.push_back(configuration.substr(at, 7));
    }
    at += length;
  }
  return endpoints;
}

}  // namespace zrkv

// The release half pairs with the acquire load in UsbDeviceGeneration: a thread that sees the new
// number also sees what was written before this call.
void ZrkvRescanUsbDevices(void) { zrkv::g_generation.fetch_add(1, std::memory_order_acq_rel); }
