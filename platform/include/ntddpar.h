// The parallel port's device controls (IOCTL_PAR_QUERY_DEVICE_ID), which this layer keeps with the
// other device controls in winioctl.h.
#pragma once
#include <winioctl.h>
