// zrkvjob: checks a job file and describes it, side by side (each page record of the job prints
// one side of a sheet); with --png, writes each side's planes and a composite preview as PNG
// files; with --coverage x0,y0,x1,y1 (dots, repeatable), reports each side's ink coverage of the
// region and the colour it prints; with --marks, where each page mark lies on its side.
#include "jobdecode/coverage.h"
#include "jobdecode/job_decoder.h"
#include "jobdecode/page_marks.h"
#include "jobdecode/sides.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  const char* input = nullptr;
  const char* prefix = nullptr;
  bool marks = false;
  std::vector<zrkvjob::Region> regions;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      prefix = argv[++i];
    } else if (std::strcmp(argv[i], "--coverage") == 0 && i + 1 < argc) {
      zrkvjob::Region r;
      char end = 0;
      if (std::sscanf(argv[++i], "%u,%u,%u,%u%c", &r.x0, &r.y0, &r.x1, &r.y1, &end) != 4 || r.x0 >= r.x1 ||
          r.y0 >= r.y1) {
        std::fprintf(stderr, "zrkvjob: --coverage takes x0,y0,x1,y1 with x0 < x1 and y0 < y1\n");
        return 2;
      }
      regions.push_back(r);
    } else if (std::strcmp(argv[i], "--marks") == 0) {
      marks = true;
    } else if (!input && argv[i][0] != '-') {
      input = argv[i];
    } else {
      input = nullptr;
      break;
    }
  }
  if (!input) {
    std::fprintf(stderr, "usage: zrkvjob <job file> [--png <output prefix>] [--coverage x0,y0,x1,y1 ...] [--marks]\n");
    return 2;
  }
  std::ifstream file(input, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "zrkvjob: cannot read %s\n", input);
    return 2;
  }
  std::ostringstream whole;
  whole << file.rdbuf();
  const std::string contents = std::move(whole).str();
  const std::vector<uint8_t> bytes(contents.begin(), contents.end());
  zrkvjob::DecodedJob job;
  zrkvjob::DecodeError error;
  bool ok = zrkvjob::DecodeJob(bytes, &job, &error);
  // Each page record of the job prints one side of a sheet; a two-sided job (the duplex unit, or
  // by hand) puts two sides on a sheet.
  const zrkvjob::SideRoad road = zrkvjob::RoadOf(job);
  const size_t sides = job.sheets.size();
  const size_t sheets = road == zrkvjob::SideRoad::OneSided ? sides : (sides + 1) / 2;
  std::printf("%zu PJL lines, %zu side%s on %zu sheet%s, %zu lone discard mark%s, job header %s, trailer %s\n",
              job.pjlLines.size(), sides, sides == 1 ? "" : "s", sheets, sheets == 1 ? "" : "s", job.loneDiscardMarks,
              job.loneDiscardMarks == 1 ? "" : "s", job.hasJobHeader ? "yes" : "no", job.hasTrailer ? "yes" : "no");
  // Side notices of a manual-duplex job: where they stand between the sides, and which side of
  // the sheets they announce; each side with its sheet and face.
  const std::vector<zrkvjob::SideNotice> notices = zrkvjob::FindSideNotices(bytes);
  const std::vector<zrkvjob::SidePlace> places = zrkvjob::PlaceSides(job, notices);
  size_t nextNotice = 0;
  for (size_t s = 0; s < job.sheets.size(); ++s) {
    const zrkvjob::DecodedSheet& sheet = job.sheets[s];
    for (; nextNotice < notices.size() && notices[nextNotice].offset < sheet.offset; ++nextNotice)
      std::printf("side notice: side %d\n", notices[nextNotice].side);
    std::string pages;
    if (const zrkvjob::DecodedPlane* k = sheet.Plane(3))
      for (const zrkvjob::PageMark& m : zrkvjob::FindPageMarks(*k))
        pages += (pages.empty() ? "" : ", ") + std::to_string(m.page) + (m.turn ? " turned " + std::to_string(m.turn) : "");
    std::printf("side %zu: %s; pages: %s\n", s + 1, zrkvjob::PlaceWords(road, places[s], notices.size()).c_str(),
                pages.empty() ? "none marked" : pages.c_str());
  }
  // Where each mark lies on its side, for those who read the pages' places on the sheet.
  for (size_t s = 0; marks && s < job.sheets.size(); ++s)
    if (const zrkvjob::DecodedPlane* k = job.sheets[s].Plane(3))
      for (const zrkvjob::PageMark& m : zrkvjob::FindPageMarks(*k))
        std::printf("mark side %zu: page %u turned %d at %u,%u of %u x %u\n", s + 1, m.page, m.turn, m.x, m.y, k->width,
                    k->lines);
  for (size_t s = 0; s < job.sheets.size(); ++s) {
    const zrkvjob::DecodedSheet& sheet = job.sheets[s];
    std::printf("side %zu at 0x%zx: %s, mode 0x%02x, %s, %s%s%s\n", s + 1, sheet.offset,
                sheet.planeCount == 4 ? "colour" : "monochrome", sheet.modeCode, sheet.jbig ? "JBIG" : "raw",
                sheet.printed ? "printed" : "discarded", sheet.mediaName.empty() ? "" : ", media ",
                sheet.mediaName.c_str());
    for (const zrkvjob::DecodedPlane& p : sheet.planes)
      std::printf("  plane %c: descriptor 0x%08x, screen 0x%08x, %u x %u dots, %u bit%s, %u lines received%s\n",
                  "CMYK"[p.index & 3], p.descriptor, p.screenWord, p.width, p.lines, p.bitsPerDot,
                  p.bitsPerDot == 1 ? "" : "s", p.linesReceived, p.Blank() ? ", blank" : "");
  }
  for (size_t s = 0; s < job.sheets.size(); ++s)
    for (const zrkvjob::Region& r : regions) {
      const zrkvjob::RegionCoverage c = zrkvjob::MeasureRegion(job.sheets[s], r);
      std::printf("coverage side %zu %u,%u,%u,%u: C %.3f M %.3f Y %.3f K %.3f L* %.1f a* %.1f b* %.1f\n", s + 1, r.x0,
                  r.y0, r.x1, r.y1, c.ink[0], c.ink[1], c.ink[2], c.ink[3], c.lab[0], c.lab[1], c.lab[2]);
    }
  if (!ok) {
    std::printf("malformed at offset %zu (0x%zx): %s\n", error.offset, error.offset, error.message.c_str());
    return 1;
  }
  if (prefix) {
    std::string message;
    if (!zrkvjob::WriteSheetImages(job, prefix, &message)) {
      std::fprintf(stderr, "zrkvjob: %s\n", message.c_str());
      return 2;
    }
  }
  return 0;
}
