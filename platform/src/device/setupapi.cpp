// Device interface enumeration over the simulated USB printers: the printer-class interfaces
// of the devices that are plugged in, their interface keys and driver keys.
#include <setupapi.h>
#include <usbprint.h>
#include <zrkv/devices.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>

#include "device/usb_tree.h"

// Answers the SetupAPI calls from a snapshot of the simulated devices. SetupDiGetClassDevsA builds
// the snapshot and hands out its address as the handle, which stays valid until
// SetupDiDestroyDeviceInfoList. Enumeration turns a member index into a number in the interface
// record; the detail call copies that number into the device record, from which the property call
// finds the same device. The live handles are kept in one process-wide set under a lock.
ZRKV_INTERNAL_NAMESPACE {
namespace {

const GUID kUsbPrintClass = GUID_DEVINTERFACE_USBPRINT_INIT;

// The order of devices is fixed once the set is registered, because the numbers in callers'
// records are positions in this vector.
struct DeviceInfoSet {
  std::vector<UsbDeviceInfo> devices;
};

// Guards the collection of live handles, not the contents of the sets.
std::mutex g_setsLock;
std::set<DeviceInfoSet*>& Sets() {
  // Allocated once and not freed, so that calls made while the process exits still find it,
  // whatever the order of static destruction.
  static auto* sets = new std::set<DeviceInfoSet*>;
  return *sets;
}

// The set behind a handle, while the handle is alive. Sets are only read after creation.
DeviceInfoSet* SetOf(HDEVINFO handle) {
  std::lock_guard<std::mutex> guard(g_setsLock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  // The handle is only compared here, not dereferenced, so a stale or made-up value ends in
  // ERROR_INVALID_HANDLE instead of a read through a bad pointer.
  if (!Sets().count(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return set;
}

// The interface record names its device by index + 1 in the Reserved field.
const UsbDeviceInfo* DeviceOf(DeviceInfoSet* set, ULONG_PTR reserved) {
  // Zero is refused, so a record that was cleared but not filled by enumeration names no device.
  // With two devices, 1 and 2 are valid and 2 gives devices[1].
  if (reserved < 1 || reserved > set->devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set->devices[reserved - 1];
}

}  // namespace
}  // namespace zrkv

using zrkv::DeviceInfoSet;

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
  if (!(Flags & DIGCF_DEVICEINTERFACE) || !ClassGuid) {
    // Only interface enumeration of a named class is simulated.
    SetLastError(ERROR_INVALID_PARAMETER);
    // Failure is INVALID_HANDLE_VALUE, not null, so callers must compare with that.
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new DeviceInfoSet;
  // Another class still gets a valid, empty set, whose enumeration ends at once. Without
  // DIGCF_PRESENT, unplugged printers are listed too.
  if (memcmp(ClassGuid, &zrkv::kUsbPrintClass, sizeof(GUID)) == 0)
    for (zrkv::UsbDeviceInfo& device : zrkv::ReadUsbDevices())
      if (device.kind == zrkv::UsbDeviceKind::PrintClass && (device.present || !(Flags & DIGCF_PRESENT)))
        set->devices.push_back(std::move(device));
  std::lock_guard<std::mutex> guard(zrkv::g_setsLock);
  zrkv::Sets().insert(set);
  return set;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // The parameter hides the type of the same name, hence the qualified name here and the helpers'
  // set pointer elsewhere.
  auto* set = static_cast<zrkv::DeviceInfoSet*>(DeviceInfoSet);
  {
    std::lock_guard<std::mutex> guard(zrkv::g_setsLock);
    // Erasing under the lock decides which call owns the deletion: of two calls with the same
    // handle, one succeeds and the other gets ERROR_INVALID_HANDLE.
    if (!zrkv::Sets().erase(set)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete set;
  return TRUE;
}

// Callers set cbSize and count MemberIndex up from 0 until the call fails with
// ERROR_NO_MORE_ITEMS.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID* InterfaceClassGuid,
                                        DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  auto* set = zrkv::SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!InterfaceClassGuid || !DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // A class other than USB printers is treated as an empty list, not as a bad argument.
  if (memcmp(InterfaceClassGuid, &zrkv::kUsbPrintClass, sizeof(GUID)) != 0 || MemberIndex >= set->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
  DeviceInterfaceData->Flags = 1;  // SPINT_ACTIVE
  DeviceInterfaceData->Reserved = MemberIndex + 1;
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
  auto* set = zrkv::SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInterfaceData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const zrkv::UsbDeviceInfo* device = zrkv::DeviceOf(set, DeviceInterfaceData->Reserved);
  if (!device) return FALSE;
  const std::string path = "\\\\?\\" + zrkv::UsbInterfaceName(*device);
  // Counted from the offset of DevicePath, since the record's sizeof may include padding. With an
  // offset of 4, a path of 40 characters needs 4 + 40 + 1 = 45 bytes.
  const DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  // Stored before the buffer is checked, so a first call without a buffer fails with
  // ERROR_INSUFFICIENT_BUFFER yet learns the size for the second.
  if (RequiredSize) *RequiredSize = needed;
  // cbSize holds the size of the fixed record, not of the caller's whole buffer; that comes in
  // DeviceInterfaceDetailDataSize.
  if (DeviceInterfaceDetailData && DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  if (DeviceInfoData) {
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    DeviceInfoData->DevInst = DWORD(DeviceInterfaceData->Reserved);
    // Carries the device's number over to SetupDiGetDeviceRegistryPropertyA, which sees only this
    // record.
    DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
  }
  return TRUE;
}

HKEY WINAPI SetupDiOpenDeviceInterfaceRegKey(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             DWORD, REGSAM samDesired) {
  auto* set = zrkv::SetOf(DeviceInfoSet);
  if (!set || !DeviceInterfaceData) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  const zrkv::UsbDeviceInfo* device = zrkv::DeviceOf(set, DeviceInterfaceData->Reserved);
  if (!device) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  std::string path = std::string(ZRKV_USB_DEVICES_KEY "\\") + device->instance + "\\Interface";
  HKEY key = nullptr;
  // Opened in the registry as it is now, not from the snapshot, so it can fail for a device whose
  // description has since been removed. On success the caller owns the key and closes it.
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
  if (status != ERROR_SUCCESS) {
    // Registry calls return their error instead of setting it, so it is passed on here.
    SetLastError(DWORD(status));
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  return key;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize) {
  auto* set = zrkv::SetOf(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const zrkv::UsbDeviceInfo* device = zrkv::DeviceOf(set, DeviceInfoData->Reserved);
  if (!device) return FALSE;
  // Only the driver key name is available; a device without one answers as if the property did not
  // exist.
  if (Property != SPDRP_DRIVER || device->driverKey.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // Bytes including the NUL: a name of 10 characters needs 11. The copy below relies on this to
  // bring the terminator along.
  const DWORD needed = DWORD(device->driverKey.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (PropertyRegDataType) *PropertyRegDataType = REG_SZ;
  if (!PropertyBuffer || PropertyBufferSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(PropertyBuffer, device->driverKey.c_str(), needed);
  return TRUE;
}
