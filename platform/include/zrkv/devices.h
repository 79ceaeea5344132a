// The simulated USB devices (not a Windows API).
//
// USB printers, their host controllers and hubs are described in the root's registry under
// HKLM\SYSTEM\ZrkvDevices\Usb\<instance>, one key per device (testsupport's PlugUsbPrinter
// writes them). The layer reads a device's description when it is opened and whenever the
// descriptions are announced as changed, as a hardware scan does on Windows.
#pragma once
#include <windef.h>
#include <zrkv/api.h>

#define ZRKV_USB_DEVICES_KEY "SYSTEM\\ZrkvDevices\\Usb"

ZRKV_BEGIN_API
// Makes open devices and the enumeration read the descriptions again (plug, unplug, faults).
void ZrkvRescanUsbDevices(void);
// How many controls with this code (0: any) the device has been sent in this process.
DWORD ZrkvUsbControlCount(LPCSTR instance, DWORD code);
ZRKV_END_API
