// The printer pictures of the paper page's region control and the tray regions on them, by
// model and tray configuration. Points are in the picture's own pixels.
#include "preview_controls.h"

#include <iterator>

namespace {

constexpr POINT kEmpty[] = {{31, 34}};  // one point: an empty region that keeps the numbering
constexpr POINT kM19[] = {{25, 30}, {36, 31}, {35, 35}, {40, 38}, {76, 42}, {78, 41}, {78, 37}, {95, 38}, {97, 37},
                          {100, 41}, {101, 72}, {30, 59}};
constexpr POINT kN19[] = {{28, 31}, {35, 31}, {37, 37}, {73, 42}, {78, 40}, {78, 37}, {95, 38}, {97, 37}, {100, 39},
                          {101, 68}, {82, 76}, {37, 65}, {12, 67}, {6, 65}, {14, 63}, {8, 60}, {15, 51}, {31, 51}};
constexpr POINT kT19[] = {{38, 71}, {99, 83}, {99, 97}, {38, 83}};
constexpr POINT kU19[] = {{40, 93}, {99, 108}, {100, 127}, {41, 110}};
constexpr POINT kM20[] = {{24, 32}, {34, 32}, {34, 35}, {37, 38}, {45, 39}, {78, 42}, {78, 37}, {96, 37}, {100, 42},
                          {101, 71}, {28, 60}};
constexpr POINT kN20[] = {{27, 32}, {34, 32}, {37, 38}, {76, 42}, {78, 37}, {97, 37}, {100, 42}, {101, 69},
                          {84, 77}, {37, 68}, {17, 70}, {6, 68}, {15, 66}, {8, 64}, {14, 54}, {30, 54}};
constexpr POINT kT20[] = {{36, 72}, {98, 83}, {99, 98}, {36, 85}};
constexpr POINT kU20[] = {{38, 95}, {99, 109}, {99, 127}, {39, 112}};
constexpr POINT kM17[] = {{79, 71}, {92, 70}, {94, 74}, {115, 69}, {115, 65}, {120, 64}, {120, 74}, {119, 82},
                          {81, 92}, {79, 90}};
constexpr POINT kN17[] = {{79, 71}, {92, 70}, {94, 74}, {115, 69}, {115, 65}, {120, 64}, {120, 76}, {127, 75},
                          {130, 78}, {130, 80}, {126, 83}, {128, 85}, {119, 86}, {113, 86}, {92, 92}, {79, 91}};
constexpr POINT kT17[] = {{80, 99}, {115, 89}, {115, 97}, {80, 108}};
constexpr POINT kU17[] = {{80, 113}, {114, 102}, {114, 113}, {80, 126}};
constexpr POINT kTX[] = {{31, 84}, {87, 106}, {87, 113}, {89, 114}, {89, 118}, {71, 112}, {70, 110}, {48, 100},
                         {45, 100}, {31, 93}};
constexpr POINT kMX[] = {{28, 40}, {85, 52}, {85, 81}, {29, 64}};
constexpr POINT kNX[] = {{29, 40}, {85, 52}, {86, 84}, {82, 84}, {68, 94}, {40, 83}, {40, 81}, {36, 79}, {31, 81},
                         {10, 71}, {15, 66}, {29, 62}};
constexpr POINT kT24[] = {{42, 110}, {100, 119}, {101, 129}, {42, 120}};
constexpr POINT kM24[] = {{41, 71}, {100, 78}, {100, 101}, {41, 93}};
constexpr POINT kN24[] = {{40, 71}, {100, 78}, {100, 101}, {93, 107}, {32, 98}, {35, 94}, {40, 91}};

// std::size accepts only a real array, so a pointer passed here fails to compile instead of giving
// a wrong point count.
#define POLY(p) TrayPolygon{p, int(std::size(p))}
constexpr TrayPolygon kE = POLY(kEmpty);

// Region sets, region 1 first; the order is the paper page's source list.
constexpr TrayPolygon k19a[] = {kE, POLY(kM19), POLY(kT19)};
// kE fills index 0, so the drawn polygons start at region 2: here kM19 is region 2, kT19 region 3
// and kU19 region 4. Dropping kE would shift each number down by one.
constexpr TrayPolygon k19b[] = {kE, POLY(kM19), POLY(kT19), POLY(kU19)};
constexpr TrayPolygon k19c[] = {kE, POLY(kN19), POLY(kT19)};
constexpr TrayPolygon k19d[] = {kE, POLY(kN19), POLY(kT19), POLY(kU19)};
constexpr TrayPolygon k20a[] = {kE, POLY(kM20), POLY(kT20)};
constexpr TrayPolygon k20b[] = {kE, POLY(kM20), POLY(kT20), POLY(kU20)};
constexpr TrayPolygon k20c[] = {kE, POLY(kN20), POLY(kT20)};
constexpr TrayPolygon k20d[] = {kE, POLY(kN20), POLY(kT20), POLY(kU20)};
constexpr TrayPolygon k17a[] = {kE, POLY(kM17), POLY(kT17)};
constexpr TrayPolygon k17b[] = {kE, POLY(kM17), POLY(kT17), POLY(kU17)};
constexpr TrayPolygon k17c[] = {kE, POLY(kN17), POLY(kT17)};
constexpr TrayPolygon k17d[] = {kE, POLY(kN17), POLY(kT17), POLY(kU17)};
// The sets from here on have no kE: the first drawn polygon is itself region 1 and the second is
// region 2.
constexpr TrayPolygon kXa[] = {POLY(kTX), POLY(kMX)};
constexpr TrayPolygon kXc[] = {POLY(kTX), POLY(kNX)};
constexpr TrayPolygon k24a[] = {POLY(kT24), POLY(kM24)};
constexpr TrayPolygon k24c[] = {POLY(kT24), POLY(kN24)};

// A picture and its regions belong together: the points of Set are measured in the pixels of
// Picture, so a change to one needs a check of the other.
struct Choice {
  WORD Picture;
  const TrayPolygon* Set;
  int Count;
};
#define CHOICE(id, set) Choice{id, set, int(std::size(set))}

// Columns: tray code 0, 1, 8, 9; any other code takes the first column.
struct ModelRow {
  // Codes is indexed by the result of Column, not by the tray code itself.
  WORD Model;
  Choice Codes[4];
};
// Models 19 and 24 share pictures 321 and 324 but lay different regions on them. For model 24 only
// tray code 8 differs from the first column.
constexpr ModelRow kRows[] = {
    {19, {CHOICE(321, k19a), CHOICE(322, k19b), CHOICE(324, k19c), CHOICE(325, k19d)}},
    {20, {CHOICE(391, k20a), CHOICE(392, k20b), CHOICE(393, k20c), CHOICE(394, k20d)}},
    {17, {CHOICE(401, k17a), CHOICE(402, k17b), CHOICE(403, k17c), CHOICE(404, k17d)}},
    {24, {CHOICE(321, k24a), CHOICE(321, k24a), CHOICE(324, k24c), CHOICE(321, k24a)}},
};
constexpr ModelRow kOther = {0, {CHOICE(321, kXa), CHOICE(321, kXa), CHOICE(324, kXc), CHOICE(321, kXa)}};

// PrinterInfo flag of the model-17 pictures 401-404 (411-414 without it).
constexpr DWORD kFirstPictureSet = 0x08000000;

// The result stays within 0 to 3 for whatever code comes in, which keeps the index into Codes in
// range.
int Column(DWORD trayCode) {
  switch (trayCode) {
    case 1: return 1;
    case 8: return 2;
    case 9: return 3;
    default: return 0;
  }
}

}  // namespace

