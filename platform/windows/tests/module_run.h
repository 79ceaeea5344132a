// What the Windows check runs in the modules that need no printer (and in the graphics DLL's entry
// points, which need none either), written once for the Linux
// build (the reference, through the platform layer) and the Windows build (under Wine), so that
// the two reports can be compared line by line and the transform blocks byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The colour management module at modulePath (a Windows path): the built-in sRGB source into the
// printer profile given as bytes, the transform built, copied out and run on a fixed set of
// pixels. Appends "colour ..." lines to report; block receives the copied transform.
bool RunColourModule(const char* modulePath, const std::vector<uint8_t>& printerProfile,
                     std::string* report, std::vector<uint8_t>* block);

// The common library at modulePath: a table of printer replies through its status exports.
// Appends "status ..." lines to report.
bool RunStatusParser(const char* modulePath, std::string* report);

// The graphics DLL at modulePath: its driver information query, its driver entry for a set of
// engine versions and record sizes with the hook table it hands out, and its release. Appends
// "graphics ..." lines to report.
bool RunGraphicsEntries(const char* modulePath, std::string* report);
