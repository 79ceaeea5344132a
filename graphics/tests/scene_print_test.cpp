// The test scenes printed by an application through CreateDCW/StartDocW in both rendering
// modes, in every resolution mode of the two models and plain 300 dpi, colour and monochrome,
// portrait and landscape, on A6 paper, and read back with the job decoder: the SHA-256 of every
// decoded plane is held in graphics/tests/golden/, and raw and JBIG-coded jobs decode to the
// same planes.
//
// When the drawing changes on purpose, the golden files are rewritten by running
//   ZRKV_UPDATE_GOLDEN=1 build/release/graphics/graphics_tests --gtest_filter='ScenePrint.*'
// (one golden file per test: scenes-<planes|bands>-<group>.txt)
// and the change in them is reviewed with the PNG previews in the build tree
// (graphics/scenes/<case>-side<N>-preview.png).
#include <scenes.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>

#include "layout/imposition.h"
#include "page_plane_fixture.h"
#include "sha256.h"

namespace graphics_test {
namespace {

struct SceneCase {
  std::string name;
  bool colourModel;
  SHORT quality;    // an index, or dots per inch with `uiQuality` giving the mode
  SHORT uiQuality;
  bool colour;      // a colour job (colour model only)
  SHORT orientation;
  SHORT sDpi;       // what the device must come out with
  WORD resFlags;
  int nup = 1;
  std::vector<std::string> scenes;
  bool checkRaw = false;  // printed raw as well: the first case of each mode
};

// The case groups, one test and one golden file each, so that they run side by side.
enum class Group { ColourModel, Colour1200, MonoModel, Plain300 };

std::string GroupName(Group g) {
  switch (g) {
    case Group::ColourModel: return "c3520";
    case Group::Colour1200: return "c3520-1200";
    case Group::MonoModel: return "m2210";
    case Group::Plain300: return "c3520-300";
  }
  return "";
}

// Each row prints a document of one small scene, the scenes taken in turn so that every scene
// meets several modes, and each group has a row of the 4-up scene. Plain 300 dpi is reached only
// by a model whose default quality is a resolution (a 300-dpi request then keeps the quality
// index -1, the colour model's plain 600-dpi row, for its mode flags).
std::vector<SceneCase> Cases(Group group) {
  struct Mode {
    const char* name;
    SHORT quality, uiQuality, dpi;
    WORD flags;
  };
  static constexpr Mode kColourModes[] = {
      {"600", -1, -1, 600, 0},
      {"600x2", -2, -2, 600, RES_DOUBLE_LINES},
      {"2bit", -3, -3, 600, RES_TWO_BIT},
  };
  static constexpr Mode k1200[] = {{"1200", -4, -4, 1200, 0}};
  static constexpr Mode kMonoModes[] = {
      {"600", -2, -2, 600, 0},
      {"600x2", -3, -3, 600, RES_DOUBLE_LINES},
      {"300x2", -1, -1, 300, RES_UPSCALED_300},
  };
  static constexpr Mode kPlain300[] = {{"300", 300, -1, 300, 0}};
  const bool colourModel = group != Group::MonoModel;
  const std::span<const Mode> modes = group == Group::ColourModel  ? std::span<const Mode>(kColourModes)
                                      : group == Group::Colour1200 ? std::span<const Mode>(k1200)
                                      : group == Group::MonoModel  ? std::span<const Mode>(kMonoModes)
                                                                   : std::span<const Mode>(kPlain300);
  std::vector<std::string> small;
  for (const zrkv_scenes::Scene& s : zrkv_scenes::SmallScenes())
    if (s.nup == 1) small.push_back(s.name);
  std::vector<SceneCase> cases;
  size_t turn = size_t(group) * 3;
  for (const Mode& m : modes)
    for (bool colour : {true, false}) {
      if (colour && !colourModel) continue;
      for (SHORT orientation : {SHORT(DMORIENT_PORTRAIT), SHORT(DMORIENT_LANDSCAPE)}) {
        // At 1,200 dpi a page is four times the work: a colour portrait and a monochrome
        // landscape page stand for the four.
        if (group == Group::Colour1200 && colour != (orientation == DMORIENT_PORTRAIT)) continue;
        SceneCase c;
        c.name = std::string(colourModel ? "c3520-" : "m2210-") + m.name + (colour ? "-colour" : "-mono") +
                 (orientation == DMORIENT_PORTRAIT ? "-portrait" : "-landscape");
        c.colourModel = colourModel;
        c.quality = m.quality;
        c.uiQuality = m.uiQuality;
        c.colour = colour;
        c.orientation = orientation;
        c.sDpi = m.dpi;
        c.resFlags = m.flags;
        c.scenes = {small[turn++ % small.size()]};
        c.checkRaw = cases.empty() || cases.back().quality != c.quality;
        cases.push_back(c);
      }
    }
  if (group == Group::ColourModel || group == Group::MonoModel) {
    SceneCase c = cases.front();
    c.name += "-4up";
    c.orientation = colourModel ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    c.nup = 4;
    c.checkRaw = true;
    c.scenes.assign(size_t(zrkv_scenes::FindScene("nup")->pages), "nup");
    cases.push_back(c);
  }
  return cases;
}

std::string GoldenPath(const std::string& mode) {
  return zrkv_test::Joined({ZRKV_GRAPHICS_SOURCE_DIR, "/tests/golden/scenes-", mode, ".txt"});
}

bool UpdatingGoldens() {
  const char* v = getenv("ZRKV_UPDATE_GOLDEN");
  return v && *v && std::string(v) != "0";
}

// The golden file: "<case> <what>" lines, grouped by case, in the order the cases run.
std::map<std::string, std::vector<std::string>> ReadGolden(const std::string& path) {
  std::map<std::string, std::vector<std::string>> golden;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    golden[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  return golden;
}

std::string PlaneName(uint32_t index) { return std::string(1, "CMYK"[index & 3]); }

// Full-ink patches: cyan, magenta, yellow and black on white, and white cut out of a black
// ground; each with the plane it inks alone (-1: none). Black is checked on K alone, since
// PagePlaneMode lays black in four inks.
struct Patch {
  RECT rect;
  COLORREF colour;
  int plane;
};
constexpr Patch kPatches[] = {
    {{200, 200, 600, 500}, RGB(0, 255, 255), PLANE_CYAN},   {{700, 200, 1100, 500}, RGB(255, 0, 255), PLANE_MAGENTA},
    {{1200, 200, 1600, 500}, RGB(255, 255, 0), PLANE_YELLOW}, {{200, 700, 600, 1000}, RGB(0, 0, 0), PLANE_BLACK},
    {{900, 800, 1300, 1100}, RGB(255, 255, 255), -1},
};
constexpr RECT kBlackGround = {800, 700, 1400, 1200};

struct PatchSheet {
  Printed printed;
  std::vector<RECTL> mapped;  // the patches in plane coordinates
};

class ScenePrint : public PagePlane {
 protected:
  // A6 is on the models' metric paper lists: the user's locale is German, and the caches are
  // built again under it, as printer initialisation would have built them there.
  void SetUp() override {
    PagePlane::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ZrkvSetLanguage(0x0407, 0x0407));
    FreeModelRecordList();
    BuildCaches();
  }

  struct Outcome {
    bool started = false;
    bool drawn = true;
    WORD resFlags = 0;
    SHORT sDpi = 0;
    Printed printed;
  };

  DriverDevmode CaseDevmode(const SceneCase& c, bool bands) {
    DriverDevmode dm = DefaultDevmode(c.colourModel ? kColorModel : kMonoModel);
    dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY | DM_COLOR;
    dm.dm.dmPaperSize = DMPAPER_A6;
    // The page on its own paper, not fitted to the model's default output paper.
    dm.priv.OutputPaper = DMPAPER_A6;
    dm.priv.OutputPaperFlags &= ~WORD(1);
    dm.dm.dmOrientation = c.orientation;
    dm.dm.dmPrintQuality = c.quality;
    dm.dm.dmColor = c.colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    dm.priv.UiQuality = c.uiQuality;
    static constexpr int kNupModes[] = {1, 2, 4, 6, 8, 9, 16};
    for (int m = 0; m < 7; ++m)
      if (kNupModes[m] == c.nup) dm.priv.NupMode = m;
    if (bands)
      dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
    else
      dm.priv.BlackFinishCode &= ~WORD(BLACK_FINISH_ENGINE_BANDS);
    return dm;
  }

  // The case's document: one scene a page, on a fresh device context.
  Outcome PrintCase(const SceneCase& c, bool bands, DWORD jbig) {
    const char16_t* printer = c.colourModel ? u"Colour printer" : u"Mono printer";
    SetCompression(printer, jbig);
    const DriverDevmode dm = CaseDevmode(c, bands);
    Outcome out;
    root_.WriteFile("C/Output/job.prn", "");
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    DOCINFOW di = {sizeof(DOCINFOW), u"Scenes", u"C:\\Output\\job.prn", nullptr, 0};
    out.started = StartDocW(dc, &di) > 0;
    if (out.started) {
      const int pages = int(c.scenes.size());
      for (int page = 0; page < pages; ++page) {
        EXPECT_GT(StartPage(dc), 0);
        if (page == 0) {
          out.sDpi = DcPdev(dc)->sDpi;
          out.resFlags = DcPdev(dc)->wResFlags;
        }
        const zrkv_scenes::Scene* scene = zrkv_scenes::FindScene(c.scenes[size_t(page)]);
        out.drawn = scene && zrkv_scenes::PlayGdi(dc, *scene, {u"Scene " + std::u16string(c.scenes[size_t(page)].begin(),
                                                                                             c.scenes[size_t(page)].end()),
                                                               page, pages}) &&
                    out.drawn;
        out.printed.pageResults.push_back(EndPage(dc));
      }
      out.printed.endDoc = EndDoc(dc);
    }
    EXPECT_TRUE(DeleteDC(dc));
    ReadJob(&out.printed);
    return out;
  }

  // What the golden file keeps of a printed case.
  static std::vector<std::string> Fingerprint(const Outcome& out) {
    if (!out.started) return {"declined"};
    std::vector<std::string> lines;
    const zrkvjob::DecodedJob& job = out.printed.job;
    // Whether every drawing call succeeded is kept too: a mode whose members are missing
    // declines some calls, and its goldens change when they arrive.
    lines.push_back(std::string("drawn ") + (out.drawn ? "all" : "not all"));
    lines.push_back("sheets " + std::to_string(job.sheets.size()));
    for (size_t s = 0; s < job.sheets.size(); ++s)
      for (const zrkvjob::DecodedPlane& p : job.sheets[s].planes)
        lines.push_back("sheet" + std::to_string(s + 1) + " " + PlaneName(p.index) + " " + std::to_string(p.width) +
                        "x" + std::to_string(p.lines) + "x" + std::to_string(p.bitsPerDot) + " " + Sha256Hex(p.data));
    return lines;
  }

  void WritePreviews(const SceneCase& c, const std::string& mode, const Printed& printed) {
    const std::filesystem::path dir = std::filesystem::path(ZRKV_GRAPHICS_OUTPUT_DIR) / "scenes";
    std::filesystem::create_directories(dir);
    // A case that printed more sheets before leaves no stale pictures beside the new ones.
    const std::string prefix = mode + "-" + c.name + "-sheet";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path());
    std::string error;
    zrkvjob::SheetImageOptions options;
    options.planes = false;
    options.fast = true;
    EXPECT_TRUE(zrkvjob::WriteSheetImages(printed.job, (dir / (mode + "-" + c.name)).string(), &error, options))
        << error;
  }

