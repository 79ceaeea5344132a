// The colour-data library. Its data are made here from the small printer model of
// <zrkv_printer_model.h> (three process inks with unwanted absorptions and a black toner darker
// than the three together, with dot gain). The Lab -> ink separation grids, the printer's gamut
// boundary, the axis points and the density data all come from that one model, so the blocks
// hold together; the ink limit is the separation's, the black-generation tables are plausible
// constants.
//
// The separation answers the output it is asked for: for three-colour output (output mode 3) a
// C, M, Y grid in which the process inks carry all of the darkness (the renderer puts a pure
// black on its black toner itself); for four-colour output a C, M, Y, K grid with the grey part
// of the process inks above a quarter tone handed to black, whose darkest colour is black toner
// alone, which is also the colour of special code -1. The grids' axes are evenly spaced (L* 0 to
// 100, a* and b* -121 to 132 in steps of 11), with the neutral axis on a node.
//
// Test switches come from the environment only, so the exports stay exactly the interface's:
// ZRKWCMDT_TEST holds comma-separated words, read at every call:
//   noinst          getinst returns 0
//   null:<proc>     that procedure returns NULL
//   strict          a query with an instance that is not open, or an instance still open when the
//                   library is unloaded, aborts the process
//   wrongmarker     the parameter block and the LUT block's delta header carry a wrong marker
//   hue101          the parameter block's hue shifts (bytes 72..77) are 101
//   special1        the LUT block's special-code mode is 1
//   flatbasis       rows 1 and 2 of every density basis record are zero
#include <windows.h>
#include <zrkv_colour_data.h>
#include <zrkv_printer_model.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Block = std::vector<uint8_t>;

// ---- switches ----

bool Switch(const char* word) {
  const char* env = getenv("ZRKWCMDT_TEST");
  if (!env) return false;
  std::string list = std::string(",") + env + ",";
  return list.find(std::string(",") + word + ",") != std::string::npos;
}

bool NullFor(const char* proc) { return Switch((std::string("null:") + proc).c_str()); }

// ---- instances ----

std::mutex g_lock;
std::set<int32_t> g_open;
int32_t g_nextInstance = 1;
std::map<std::string, Block> g_blocks;

// The instance check of every query; false refuses the query.
bool InstanceOpen(int32_t inst) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_open.count(inst)) return true;
  if (Switch("strict")) abort();
  return false;
}

template <typename T>
void Put(Block& b, size_t offset, T value) {
  memcpy(b.data() + offset, &value, sizeof value);
}

// A block made once per key and kept while the library is loaded.
template <typename Make>
void* Cached(const std::string& key, size_t size, Make make) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_blocks.find(key);
  if (it == g_blocks.end()) {
    Block b(size, 0);
    make(b);
    it = g_blocks.emplace(key, std::move(b)).first;
  }
  return it->second.data();
}

// ---- the printer model ----

using zrkv_printer_model::kPaperWhite;
constexpr double kInkLimit = 2.8;

void ModelXyz(const double ink[4], double xyz[3]) { zrkv_printer_model::InkXyz(ink, xyz); }
void ModelLab(const double ink[4], double lab[3]) { zrkv_printer_model::InkLab(ink, lab); }

