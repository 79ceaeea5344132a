// The controls the simulated USB printers have been sent, for tests to count.
#pragma once
#include <windows.h>

#include <string>

ZRKV_INTERNAL_NAMESPACE {

void RecordUsbControl(const std::string& instance, DWORD code, const void* in, DWORD inSize);

}  // namespace zrkv