  // The colour model as a site that sets its default quality to 600 dpi configures it.
  void UseResolutionDefault() {
    std::string site = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKVC35C.INI"}));
    site += "\r\n[RESOLUTION]\r\nUDPrintQuality=600\r\nUDUiQuality=-1\r\n";
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVC35C.INI"}), site);
    FreeModelRecordList();
    BuildCaches();
  }

  // Every case of a group in one rendering mode against its golden file; raw and JBIG decode
  // alike.
  void RunGroup(Group group, bool bands) {
    if (group == Group::Plain300) UseResolutionDefault();
    const std::string mode = bands ? "bands" : "planes";
    const std::string path = GoldenPath(mode + "-" + GroupName(group));
    const auto golden = ReadGolden(path);
    std::ostringstream fresh;
    fresh << "# SHA-256 of every decoded plane of the scene print cases in " << (bands ? "EngineBandMode" : "PagePlaneMode")
          << ".\n# Rewritten by ZRKV_UPDATE_GOLDEN=1 (see scene_print_test.cpp).\n";
    for (const SceneCase& c : Cases(group)) {
      SCOPED_TRACE(c.name);
      const Outcome jbig = PrintCase(c, bands, 1);
      if (jbig.started) {
        EXPECT_EQ(jbig.sDpi, c.sDpi);
        EXPECT_EQ(jbig.resFlags, c.resFlags);
        ASSERT_TRUE(jbig.printed.decoded) << jbig.printed.error;
        for (int r : jbig.printed.pageResults) EXPECT_GT(r, 0);
        EXPECT_GT(jbig.printed.endDoc, 0);
        WritePreviews(c, mode, jbig.printed);
      }
      std::vector<std::string> lines = Fingerprint(jbig);
      if (jbig.started && c.checkRaw) lines.push_back(RawVerdict(c, bands, jbig));
      for (const std::string& l : lines) fresh << c.name << " " << l << "\n";
      if (!UpdatingGoldens()) {
        auto it = golden.find(c.name);
        ASSERT_NE(it, golden.end()) << "no golden for the case in " << path;
        EXPECT_EQ(lines, it->second) << "the planes differ from the golden file: look at the previews, and if the "
                                        "change is meant, rewrite the goldens with ZRKV_UPDATE_GOLDEN=1";
      }
    }
    if (UpdatingGoldens()) {
      std::ofstream(path) << fresh.str();
      std::printf("rewrote %s\n", path.c_str());
    }
  }