// C, M and Y for a Lab colour with black held: damped Gauss-Newton inside the unit cube, so an
// unreachable colour ends at the nearest corner of the cube the steps reach.
void SolveCmy(const double target[3], double ink[4]) {
  for (int iter = 0; iter < 12; ++iter) {
    double lab[3];
    ModelLab(ink, lab);
    double f[3] = {lab[0] - target[0], lab[1] - target[1], lab[2] - target[2]};
    if (f[0] * f[0] + f[1] * f[1] + f[2] * f[2] < 1e-6) break;
    double J[3][3];
    for (int j = 0; j < 3; ++j) {
      double probe[4] = {ink[0], ink[1], ink[2], ink[3]};
      const double h = probe[j] > 0.5 ? -1e-4 : 1e-4;
      probe[j] += h;
      double l2[3];
      ModelLab(probe, l2);
      for (int i = 0; i < 3; ++i) J[i][j] = (l2[i] - lab[i]) / h;
    }
    double A[3][3], g[3];
    for (int i = 0; i < 3; ++i) {
      g[i] = 0;
      for (int k = 0; k < 3; ++k) g[i] += J[k][i] * f[k];
      for (int j = 0; j < 3; ++j) {
        A[i][j] = 0;
        for (int k = 0; k < 3; ++k) A[i][j] += J[k][i] * J[k][j];
      }
      A[i][i] += 1e-3;
    }
    const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                       A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                       A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    if (det == 0) break;
    for (int j = 0; j < 3; ++j) {
      double M[3][3];
      memcpy(M, A, sizeof M);
      for (int i = 0; i < 3; ++i) M[i][j] = -g[i];
      const double dj = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                        M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                        M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
      ink[j] = std::clamp(ink[j] + std::clamp(dj / det, -0.5, 0.5), 0.0, 1.0);
    }
  }
}

// The lightness of a solid of black toner alone, the darkest colour of four-colour output.
double BlackSolidLightness() {
  const double k[4] = {0, 0, 0, 1};
  double lab[3];
  ModelLab(k, lab);
  return lab[0];
}

// The amount of black toner whose dots alone print at lightness L (1 when even a solid is lighter).
double BlackForLightness(double l) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 30; ++i) {
    const double mid = (lo + hi) / 2, k[4] = {0, 0, 0, mid};
    double lab[3];
    ModelLab(k, lab);
    (lab[0] > l ? lo : hi) = mid;
  }
  return hi;
}

// The three-colour separation: the process inks alone, held under the ink limit. `start` carries
// the previous node's inks.
void SeparateCmy(const double lab[3], double start[3], double ink[4]) {
  ink[0] = start[0], ink[1] = start[1], ink[2] = start[2], ink[3] = 0;
  SolveCmy(lab, ink);
  start[0] = ink[0], start[1] = ink[1], start[2] = ink[2];
  const double cmy = ink[0] + ink[1] + ink[2];
  if (cmy > kInkLimit)
    for (int i = 0; i < 3; ++i) ink[i] *= kInkLimit / cmy;
}

// The four-colour separation: process inks first, the grey part of them above a quarter tone
// handed to black, then the total held under the ink limit. Nothing is darker than black toner
// alone: a colour asked darker is separated at that lightness, so the dark end of the grid meets
// the colour of special code -1 instead of running past it.
void SeparateCmyk(const double asked[3], double start[3], double ink[4]) {
  static const double darkest = BlackSolidLightness();
  const double lab[3] = {std::max(asked[0], darkest), asked[1], asked[2]};
  ink[0] = start[0], ink[1] = start[1], ink[2] = start[2], ink[3] = 0;
  SolveCmy(lab, ink);
  start[0] = ink[0], start[1] = ink[1], start[2] = ink[2];
  const double grey = std::min({ink[0], ink[1], ink[2]});
  if (grey > 0.25) {
    // Never more black than the colour's own lightness takes on its own, so that the process
    // inks can always bring the colour back and black rises steadily into the shadows.
    ink[3] = std::min((grey - 0.25) / 0.75, BlackForLightness(lab[0]));
    for (int i = 0; i < 3; ++i) ink[i] = std::max(0.0, ink[i] - 0.8 * ink[3]);
    SolveCmy(lab, ink);
  }
  // Black toner alone where the colour is as dark as it: the neutral dark end carries no
  // process ink under its black.
  if (asked[0] <= darkest && std::fabs(asked[1]) < 1e-9 && std::fabs(asked[2]) < 1e-9)
    ink[0] = ink[1] = ink[2] = 0, ink[3] = 1;
  const double cmy = ink[0] + ink[1] + ink[2];
  if (cmy + ink[3] > kInkLimit && cmy > 0)
    for (int i = 0; i < 3; ++i) ink[i] *= std::max(0.0, kInkLimit - ink[3]) / cmy;
}

