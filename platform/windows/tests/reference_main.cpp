// The Linux side of the Windows check: the same runs as the Windows program, in the Linux build of
// the modules, loaded from a temporary system root without the colour-data library (as under
// Wine, so both fill the calibration part with its defaults). Writes the printer profile both
// runs use, the report and the copied transform.
//
//   zrkv_windows_reference <ZRKWCMSC.DLL> <ZRCLB035.DLL> <ZRKV_UM.DLL> <out folder>
#include <windows.h>

#include <lcms_fixtures.h>
#include <temp_root.h>

#include "module_run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s <ZRKWCMSC.DLL> <ZRCLB035.DLL> <ZRKV_UM.DLL> <out folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[4];
  // A CMYK printer profile with its gamut tag, written by LittleCMS.
  lcms_fixtures::PrinterOptions options;
  options.colorants = 4;
  options.gamt = true;
  const std::vector<uint8_t> profile = lcms_fixtures::PrinterProfile(options);
  if (profile.empty()) {
    fprintf(stderr, "no printer profile\n");
    return 1;
  }
  std::ofstream(out + "/printer.icc", std::ios::binary)
      .write(reinterpret_cast<const char*>(profile.data()), std::streamsize(profile.size()));

  zrkv_test::TempSystemRoot root;
  std::filesystem::create_directories(root.HostPath("C/Modules"));
  std::filesystem::copy_file(argv[1], root.HostPath("C/Modules/ZRKWCMSC.DLL"));
  std::filesystem::copy_file(argv[2], root.HostPath("C/Modules/ZRCLB035.DLL"));
  std::filesystem::copy_file(argv[3], root.HostPath("C/Modules/ZRKV_UM.DLL"));

  std::string report;
  std::vector<uint8_t> block;
  const bool colour = RunColourModule("C:\\Modules\\ZRKWCMSC.DLL", profile, &report, &block);
  const bool status = RunStatusParser("C:\\Modules\\ZRCLB035.DLL", &report);
  const bool graphics = RunGraphicsEntries("C:\\Modules\\ZRKV_UM.DLL", &report);
  std::ofstream(out + "/linux-block.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  std::ofstream(out + "/linux.txt", std::ios::binary) << report;
  return colour && status && graphics ? 0 : 1;
}
