// The USB host controller and hub device controls and the records they answer with.
#pragma once
#include <winioctl.h>

// Lets a program walk the USB tree from host controller to hubs to devices. The controller gives
// the root hub's name, the opened hub reports its port count, and each port is then queried by
// ConnectionIndex, counted from 1. A port that holds another hub yields a name to open and walk in
// the same way. The records are byte-packed, and those ending in a one-element array need a larger
// buffer for the variable part.
#define IOCTL_USB_GET_ROOT_HUB_NAME 0x220408
// Same number as IOCTL_USB_GET_ROOT_HUB_NAME; the device behind the handle, controller or hub,
// decides which record comes back.
#define IOCTL_USB_GET_NODE_INFORMATION 0x220408
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION 0x22040C
#define IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION 0x220410
#define IOCTL_USB_GET_NODE_CONNECTION_NAME 0x220414
#define IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME 0x220420

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

#pragma pack(push, 1)

typedef struct _USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Binary-coded decimal: 0x0200 means USB 2.0.
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "USB_DEVICE_DESCRIPTOR layout");

typedef struct _USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7, "USB_ENDPOINT_DESCRIPTOR layout");

typedef struct _USB_PIPE_INFO {
  USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
  ULONG ScheduleOffset;
} USB_PIPE_INFO, *PUSB_PIPE_INFO;
// 7 + 4 bytes; natural alignment would give 12 and shift each pipe after the first.
static_assert(sizeof(USB_PIPE_INFO) == 11, "USB_PIPE_INFO layout");

typedef enum _USB_CONNECTION_STATUS {
  NoDeviceConnected,
  DeviceConnected,
  DeviceFailedEnumeration,
  DeviceGeneralFailure,
  DeviceCausedOvercurrent,
  DeviceNotEnoughPower,
  DeviceNotEnoughBandwidth,
  DeviceHubNestedTooDeeply,
  DeviceInLegacyHub,
} USB_CONNECTION_STATUS;

typedef struct _USB_NODE_CONNECTION_INFORMATION {
  ULONG ConnectionIndex;
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  BOOLEAN LowSpeed;
  BOOLEAN DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  // Kept as a ULONG so its width does not depend on the enum's. Check it for DeviceConnected
  // before using DeviceDescriptor.
  ULONG ConnectionStatus;  // USB_CONNECTION_STATUS
  // First of NumberOfOpenPipes entries. The list starts at offset 35, so three pipes need 35 + 3 *
  // 11 = 68 bytes.
  USB_PIPE_INFO PipeList[1];
} USB_NODE_CONNECTION_INFORMATION, *PUSB_NODE_CONNECTION_INFORMATION;
static_assert(FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == 24 &&
                  FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, NumberOfOpenPipes) == 27 &&
                  FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, PipeList) == 35,
              "USB_NODE_CONNECTION_INFORMATION layout");

typedef struct _USB_HUB_DESCRIPTOR {
  UCHAR bDescriptorLength;
  UCHAR bDescriptorType;
  // Upper bound for ConnectionIndex: a hub with 4 ports is queried with 1 to 4, not 0 to 3.
  UCHAR bNumberOfPorts;
  USHORT wHubCharacteristics;
  UCHAR bPowerOnToPowerGood;
  UCHAR bHubControlCurrent;
  UCHAR bRemoveAndPowerMask[64];
} USB_HUB_DESCRIPTOR;
static_assert(sizeof(USB_HUB_DESCRIPTOR) == 71, "USB_HUB_DESCRIPTOR layout");

typedef enum _USB_HUB_NODE { UsbHub, UsbMIParent } USB_HUB_NODE;

typedef struct _USB_NODE_INFORMATION {
  ULONG NodeType;  // USB_HUB_NODE
  union {
    struct {
      USB_HUB_DESCRIPTOR HubDescriptor;
      BOOLEAN HubIsBusPowered;
    } HubInformation;
  } u;
} USB_NODE_INFORMATION, *PUSB_NODE_INFORMATION;
static_assert(sizeof(USB_NODE_INFORMATION) == 76 &&
                  FIELD_OFFSET(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) == 6,
              "USB_NODE_INFORMATION layout");

typedef struct _USB_ROOT_HUB_NAME {
  // Length in bytes of the whole record, this field included, so a first short query tells how
  // much to allocate.
  ULONG ActualLength;
  WCHAR RootHubName[1];
} USB_ROOT_HUB_NAME;
static_assert(sizeof(USB_ROOT_HUB_NAME) == 6, "USB_ROOT_HUB_NAME layout");

typedef struct _USB_NODE_CONNECTION_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR NodeName[1];
} USB_NODE_CONNECTION_NAME;
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 10, "USB_NODE_CONNECTION_NAME layout");

typedef struct _USB_NODE_CONNECTION_DRIVERKEY_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR DriverKeyName[1];
} USB_NODE_CONNECTION_DRIVERKEY_NAME;
static_assert(sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME) == 10, "USB_NODE_CONNECTION_DRIVERKEY_NAME layout");

typedef struct _USB_DESCRIPTOR_REQUEST {
  ULONG ConnectionIndex;
  struct {
    UCHAR bmRequest;
    UCHAR bRequest;
    // Descriptor type in the high byte and index in the low one: the first configuration
    // descriptor is 0x0200.
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
  } SetupPacket;
  // The descriptor is returned here, after the 4-byte index and 8-byte setup packet, so the buffer
  // needs 12 + wLength bytes.
  UCHAR Data[1];
} USB_DESCRIPTOR_REQUEST;
static_assert(FIELD_OFFSET(USB_DESCRIPTOR_REQUEST, Data) == 12, "USB_DESCRIPTOR_REQUEST layout");

#pragma pack(pop)