void Separate(bool threeInks, const double lab[3], double start[3], double ink[4]) {
  if (threeInks)
    SeparateCmy(lab, start, ink);
  else
    SeparateCmyk(lab, start, ink);
}

uint8_t Code(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Evenly spaced nodes, as the separation reads them: L* 0..100, a* and b* -121..132 in steps of
// 11, so that node 11 is the neutral axis.
float AxisValue(int axis, int i) {
  if (axis == 0) return float(100.0 * i / (kCcmLutGridNodes - 1));
  return float(11 * (i - 11));
}

// The walk of the colorant cube's surface that the gamut boundary expects: the light rings from
// the one nearest white to the full-saturation hexagon, then the dark rings, each in increasing
// hue from red. The source cube's red is the printer's magenta plus yellow.
std::vector<std::array<double, 3>> RingWalk() {
  std::vector<std::array<double, 3>> rgb;
  for (int i = 4; i >= 0; --i) {
    const double d = 0.2 * i;
    for (int j = i; j <= 4; ++j) rgb.push_back({1, 0.2 * j, d});
    for (int j = 5; j > i; --j) rgb.push_back({0.2 * j, 1, d});
    for (int j = i; j <= 4; ++j) rgb.push_back({d, 1, 0.2 * j});
    for (int j = 5; j > i; --j) rgb.push_back({d, 0.2 * j, 1});
    for (int j = i; j <= 4; ++j) rgb.push_back({0.2 * j, d, 1});
    for (int j = 5; j > i; --j) rgb.push_back({1, d, 0.2 * j});
  }
  const double v[5] = {0, 2 / 255.0, 5 / 255.0, 15 / 255.0, 80 / 255.0};
  for (int i = 4; i >= 1; --i) {
    const double e = v[i];
    for (int j = 0; j < i; ++j) rgb.push_back({e, v[j], 0});
    for (int j = i; j >= 1; --j) rgb.push_back({v[j], e, 0});
    for (int j = 0; j < i; ++j) rgb.push_back({0, e, v[j]});
    for (int j = i; j >= 1; --j) rgb.push_back({0, v[j], e});
    for (int j = 0; j < i; ++j) rgb.push_back({v[j], 0, e});
    for (int j = i; j >= 1; --j) rgb.push_back({e, 0, v[j]});
  }
  return rgb;
}

void FillParamHeader(Block& b, bool delta) {
  Put<uint32_t>(b, kCcmParamMarkerOffset, Switch("wrongmarker") ? 0x12345678u : kCcmParamMarker);
  if (delta) return;  // every delta 0
  for (int c = 0; c < 3; ++c) {
    Put<float>(b, 8 + 8 * c, 2.2f);
    Put<float>(b, 12 + 8 * c, 1.0f);
  }
  const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
  for (int i = 0; i < 8; ++i) Put<float>(b, 32 + 4 * i, chroma[i]);
  if (Switch("hue101"))
    for (int i = 72; i < 78; ++i) b[i] = 101;
  for (int i = 124; i < 130; ++i) b[i] = 100;  // anchor lightness 50
  for (int i = 130; i < 136; ++i) b[i] = 100;  // anchor weight 0.5
  b[136] = 67, b[137] = 133, b[138] = 40, b[139] = 100;
  for (int i = 140; i < 152; ++i) b[i] = i < 146 ? 67 : 133;
  for (int i = 152; i < 164; ++i) b[i] = i < 158 ? 67 : 133;
  b[176] = 10, b[177] = 10;
  b[180] = 160, b[181] = 120, b[182] = 80, b[183] = 40;
  Put<float>(b, 192, 0.3457f);
  Put<float>(b, 196, 0.3585f);
}

void FillLutBlock(Block& b, bool threeInks) {
  FillParamHeader(b, true);
  Put<int32_t>(b, kCcmLutSpecialModeOffset, Switch("special1") ? 1 : 0);
  for (int axis = 0; axis < 3; ++axis)
    for (int i = 0; i < kCcmLutGridNodes; ++i) Put<float>(b, kCcmLutAxisOffset[axis] + 4 * i, AxisValue(axis, i));
  double start[3] = {0, 0, 0};
  size_t at = kCcmLutGridOffset;
  for (int l = 0; l < kCcmLutGridNodes; ++l)
    for (int a = 0; a < kCcmLutGridNodes; ++a) {
      double rowStart[3] = {start[0], start[1], start[2]};
      for (int bb = 0; bb < kCcmLutGridNodes; ++bb) {
        const double lab[3] = {AxisValue(0, l), AxisValue(1, a), AxisValue(2, bb)};
        double ink[4];
        Separate(threeInks, lab, rowStart, ink);
        if (bb == 0) start[0] = rowStart[0], start[1] = rowStart[1], start[2] = rowStart[2];
        for (int i = 0; i < 4; ++i) b[at++] = Code(ink[i]);
      }
    }
  // Code 1 is the paper; code -1 the darkest neutral of the grid (black toner alone for four
  // colours; the three-colour output has its own fixed black).
  const uint8_t code1[4] = {0, 0, 0, 0};
  memcpy(&b[kCcmLutCode1ColourOffset], code1, 4);
  memcpy(&b[kCcmLutCodeMinus1ColourOffset], &b[kCcmLutGridOffset + 4 * (11 * kCcmLutGridNodes + 11)], 4);

  size_t point = kCcmLutBoundaryOffset;
  auto putXyz = [&](const double ink[4]) {
    double xyz[3];
    ModelXyz(ink, xyz);
    for (int i = 0; i < 3; ++i) Put<float>(b, point + 4 * i, float(xyz[i]));
    point += 12;
  };
  double black[4];
  for (int k = 0; k < kCcmLutBoundaryAxisPoints; ++k) {
    const double lab[3] = {100.0 * (kCcmLutBoundaryAxisPoints - 1 - k) / (kCcmLutBoundaryAxisPoints - 1), 0, 0};
    double s[3] = {0, 0, 0}, ink[4];
    Separate(threeInks, lab, s, ink);
    for (double& v : ink) v = Code(v) / 255.0;  // the inks the grid holds
    putXyz(ink);
    memcpy(black, ink, sizeof black);
  }
  // The dark rings' levels are a source's encoded values; the printer reaches its own dark
  // colours through a gentler ramp, or its darkest rings would be black with no hue to order.
  const auto walk = RingWalk();
  for (size_t k = 0; k < walk.size(); ++k) {
    const bool dark = k >= 90;
    auto level = [&](double v) { return dark ? std::pow(v, 1 / 2.2) : v; };
    const double ink[4] = {1 - level(walk[k][0]), 1 - level(walk[k][1]), 1 - level(walk[k][2]), 0};
    putXyz(ink);
  }
  // Two closing points beyond the nine rings: the paper and the black.
  const double paper[4] = {0, 0, 0, 0};
  putXyz(paper);
  putXyz(black);
}

#ifndef ZRKWCMDT_WITHOUT_OTHERTBL
void FillOtherTable(Block& b) {
  for (int i = 0; i < 3; ++i) Put<float>(b, kOtherTableWhiteOffset + 4 * i, float(kPaperWhite[i]));
  const double m[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  double adj[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                   m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                   m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  for (int i = 0; i < 9; ++i) {
    Put<float>(b, kOtherTableConeMatrixOffset + 4 * i, float(m[i]));
    Put<float>(b, kOtherTableConeInverseOffset + 4 * i, float(adj[i] / det));
  }
  // Ink-limit values per table index k and type t: a relative 0 and -40 - 10k, and absolute
  // values of which the last lies beyond the largest the tables hold.
  for (int k = 0; k < 4; ++k) {
    const int32_t v[4] = {0, -40 - 10 * k, 800 + 20 * k, 2000};
    for (int t = 0; t < 4; ++t) Put<int32_t>(b, 4 * (kOtherTableInkLimitElement + 4 * k + t), v[t]);
  }
}

#endif

void FillBlackTable(Block& b, int index) {
  // Black starts later and rises less steeply the higher the index; three-colour tables (0, 1)
  // carry flag bit 1. The ink limit is the separation's own (255 a solid of one ink).
  const int start = 64 + 32 * index;
  const uint16_t inkLimit = uint16_t(std::lround(kInkLimit * 255));
  for (int i = 0; i < 256; ++i) {
    const int black = i <= start ? 0 : (i - start) * (1020 - 60 * index) / (255 - start);
    Put<uint16_t>(b, 2 * i, uint16_t(black));
    Put<uint16_t>(b, kBlackTableInkBaseOffset + 2 * i, inkLimit);
  }
  Put<int32_t>(b, kBlackTableFlagsOffset, (index < 2 ? 2 : 0) | (index & 1 ? 4 : 0));
}

// The density data are the printer model's own: the densities its patches read (the defaults
// of the sensor's seven patches, the standard gradation, the reference densities and the
// targets) are those of <zrkv_printer_model.h>, which the separation was made for. A sensor
// reading that printer finds it as the targets want it, and the gamma tables come out neutral.
double ModelDensity(int colorant, int level) { return zrkv_printer_model::InkDensity(colorant, level / 255.0); }

uint8_t Hundredths(double density) { return uint8_t(std::lround(std::clamp(density, 0.0, 2.55) * 100)); }

void FillFilterConf(Block& b) {
  for (int c = 0; c < 4; ++c)
    for (int p = 0; p < 7; ++p)
      Put<float>(b, kFilterConfDensityOffset + 4 * (7 * c + p), float(ModelDensity(c, kDensityPatchLevels[p])));
}

// The basis of a colorant's density model: its gradation, a change of its solid's strength in
// proportion to tone, and a change of its mid-tone gain, scaled a little differently by
// reference index and for the high end.
void FillDensityReference(Block& b) {
  const bool flat = Switch("flatbasis");
  for (int rec = 0; rec < 200; ++rec) {
    const int c = (rec % 100) / 25, r = rec % 25;
    const double scale = (1 + 0.01 * r + 0.02 * c) * (rec >= 100 ? 1.05 : 1.0);
    for (int i = 0; i < 16; ++i) {
      const double x = kGradationLevels[i] / 255.0;
      const double row[3] = {ModelDensity(c, kGradationLevels[i]) * scale, flat ? 0 : x * scale,
                             flat ? 0 : std::sin(3.14159265358979 * x) * 0.2 * scale};
      for (int k = 0; k < 3; ++k) Put<double>(b, 8 * (48 * rec + 16 * k + i), row[k]);
    }
  }
  for (int c = 0; c < 4; ++c) {
    const size_t base = 76800 + 8 * 34 * c;
    for (int i = 0; i < 16; ++i) {
      Put<double>(b, base + 8 * i, ModelDensity(c, kGradationLevels[i]));
      Put<double>(b, base + 8 * (16 + i), 1.0);
    }
    Put<double>(b, base + 8 * 32, 1.0);
    Put<double>(b, base + 8 * 33, 0.05);
  }
}

void FillGradation(Block& b) {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 16; ++i) b[16 * c + i] = Hundredths(ModelDensity(c, kGradationLevels[i]));
}

void FillTarget(Block& b) {
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 16; ++i) b[20 * c + i] = Hundredths(ModelDensity(c, kTargetKnotStep * i));
    b[20 * c + 16] = 0, b[20 * c + 17] = 51, b[20 * c + 18] = 255, b[20 * c + 19] = 0;
  }
}