  // The patches on one A6 colour page at 600 dpi.
  PatchSheet PrintPatches(SHORT orientation, bool bands) {
    SceneCase c;
    c.colourModel = true;
    c.quality = c.uiQuality = -1;
    c.colour = true;
    c.orientation = orientation;
    SetCompression(u"Colour printer", 1);
    const DriverDevmode dm = CaseDevmode(c, bands);
    PatchSheet out;
    out.printed = PrintOne(u"Colour printer", dm, [&](HDC dc) {
      HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
      EXPECT_GT(FillRect(dc, &kBlackGround, black), 0);
      DeleteObject(black);
      for (const Patch& p : kPatches) {
        HBRUSH brush = CreateSolidBrush(p.colour);
        EXPECT_GT(FillRect(dc, &p.rect, brush), 0);
        DeleteObject(brush);
        RECTL r = {p.rect.left, p.rect.top, p.rect.right, p.rect.bottom};
        MapRectToPlanes(DcPdev(dc), &r);
        out.mapped.push_back(r);
      }
    });
    return out;
  }

  // Each patch inks its own plane fully inside its rectangle and leaves the others bare.
  static void ExpectFullInks(const PatchSheet& sheet) {
    ASSERT_TRUE(sheet.printed.decoded) << sheet.printed.error;
    ASSERT_EQ(sheet.printed.job.sheets.size(), 1u);
    const zrkvjob::DecodedSheet& s = sheet.printed.job.sheets[0];
    for (size_t i = 0; i < std::size(kPatches); ++i) {
      const Patch& patch = kPatches[i];
      const RECTL& r = sheet.mapped[i];
      for (uint32_t plane = 0; plane < PLANE_COUNT; ++plane) {
        if (patch.plane == PLANE_BLACK && plane != PLANE_BLACK) continue;
        const zrkvjob::DecodedPlane* p = s.Plane(plane);
        ASSERT_NE(p, nullptr);
        const uint32_t want = int(plane) == patch.plane ? 1 : 0;
        size_t wrong = 0;
        for (LONG y = r.top; y < r.bottom; ++y)
          for (LONG x = r.left; x < r.right; ++x) wrong += p->Dot(uint32_t(x), uint32_t(y)) != want;
        EXPECT_EQ(wrong, 0u) << "patch " << i << " plane " << PlaneName(plane);
      }
    }
  }

