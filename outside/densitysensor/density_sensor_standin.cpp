// The density-sensor module stand-in. DCS_GetSensorDensityW(printer, text, job) answers with the
// status flags the tests chose and, when a flag says so, writes the density text.
//
// The folder named by ZRKV_DCS_STANDIN_DIR (a host path) steers it:
//   statuses  status values answered in turn, comma-separated (the last one repeats; "1" when
//             missing: the text was written)
//   text      the density text written with status bit 0 or bit 5 (when missing, what the sensor
//             reads on the printer of the colour data, <zrkv_printer_model.h>);
//             "fill" fills the whole buffer without a terminator
// and it appends one line "job=<id> printer=<name>" per query to queries.log.
#include <windows.h>
#include <zrkv_colour_data.h>
#include <zrkv_printer_model.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kTextBytes = 512;

// What the sensor reads on the printer of the colour data: the seven patches of each ink of the
// printer model, to the sensor's three decimals, and a reference index per colorant.
std::string Measured() {
  std::string text;
  char field[16];
  for (int c = 0; c < 4; ++c)
    for (int level : kDensityPatchLevels) {
      snprintf(field, sizeof field, "%.3f,", zrkv_printer_model::InkDensity(c, level / 255.0));
      text += field;
    }
  return text + "0,3,25,99999";
}

std::string Dir() {
  const char* dir = getenv("ZRKV_DCS_STANDIN_DIR");
  return dir ? dir : "";
}

bool ReadControl(const std::string& dir, const char* name, std::string* out) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return true;
}

std::vector<WORD> Statuses(const std::string& dir) {
  std::string text;
  std::vector<WORD> out;
  if (!ReadControl(dir, "statuses", &text)) return out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) out.push_back(WORD(strtoul(item.c_str(), nullptr, 0)));
  return out;
}

// Queries answered so far: the lines of queries.log, which the tests empty for each document.
size_t QueriesLogged(const std::string& dir) {
  std::string log;
  if (dir.empty() || !ReadControl(dir, "queries.log", &log)) return 0;
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  return lines + (log.empty() ? 0 : 1);
}

}  // namespace

ZRKV_EXPORT WORD WINAPI DCS_GetSensorDensityW(LPCWSTR printerName, char* text, DWORD jobId) {
  const std::string dir = Dir();
  const std::vector<WORD> statuses = Statuses(dir);
  const size_t i = QueriesLogged(dir);
  const WORD status = statuses.empty() ? WORD(1) : statuses[i < statuses.size() ? i : statuses.size() - 1];
  if (!dir.empty()) {
    std::string name;
    for (LPCWSTR c = printerName; c && *c; ++c) name.push_back(*c < 0x80 ? char(*c) : '?');
    std::ofstream log(dir + "/queries.log", std::ios::app | std::ios::binary);
    log << "job=" << jobId << " printer=" << name << "\n";
  }
  if (text && (status & 0x21)) {
    std::string chosen;
    if (dir.empty() || !ReadControl(dir, "text", &chosen)) chosen = Measured();
    if (chosen == "fill") {
      memset(text, '7', kTextBytes);
    } else {
      chosen.resize(std::min(chosen.size(), kTextBytes - 1));
      memcpy(text, chosen.c_str(), chosen.size() + 1);
    }
  }
  return status;
}