void FillConvert(Block& b) {
  for (int c = 0; c < 4; ++c)
    for (int p = 0; p < 7; ++p)
      for (int i = 0; i < 256; ++i) b[1792 * c + 256 * p + i] = b[7168 + 1792 * c + 256 * p + i] = uint8_t(i);
  for (int i = 0; i < 28; ++i) Put<float>(b, 14336 + 4 * i, 0.5f);
  for (int c = 0; c < 4; ++c) {
    const float v[4] = {1, 5, 1, 0.2f};
    for (int k = 0; k < 4; ++k) Put<float>(b, 14448 + 16 * c + 4 * k, v[k]);
  }
}

std::string Key(const char* proc, std::initializer_list<int> selectors, std::initializer_list<const char*> switches) {
  std::string key = proc;
  for (int s : selectors) key += "," + std::to_string(s);
  for (const char* w : switches) key += Switch(w) ? "+" : "-";
  return key;
}

void* Density(const char* proc, int32_t inst, size_t size, void (*fill)(Block&), std::initializer_list<const char*> sw) {
  if (!InstanceOpen(inst) || NullFor(proc)) return nullptr;
  return Cached(Key(proc, {}, sw), size, fill);
}

}  // namespace

ZRKV_EXPORT int32_t getinst(void) {
  if (Switch("noinst")) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  const int32_t inst = g_nextInstance++;
  g_open.insert(inst);
  return inst;
}

