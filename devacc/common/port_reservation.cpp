// The port reservation pair, in a file of its own so that a test's common library can put a
// scripted reservation beside the real registry helpers and type tables.
#include "common_library.h"

ZRKV_BEGIN_API

// No port is ever reserved: every open goes ahead.
DWORD WINAPI RegOpenPort(LPCSTR, DWORD) { return 0; }
DWORD WINAPI UnregOpenPort(LPCSTR, DWORD) { return 0; }

ZRKV_END_API
