// The module table: what an HMODULE stands for, and the image a module's resources live in.
#pragma once
#include <windows.h>
#include <zrkv/module.h>

#include <memory>
#include <string>
#include <vector>

#include "resource/resource_dir.h"

ZRKV_INTERNAL_NAMESPACE {

// The bytes a module's resources were read from and the directory that points into them. The
// pair stays alive as long as anything (the module, an image handle) refers to it.
struct ModuleImage {
  std::vector<BYTE> bytes;
  ResourceDirectory resources;
};

// Reads a module file for its resources: a PE file whole, an ELF file's embedded .res section.
// No code of the file runs. `pe` (optional) receives what the PE headers say.
bool ReadModuleImage(const std::string& hostPath, std::shared_ptr<ModuleImage>* image,
                     bool* isPe, PeImageInfo* pe, DWORD* error);
// The same over bytes in memory (the fuzz target and tests use it).
bool ParseModuleImage(std::span<const BYTE> bytes, std::shared_ptr<ModuleImage>* image,
                      DWORD* error);

// The resources of a module; NULL is the main program. Null with *error for a handle that names
// no module.
std::shared_ptr<const ModuleImage> ModuleResources(HMODULE module, DWORD* error);

// The loaded module whose resource bytes hold `data` (a pointer LockResource gave out); null
// when none does.
HMODULE ModuleOfData(const void* data);

// Finds a module file the way LoadLibraryW does: ".DLL" added to a name without extension; a
// name with a directory as given (inside the root); a bare name in the driver directory, then
// the system directory. False with the last error set when there is none.
bool ResolveModuleFile(std::u16string_view name, std::u16string* windowsPath,
                       std::string* hostPath);

void SetModuleSearchDriverDirectory(std::u16string_view driverDirectory);

// The conversions of the A entry points of this area, in the ANSI code page.
std::u16string AnsiToWide(const char* text);
std::string WideToAnsi(std::u16string_view text);

}  // namespace zrkv