ZRKV_EXPORT void delinst(int32_t inst) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_open.erase(inst) && Switch("strict")) abort();
}

ZRKV_EXPORT void* stGetCCMPARAM(int32_t inst, int32_t mode) {
  if (!InstanceOpen(inst) || NullFor("stGetCCMPARAM") || mode < 0 || mode > 2) return nullptr;
  return Cached(Key("stGetCCMPARAM", {mode}, {"wrongmarker", "hue101"}), kCcmParamBlockBytes,
                [](Block& b) { FillParamHeader(b, false); });
}

ZRKV_EXPORT void* stGetCCMLUT(int32_t inst, int32_t, int32_t resClass, int32_t, int32_t, int32_t outputMode,
                              int32_t) {
  if (!InstanceOpen(inst) || NullFor("stGetCCMLUT") || resClass < 0 || resClass > 3) return nullptr;
  // The output mode chooses the kind of separation; the other selectors do not change it here.
  const bool threeInks = outputMode == 3;
  return Cached(Key("stGetCCMLUT", {threeInks ? 3 : 4}, {"wrongmarker", "special1"}), kCcmLutBlockMinBytes,
                [threeInks](Block& b) { FillLutBlock(b, threeInks); });
}

#ifndef ZRKWCMDT_WITHOUT_OTHERTBL
ZRKV_EXPORT void* stGetOTHERTBL(int32_t inst) {
  if (!InstanceOpen(inst) || NullFor("stGetOTHERTBL")) return nullptr;
  return Cached("stGetOTHERTBL", kOtherTableMinBytes, FillOtherTable);
}
#endif

