// The system's identity and the process environment, for the layer's own use.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

ZRKV_INTERNAL_NAMESPACE {

std::u16string SystemUserName();
// Whether the user may administer printers (ZrkvSetPrinterAdministrator).
bool SystemUserAdministersPrinters();
std::u16string SystemComputerName();
// "C:\Users\<user name>".
std::u16string UserProfileWindowsPath();

// A variable of the Windows-view environment (names without regard to case).
bool GetEnvironmentValue(std::u16string_view name, std::u16string* value);
// %name% references replaced by their values; unknown names stay as they are.
std::u16string ExpandEnvironment(std::u16string_view text);

}  // namespace zrkv
