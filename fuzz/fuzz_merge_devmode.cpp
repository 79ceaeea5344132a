// MergeDevmode and the size conversion on arbitrary callers' devmodes. The input's first byte
// picks the model and the form: the bytes as they stand (any size, any header), or the model's
// own merged default with the input written over its fields. Every merge result must keep the
// record's invariants; a read or write outside a buffer, or a broken invariant, is the fault
// looked for.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "default_devmode.h"
#include "devmode_convert.h"
#include "locator.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "temp_root.h"

namespace {

constexpr const char16_t* kModels[2] = {u"Zordata NV C3520", u"Zordata NV M2210"};

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteWindowsFile(const std::u16string& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
  CloseHandle(f);
}

// The data files beside the running program, under the locator name the program's own file
// name gives (its first four characters), so no module has to be loaded.
struct Installation {
  zrkv_test::TempSystemRoot root;
  DriverDevmode defaults[2];

  Installation() {
    SetSettingsModule(nullptr);
    WCHAR dir[DATA_PATH_CHARS] = {}, program[DATA_PATH_CHARS] = {};
    GetDriverDirectory(dir, DATA_PATH_CHARS);
    GetModuleFileNameW(nullptr, program, DATA_PATH_CHARS);
    std::u16string name(program);
    name = name.substr(name.find_last_of(u'\\') + 1).substr(0, 4);
    const std::u16string directory(dir);
    WriteWindowsFile(directory + name + u".DAT", HostFile(std::string(ZRKV_DATA_DIR) + "/ZRKV.DAT"));
    for (const char16_t* file : {u"ZRKVPAPR.INI", u"ZRKVUSER.INI", u"ZRKVC352.INI", u"ZRKVC35C.INI", u"ZRKVM221.INI",
                                 u"ZRKVM22C.INI"}) {
      std::string host;
      for (const char16_t* c = file; *c; ++c) host += char(*c);
      WriteWindowsFile(directory + file, HostFile(std::string(ZRKV_DATA_DIR) + "/" + host));
    }
    for (int m = 0; m < 2; ++m) {
      LoadModelData(kModels[m], nullptr, FALSE);
      if (!BuildDefaultDevmode(&defaults[m], FindPrinterInfo(kModels[m]), u"Fuzz printer", kModels[m])) std::abort();
      DriverDevmode self = defaults[m];
      MergeDevmode(&defaults[m], &self.dm);
    }
  }
};

Installation& Setup() {
  static Installation* installation = new Installation;
  return *installation;
}

void Check(const DriverDevmode& dm) {
  if (CheckDevmodeInvariants(dm, true)) __builtin_trap();
}

void FuzzConversion(const uint8_t* data, size_t size) {
  if (size < sizeof(DEVMODEW)) return;
  // The source buffer is as long as its header says; the target is one of ours.
  DEVMODEW header;
  std::memcpy(&header, data, sizeof header);
  std::vector<BYTE> source(size_t(header.dmSize) + header.dmDriverExtra + sizeof(DEVMODEW), 0);
  std::memcpy(source.data(), data, size < source.size() ? size : source.size());
  std::vector<BYTE> target(DRIVER_DEVMODE_SIZE, 0);
  auto* t = reinterpret_cast<DEVMODEW*>(target.data());
  t->dmSize = DRIVER_PUBLIC_SIZE;
  t->dmDriverExtra = DRIVER_EXTRA_SIZE;
  t->dmSpecVersion = DRIVER_SPEC_VERSION;
  const auto* s = reinterpret_cast<const DEVMODEW*>(source.data());
  CopyDevmodeParts(s, t);
  LONG bytes = LONG(target.size());
  HandleConvertDevMode(s, t, &bytes, data[0] % 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Installation& in = Setup();
  if (size == 0) return 0;
  const int model = data[0] & 1;
  const bool overlay = (data[0] & 2) != 0;
  DriverDevmode target = in.defaults[model];
  if (!overlay) {
    MergeDevmodeBytes(&target, data + 1, size - 1);
  } else {
    // Pairs of (offset, byte) written over the other model's or this model's default.
    DriverDevmode caller = in.defaults[(data[0] & 4) ? 1 - model : model];
    BYTE* bytes = reinterpret_cast<BYTE*>(&caller);
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % sizeof caller;
      bytes[at] = data[i + 2];
    }
    MergeDevmodeBytes(&target, &caller, sizeof caller);
  }
  Check(target);
  FuzzConversion(data, size);
  return 0;
}
