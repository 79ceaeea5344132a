// What the interface DLL's benchmarks share: a file of the build read whole, and a system root's
// driver directory filled with the model data and the resource modules, as an installation
// leaves it (ZRKV_DATA_DIR and ZRKV_MODULE_DIR name the build's folders).
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include "temp_root.h"

inline std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteDriverData(zrkv_test::TempSystemRoot& root, const std::string& driverDir) {
  for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI",
                           "ZRKVM221.INI", "ZRKVM22C.INI", "ZVMODELS.CAP"})
    root.WriteFile(driverDir + name, HostFile(std::string(ZRKV_DATA_DIR) + "/" + name));
  for (const char* name : {"ZRKVSENU.DLL", "ZRKVRENU.DLL"})
    root.WriteFile(driverDir + name, HostFile(std::string(ZRKV_MODULE_DIR) + "/" + name));
}
