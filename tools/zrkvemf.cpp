// zrkvemf: the metafile fixtures (metafiles put together from the EMF record layouts) as EMF
// spool files for a printer's print processor, and the check of the job printed from them.
//
//   zrkvemf write DIR      DIR/fixtures.spl: every sound fixture, a page each, named in
//                          DIR/fixtures.txt; DIR/damaged-N.spl: a sound page, then the N-th
//                          damaged fixture (named in DIR/damaged.txt)
//   zrkvemf check JOB DPI  side N of the job against the N-th sound fixture, played at the size
//                          of its reference device on a page of DPI dots an inch from the
//                          printable area's corner: a line for each, and exit status 1 when any
//                          ink is not where its drawing is
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emf_fixtures.h"
#include "job_decoder.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int Write(const std::string& dir) {
  std::vector<const std::vector<uint8_t>*> sound;
  std::ofstream names(dir + "/fixtures.txt"), damagedNames(dir + "/damaged.txt");
  const zrkv_emf::Fixture* first = nullptr;
  int damaged = 0;
  for (const zrkv_emf::Fixture& f : zrkv_emf::Fixtures()) {
    if (f.loads && f.plays) {
      if (!first) first = &f;
      sound.push_back(&f.emf);
      names << f.name << '\n';
    }
  }
  for (const zrkv_emf::Fixture& f : zrkv_emf::Fixtures()) {
    if (f.loads && f.plays) continue;
    const std::string path = dir + "/damaged-" + std::to_string(++damaged) + ".spl";
    if (!WriteFile(path, zrkv_emf::SpoolFile({&first->emf, &f.emf}))) {
      std::fprintf(stderr, "zrkvemf: cannot write %s\n", path.c_str());
      return 1;
    }
    damagedNames << damaged << '\t' << f.name << '\n';
  }
  if (!WriteFile(dir + "/fixtures.spl", zrkv_emf::SpoolFile(sound)) || !names || !damagedNames) {
    std::fprintf(stderr, "zrkvemf: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

int Check(const std::string& jobPath, double dpi) {
  std::ifstream in(jobPath, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zrkvjob::DecodedJob job;
  zrkvjob::DecodeError error;
  if (!zrkvjob::DecodeJob(bytes, &job, &error)) {
    std::fprintf(stderr, "zrkvemf: %s does not decode at %zu: %s\n", jobPath.c_str(), error.offset,
                 error.message.c_str());
    return 1;
  }
  std::vector<const zrkv_emf::Fixture*> sound;
  for (const zrkv_emf::Fixture& f : zrkv_emf::Fixtures())
    if (f.loads && f.plays) sound.push_back(&f);
  if (job.sheets.size() != sound.size()) {
    std::printf("%zu sides for %zu fixtures\n", job.sheets.size(), sound.size());
    return 1;
  }
  // Ten reference pixels a millimetre: 254 an inch. The page's scale to them is the printer's
  // own, from its size in whole millimetres: a few dots are allowed each way.
  const double k = dpi / 254.0;
  int bad = 0;
  std::printf("fixture\tbox\tink found over\tbox dots\tinked in box\tinked outside\tsolid dots\tsolid inked\n");
  auto rect = [](const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  for (size_t i = 0; i < sound.size(); ++i) {
    const zrkv_emf::Fixture& f = *sound[i];
    const zrkvjob::DecodedSheet& sheet = job.sheets[i];
    // The dots of every plane over the part of the side the picture can reach; ink beyond it
    // is counted as out of place.
    const LONG margin = 4 + LONG(2 * k), reach = LONG(800 * k) + 4 * margin;
    std::vector<uint8_t> dots(size_t(reach) * size_t(reach), 0);
    uint64_t beyond = 0;
    for (const zrkvjob::DecodedPlane& p : sheet.planes) {
      const uint32_t perByte = p.bitsPerDot == 2 ? 4 : 8;
      for (uint32_t y = 0; y < p.lines; ++y) {
        const uint8_t* row = p.data.data() + size_t(y) * p.stride;
        for (size_t b = 0; b < p.stride; ++b) {
          if (!row[b]) continue;  // most of a page is paper
          for (uint32_t i = 0; i < perByte; ++i) {
            const uint32_t x = uint32_t(b) * perByte + i;
            if (x >= p.width || !p.Dot(x, y)) continue;
            if (LONG(x) < reach && LONG(y) < reach) dots[size_t(y) * size_t(reach) + x] = 1;
            else ++beyond;
          }
        }
      }
    }
    auto inked = [&](LONG x, LONG y) { return dots[size_t(y) * size_t(reach) + size_t(x)] != 0; };
    // Measured over the box and a band around it; what lies beyond the band is counted here.
    const LONG band = 4 * margin;
    const RECT near = {std::max<LONG>(0, LONG(f.box.left * k) - band), std::max<LONG>(0, LONG(f.box.top * k) - band),
                       std::min<LONG>(reach, LONG(f.box.right * k) + band),
                       std::min<LONG>(reach, LONG(f.box.bottom * k) + band)};
    zrkv_emf::Ink ink = zrkv_emf::MeasureInk(f, {k, k, 0, 0}, near, margin, inked);
    for (LONG y = 0; y < reach; ++y)
      for (LONG x = 0; x < reach; ++x)
        if (dots[size_t(y) * size_t(reach) + size_t(x)] && (x < near.left || x >= near.right || y < near.top || y >= near.bottom))
          ++beyond;
    ink.outside += beyond;
    std::string why;
    const bool holds = zrkv_emf::InkHolds(f, ink, &why);
    std::printf("%s\t%s\t%s\t%llu\t%llu\t%llu\t%llu\t%llu%s%s\n", f.name.c_str(), rect(ink.box).c_str(),
                rect(ink.inked).c_str(), (unsigned long long)ink.boxArea,
                (unsigned long long)ink.inBox, (unsigned long long)ink.outside, (unsigned long long)ink.solidArea,
                (unsigned long long)ink.solidInked, holds ? "" : "\tNOT WHERE ITS DRAWING IS: ", why.c_str());
    bad += !holds;
  }
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "write") return Write(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "check") {
    const double dpi = std::atof(argv[3]);
    if (dpi > 0) return Check(argv[2], dpi);
  }
  std::fprintf(stderr, "usage: zrkvemf write DIR | zrkvemf check JOB DPI\n");
  return 2;
}