ZRKV_EXPORT void* stGetBKTBL(int32_t inst, int32_t tableIndex) {
  if (!InstanceOpen(inst) || NullFor("stGetBKTBL") || tableIndex < 0 || tableIndex > 3) return nullptr;
  return Cached(Key("stGetBKTBL", {tableIndex}, {}), kBlackTableMinBytes,
                [tableIndex](Block& b) { FillBlackTable(b, tableIndex); });
}

ZRKV_EXPORT void* stGetFILTERCONF(int32_t inst, int32_t) {
  return Density("stGetFILTERCONF", inst, kFilterConfMinBytes, FillFilterConf, {});
}

ZRKV_EXPORT void* stGetDATARF_C(int32_t inst, int32_t, int32_t, int32_t, int32_t) {
  return Density("stGetDATARF_C", inst, kDensityReferenceBytes, FillDensityReference, {"flatbasis"});
}

ZRKV_EXPORT void* stGetGRADATDENSITY(int32_t inst, int32_t, int32_t, int32_t, int32_t) {
  return Density("stGetGRADATDENSITY", inst, kGradationDensityBytes, FillGradation, {});
}

ZRKV_EXPORT void* stGetTARGETDENSITY(int32_t inst, int32_t, int32_t, int32_t, int32_t) {
  return Density("stGetTARGETDENSITY", inst, kTargetDensityBytes, FillTarget, {});
}

ZRKV_EXPORT void* stGetCONVERT(int32_t inst, int32_t, int32_t, int32_t, int32_t) {
  return Density("stGetCONVERT", inst, kDensityConvertMinBytes, FillConvert, {});
}

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && Switch("strict")) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_open.empty()) abort();
  }
  return TRUE;
}
