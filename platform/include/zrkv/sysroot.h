// The system root, as programs and tests choose it (not a Windows API).
#pragma once
#include <zrkv/api.h>

ZRKV_BEGIN_API
// Sets ZRKV_SYSTEM_ROOT for this process (NULL clears it) and resets the current directory.
// Call it before other threads use the layer.
void ZrkvSetSystemRoot(const char* hostPath);
ZRKV_END_API