// Picks a row by model and a column by tray code. Model 20 with code 9 takes column 3: it returns
// 394 and hands out k20d with a count of 4. The polygons are constant tables, so the caller must
// not free them.
WORD ChooseTrayPicture(WORD modelId, DWORD printerFlags, DWORD trayCode, const TrayPolygon** polygons, int* count) {
  const ModelRow* row = &kOther;
  // A model without a row leaves the pointer on kOther, so there is a picture and a set for each
  // model.
  for (const ModelRow& r : kRows)
    if (r.Model == modelId) row = &r;
  const Choice& c = row->Codes[Column(trayCode)];
  *polygons = c.Set;
  *count = c.Count;
  // The shift relies on the model-17 row holding 401 to 404: code 8 gives 403, and 413 without the
  // flag. The regions are the same for both picture sets.
  if (modelId == 17 && !(printerFlags & kFirstPictureSet)) return WORD(c.Picture + 10);
  return c.Picture;
}

// Builds GDI regions from the chosen set and passes them to the page's region control together
// with the picture they belong to.
void SelectTrayRegions(HWND page, DWORD trayCode, const SheetContext* ctx) {
  if (!ctx) return;
  const TrayPolygon* polygons = nullptr;
  int count = 0;
  const WORD picture = ChooseTrayPicture(ctx->Info.wModelID, ctx->Info.Flags, trayCode, &polygons, &count);
  // The fill loop does not check this size. The largest set has four entries; a set of more than
  // eight would need a larger array.
  HRGN regions[8] = {};
  for (int i = 0; i < count; ++i) {
    // A lone point stands for a source the picture does not show: an empty region that keeps
    // the numbering (GDI refuses a polygon of fewer than two points).
    regions[i] = polygons[i].Count < 3 ? CreateRectRgn(0, 0, 0, 0)
                                       : CreatePolygonRgn(polygons[i].Points, polygons[i].Count, WINDING);
    // When one region fails, those already made are released and nothing is sent, so the control
    // keeps the picture and regions it had.
    if (!regions[i]) {
      for (int j = 0; j < i; ++j) DeleteObject(regions[j]);
      return;
    }
  }
  HWND control = GetDlgItem(page, IDC_TRAY_REGIONS);
  SendMessageW(control, RSCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule), picture);
  // The control owns the regions from here, and deletes them itself when it cannot keep them.
  if (!control || !SendMessageW(control, RSCM_SETREGIONS, WPARAM(count), reinterpret_cast<LPARAM>(regions))) {
    // Only a missing control leaves the regions with this function. After a refused
    // RSCM_SETREGIONS they are the control's to delete, and deleting them here too would free them
    // twice.
    if (!control)
      for (int i = 0; i < count; ++i) DeleteObject(regions[i]);
  }
}
