// Metafiles as programs write them, put together byte by byte from the EMF record layouts (never
// through a recording DC): one or more records of every type a program's drawing uses, in every
// mapping mode, with stock objects, records no player knows, EMF+ comments, and damaged files.
//
// Every fixture is a picture of 800 x 800 reference pixels on 80 x 80 mm (10 pixels a
// millimetre), its frame the whole of it, and says where its drawing is in those pixels: every
// dot of ink lies in `box`, every `solid` rectangle is inked all over, and at least `minInk` of
// the box is inked.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrkv_emf {

// One record, little-endian; its size is written in when it goes into a metafile.
class Record {
 public:
  explicit Record(uint32_t type);
  Record& U32(uint32_t v);
  Record& I32(int32_t v) { return U32(uint32_t(v)); }
  Record& U16(uint16_t v);
  Record& I16(int16_t v) { return U16(uint16_t(v)); }
  Record& F32(float v);
  Record& Rect(LONG l, LONG t, LONG r, LONG b) { return I32(l).I32(t).I32(r).I32(b); }
  Record& Pt(LONG x, LONG y) { return I32(x).I32(y); }
  Record& Bytes(const void* p, size_t n);
  Record& Zeros(size_t n);
  Record& Pad();  // zeros up to a multiple of four bytes
  // A size other than the record's own length (a damaged record).
  Record& Size(uint32_t v) {
    size_ = v;
    ownSize_ = true;
    return *this;
  }
  uint32_t Here() const { return uint32_t(bytes_.size()); }
  // Overwrites the word at `at` (an offset known only once what it points at is written).
  Record& Patch(uint32_t at, uint32_t v);
  std::vector<uint8_t> Bytes() const;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t size_ = 0;
  bool ownSize_ = false;
};

// The reference device of a picture and its frame.
struct Picture {
  SIZEL device = {800, 800};           // pixels
  SIZEL mm = {80, 80};                 // its size in millimetres
  RECTL frame = {0, 0, 8000, 8000};    // .01 mm
  RECTL bounds = {0, 0, 799, 799};     // pixels
};

// A whole metafile: the header (with its micrometre size), the records, the end.
std::vector<uint8_t> Metafile(const std::vector<Record>& records, const Picture& picture = Picture());

struct Fixture {
  std::string name;
  std::vector<uint8_t> emf;
  RECT box = {};                // reference pixels holding all the ink
  std::vector<RECT> solid;      // parts inked all over
  double minInk = 0.02;         // the least share of the box inked
  // Damaged files: whether the file's records hold together as a metafile (SetEnhMetaFileBits
  // takes it), and whether a play answers TRUE (the drawing of the sound records around a
  // damaged one is in `box` all the same).
  bool loads = true;
  bool plays = true;
};

// The sound fixtures, then the damaged ones.
const std::vector<Fixture>& Fixtures();

// Where a play put a fixture's reference pixels: dot = pixel * scale + origin.
struct Placement {
  double scaleX = 1, scaleY = 1, x = 0, y = 0;
};

// The ink a play left around a fixture, in dots.
struct Ink {
  uint64_t inBox = 0, boxArea = 0;   // inked dots of the box (grown by the margin), its dots
  uint64_t outside = 0;              // inked dots of the searched area outside it
  uint64_t solidArea = 0, solidInked = 0;  // the solid parts (shrunk by the margin)
  RECT box = {}, inked = {};         // the box in dots; the bounds of all the ink found
};

// Counts the ink of `inked(x, y)` over `searched` (dots) against the fixture's drawing placed
// as `at`; `margin` dots are allowed for rounding at every edge.
Ink MeasureInk(const Fixture& f, const Placement& at, RECT searched, LONG margin,
               const std::function<bool(LONG, LONG)>& inked);
// Whether the ink is where the drawing is: none outside the box, every solid part inked (all
// but a hundredth), and at least the fixture's share of the box. `why` says what fails.
bool InkHolds(const Fixture& f, const Ink& ink, std::string* why);

// An EMF spool file ("NT EMF 1.008") of the given page metafiles, as the spooler keeps one.
std::vector<uint8_t> SpoolFile(const std::vector<const std::vector<uint8_t>*>& pages);

}  // namespace zrkv_emf