  // The same case printed raw decodes to the same planes as the JBIG job, on every line of each
  // plane header's height, and neither decode made up a line from padding after its data ended.
  // The verdict goes into the golden file with the digests: "raw agrees", or the first way the
  // two differ.
  std::string RawVerdict(const SceneCase& c, bool bands, const Outcome& jbig) {
    const Outcome raw = PrintCase(c, bands, 0);
    if (!raw.started) return "raw declined";
    if (!raw.printed.decoded) return "raw does not decode: " + raw.printed.error;
    const auto& a = raw.printed.job.sheets;
    const auto& b = jbig.printed.job.sheets;
    if (a.size() != b.size()) return "raw has " + std::to_string(a.size()) + " sheets";
    for (size_t s = 0; s < a.size(); ++s) {
      if (a[s].jbig || !b[s].jbig) return "raw sheet " + std::to_string(s + 1) + " is coded, or the coded one raw";
      if (a[s].planes.size() != b[s].planes.size()) return "raw sheet " + std::to_string(s + 1) + " has other planes";
      for (size_t i = 0; i < a[s].planes.size(); ++i) {
        const zrkvjob::DecodedPlane& pr = a[s].planes[i];
        const zrkvjob::DecodedPlane& pj = b[s].planes[i];
        const std::string where = "sheet" + std::to_string(s + 1) + " " + PlaneName(pj.index) + ": ";
        if (pr.cyPageAlloc != pj.cyPageAlloc) return "raw " + where + "the plane headers' heights differ";
        if (pj.linesReceived != pj.cyPageAlloc)
          return "raw " + where + "the coded data ends at line " + std::to_string(pj.linesReceived) + " of " +
                 std::to_string(pj.cyPageAlloc);
        if (pr.linesReceived != pr.cyPageAlloc)
          return "raw " + where + "the raw data ends at line " + std::to_string(pr.linesReceived) + " of " +
                 std::to_string(pr.cyPageAlloc);
        if (pr.lines != pj.lines || pr.stride != pj.stride || pr.data != pj.data)
          return "raw " + where + "the planes differ";
      }
    }
    return "raw agrees";
  }
};

TEST(SceneDigest, Sha256OfKnownMessages) {
  auto hex = [](std::string_view s) {
    return Sha256Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Full inks and white give the same planes in both orientations once the landscape sheet is
// turned back (the patches are compared where the device maps them).
TEST_F(ScenePrint, FullInksInBothOrientations) {
  for (SHORT orientation : {SHORT(DMORIENT_PORTRAIT), SHORT(DMORIENT_LANDSCAPE)}) {
    SCOPED_TRACE(orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape");
    ExpectFullInks(PrintPatches(orientation, false));
  }
}

// The same in EngineBandMode, and the same planes as PagePlaneMode's (the band conversion hands
// the colour module the band's colours in the order it reads them: cyan never prints yellow).
TEST_F(ScenePrint, FullInksInEngineBandModeAsInPagePlaneMode) {
  for (SHORT orientation : {SHORT(DMORIENT_PORTRAIT), SHORT(DMORIENT_LANDSCAPE)}) {
    SCOPED_TRACE(orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape");
    ExpectFullInks(PrintPatches(orientation, true));
  }
}

// A process that prints document after document holds no more GDI objects or kernel handles
// than it did after its first documents (which load the modules and fill the caches a process
// keeps): Windows stops a process at 10,000 GDI objects, so a leak per page or per document would
// end the application's printing there.
TEST_F(ScenePrint, DocumentsGiveBackEveryGdiObjectAndHandle) {
  std::vector<SceneCase> cases;
  for (Group group : {Group::ColourModel, Group::MonoModel}) {
    SceneCase c = Cases(group).front();
    c.scenes.clear();
    for (const zrkv_scenes::Scene& s : zrkv_scenes::SmallScenes())
      if (s.nup == 1 && c.scenes.empty()) c.scenes.push_back(s.name);
    cases.push_back(c);
  }
  auto printAll = [&] {
    for (const SceneCase& c : cases)
      for (bool bands : {false, true}) {
        SCOPED_TRACE(c.name + (bands ? " bands" : " planes"));
        Outcome out = PrintCase(c, bands, 1);
        EXPECT_TRUE(out.started && out.drawn && out.printed.decoded) << out.printed.error;
      }
  };
  auto counts = [] {
    DWORD handles = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handles));
    return std::make_pair(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), handles);
  };
  printAll();
  const auto start = counts();
  for (int round = 0; round < 2; ++round) printAll();
  const auto end = counts();
  EXPECT_EQ(end.first, start.first) << "GDI objects";
  EXPECT_EQ(end.second, start.second) << "kernel handles";
  EXPECT_LT(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS_PEAK), 200u);
  std::printf("GDI objects after the first documents %u, after %zu more %u (at most %u at once); kernel handles %u, then %u\n",
              unsigned(start.first), 2 * 2 * cases.size(), unsigned(end.first),
              unsigned(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS_PEAK)), unsigned(start.second),
              unsigned(end.second));
}

TEST_F(ScenePrint, ColourModelPagePlaneModeMatchesGoldens) { RunGroup(Group::ColourModel, false); }
TEST_F(ScenePrint, Colour1200PagePlaneModeMatchesGoldens) { RunGroup(Group::Colour1200, false); }
TEST_F(ScenePrint, MonoModelPagePlaneModeMatchesGoldens) { RunGroup(Group::MonoModel, false); }
TEST_F(ScenePrint, Plain300PagePlaneModeMatchesGoldens) { RunGroup(Group::Plain300, false); }
TEST_F(ScenePrint, ColourModelEngineBandModeMatchesGoldens) { RunGroup(Group::ColourModel, true); }
TEST_F(ScenePrint, Colour1200EngineBandModeMatchesGoldens) { RunGroup(Group::Colour1200, true); }
TEST_F(ScenePrint, MonoModelEngineBandModeMatchesGoldens) { RunGroup(Group::MonoModel, true); }
TEST_F(ScenePrint, Plain300EngineBandModeMatchesGoldens) { RunGroup(Group::Plain300, true); }

}  // namespace
}  // namespace graphics_test
