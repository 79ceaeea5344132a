// The LAN Manager name lengths (UNLEN and the like); the layer keeps them with the system calls.
#pragma once
#include <windows.h>
