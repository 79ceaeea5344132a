// The module's own file: the transport itself is the zrkv_usb_transport library, linked whole.
#include "usb_transport.h"
