// Conversion of devmodes between the public sizes 188, 212 and 220, and the copies handed back
// to callers; the spooler's DrvConvertDevMode is answered from here.
#pragma once
#include <windows.h>
#include <winddiui.h>

// Size of a devmode as the old 3.51 spooler knew it: the 188-byte public part and our private
// part.
#define DEVMODE_351_BYTES (188 + 1512)
#define DRIVER_VERSION_351 0x0350

// Copies the public and the private part of source into target while target keeps its own
// header (dmSize, dmDriverVersion, dmDriverExtra; dmSpecVersion follows its size). Returns
// the bytes copied, or -1 when either is missing or a header cannot be used. Each devmode must
// have dmSize + dmDriverExtra readable (or writable) bytes.
LONG CopyDevmodeParts(const DEVMODEW* source, DEVMODEW* target);

// Copies source into the caller's target. With a reference devmode the target takes the
// smaller public size and the smaller private size of reference and source; without one the
// source is copied as it is.
BOOL CopyDevmodeToCaller(const DEVMODEW* source, const DEVMODEW* reference, DEVMODEW* target);

// The conversion entry: FALSE with the last error set, TRUE, or 2 when the caller is to build
// the driver default (CDM_DRIVER_DEFAULT) or the mode is not one of ours.
BOOL HandleConvertDevMode(const DEVMODEW* source, DEVMODEW* target, LONG* bufferSize, DWORD mode);
