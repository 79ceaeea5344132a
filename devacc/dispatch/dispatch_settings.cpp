// Transfer settings from the printer's registry key, and the transport kind an open uses.
#include "dispatch_settings.h"

#include <common_library.h>

#include <cstring>
#include <string>

namespace zrkv_devacc {
namespace {

// Printer settings come out of the registry through one reader, ReadPrinterValue, which opens and
// closes the key on each call and keeps nothing between calls. ReadPortTransferSettings lays
// stored values over a full set of defaults, so its caller gets a complete struct even when
// nothing can be read. ChooseTransportKind weighs the requested kind, the port type and the length
// word of an optional block, and consults the printer's TransferMode only for an automatic open on
// a parallel port without a block or on a USB port.
constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

bool IsMultifunctionKind(DWORD kind) { return kind == DEVKIND_MFP || (kind >= DEVKIND_MFP_6 && kind <= DEVKIND_MFP_10); }

// Copies the leading length out with memcpy, so the caller's block need not be aligned for a
// DWORD; four bytes must be readable there.
DWORD BlockLength(const void* block) {
  DWORD length = 0;
  std::memcpy(&length, block, sizeof length);
  return length;
}

}  // namespace

DWORD ReadPrinterValue(const char* printer, const char* valueName, void* buffer, DWORD bufferSize, DWORD* size,
                       bool driverData) {
  if (printer == nullptr || *printer == '\0' || valueName == nullptr || buffer == nullptr) return 1;
  // A name with a separator would reach another printer's key.
  if (std::strchr(printer, '\\') != nullptr) return 1;
  std::string path = std::string(kPrintersKey) + printer;
  if (driverData) path += "\\PrinterDriverData";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
  // RegQueryValueExA takes the buffer's capacity in this variable and returns the value's byte
  // count in it. A value larger than the buffer fails with ERROR_MORE_DATA and ends as 1.
  DWORD read = bufferSize;
  const LONG status = RegQueryValueExA(key, valueName, nullptr, nullptr, static_cast<BYTE*>(buffer), &read);
  // The key is closed before the status is looked at, so a failed query does not leak it.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return 1;
  if (size != nullptr) *size = read;
  return 0;
}

void ReadPortTransferSettings(const char* printer, PortTransferSettings* settings) {
  *settings = PortTransferSettings{0x302, 180000, 45000, 30000, 2048, 300, 1, 150};
  if (printer == nullptr || *printer == '\0') return;
  struct Field {
    const char* name;
    DWORD PortTransferSettings::*field;
  };
  static constexpr Field kFields[] = {
      {"TransferMode", &PortTransferSettings::transferMode},
      {"JobTimeOut", &PortTransferSettings::jobTimeOut},
      {"BusyTimeOut", &PortTransferSettings::busyTimeOut},
      {"BusyConeectChkTO", &PortTransferSettings::busyConnectCheckTimeOut},
      {"ReceiveBufBlkSize", &PortTransferSettings::receiveBlockSize},
      {"UstatusTimeOut", &PortTransferSettings::ustatusTimeOut},
      {"GoWaitBlockSize", &PortTransferSettings::goWaitBlockSize},
      {"TransferRate", &PortTransferSettings::transferRate},
  };
  // Only a value of exactly four bytes replaces a default: a shorter one would leave part of the
  // field unread, a longer one does not fit.
  auto read = [&](const char* name, DWORD* out) {
    DWORD value = 0, size = 0;
    // The size test is needed for a two-byte value, which the query itself reports as a success.
    // On either failure *out stays untouched.
    if (ReadPrinterValue(printer, name, &value, sizeof value, &size, true) != 0 || size != sizeof value) return false;
    *out = value;
    return true;
  };
  for (const Field& f : kFields) {
    DWORD value = 0;
    if (!read(f.name, &value)) continue;
    // The stored number counts units of 512: 8 becomes 4096, while the default 2048 is kept as it
    // is.
    if (f.field == &PortTransferSettings::receiveBlockSize) value *= 512;
    settings->*f.field = value;
    if (f.field == &PortTransferSettings::transferMode) {
      DWORD flag = 0;
      // The flag is looked up only once a stored mode has been taken: 3 with flag 0x400 gives
      // 0x403, and a flag without a mode leaves 0x302.
      if (read("TransferModeFlag", &flag)) settings->transferMode |= flag;
    }
  }
}

bool PrinterWantsMultifunction(const char* printer) {
  DWORD mode = 0, size = 0;
  // A null or empty name fails inside ReadPrinterValue, so such a printer simply counts as not
  // multifunction.
  if (ReadPrinterValue(printer, "TransferMode", &mode, sizeof mode, &size, true) != 0 || size != sizeof mode) return false;
  return mode == 8 || mode == 9;
}

int32_t ChooseTransportKind(DWORD requested, DWORD portType, const char* printer, const void* settingsBlock,
                            KindChoice* choice) {
  *choice = KindChoice{};
  const bool hasBlock = settingsBlock != nullptr;
  const DWORD length = hasBlock ? BlockLength(settingsBlock) : 0;
  if (requested == DEVKIND_AUTO) {
    switch (portType) {
      case PORTTYPE_PARALLEL:
        // Without a block the printer's own mode decides; with one its length decides, even for a
        // printer whose mode is 8 or 9.
        if (!hasBlock) {
          choice->kind = PrinterWantsMultifunction(printer) ? DEVKIND_MFP : DEVKIND_PARALLEL;
          choice->settings = SettingsSource::Printer;
        } else if (length == DEVIO_OPEN_SETTINGS_TRANSFER) {
          choice->kind = DEVKIND_PARALLEL;
          choice->settings = SettingsSource::Block;
        } else if (length == DEVIO_OPEN_SETTINGS_FULL) {
          *choice = KindChoice{DEVKIND_MFP, SettingsSource::Block, true};
        } else if (length == DEVIO_OPEN_SETTINGS_FUNCTION) {
          *choice = KindChoice{DEVKIND_MFP, SettingsSource::Printer, true};
        } else {
          return DEVIO_E_PORT_NAME;
        }
        return 0;
      case PORTTYPE_USB:
        // No block length is tested for USB, so a block passed along has no effect and the
        // settings source stays None.
        choice->kind = (printer != nullptr && *printer != '\0' && PrinterWantsMultifunction(printer)) ? DEVKIND_USB_MFP
                                                                                                  : DEVKIND_USB;
        return 0;
      case PORTTYPE_USB_TO_PARALLEL: choice->kind = DEVKIND_USB_TO_PARALLEL; return 0;
      case PORTTYPE_NETWORK: choice->kind = DEVKIND_SNMP; return 0;
      default: choice->kind = DEVKIND_DEFAULT; return 0;
    }
  }
  if (requested == DEVKIND_PARALLEL) {
    // The choice was reset on entry, so a refusal hands back DEVKIND_NONE with no settings source.
    if (portType != PORTTYPE_PARALLEL) return DEVIO_E_ARGUMENT;
    if (!hasBlock) *choice = KindChoice{requested, SettingsSource::Printer, false};
    else if (length == DEVIO_OPEN_SETTINGS_TRANSFER) *choice = KindChoice{requested, SettingsSource::Block, false};
    else return DEVIO_E_ARGUMENT;
    return 0;
  }
  if (IsMultifunctionKind(requested)) {
    if (portType != PORTTYPE_PARALLEL) return DEVIO_E_ARGUMENT;
    if (!hasBlock) *choice = KindChoice{requested, SettingsSource::Printer, false};
    else if (length == DEVIO_OPEN_SETTINGS_FULL) *choice = KindChoice{requested, SettingsSource::Block, true};
    else if (length == DEVIO_OPEN_SETTINGS_FUNCTION) *choice = KindChoice{requested, SettingsSource::Printer, true};
    else return DEVIO_E_ARGUMENT;
    return 0;
  }
  if (requested == DEVKIND_USB || requested == DEVKIND_USB_MFP) {
    if (portType != PORTTYPE_USB) return DEVIO_E_ARGUMENT;
    choice->kind = requested;
    return 0;
  }
  if (requested == DEVKIND_USB_TO_PARALLEL) {
    if (portType != PORTTYPE_USB_TO_PARALLEL) return DEVIO_E_ARGUMENT;
    choice->kind = requested;
    return 0;
  }
  // These two kinds are taken with any port type, unlike the explicit kinds above.
  if (requested == DEVKIND_SNMP || requested == DEVKIND_DEFAULT) {
    choice->kind = requested;
    return 0;
  }
  return 0;  // unknown kind: DEVKIND_NONE, nothing opened
}

}  // namespace zrkv_devacc
