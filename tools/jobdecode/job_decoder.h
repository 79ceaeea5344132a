// The job-stream decoder and checker: reads a job file as the graphics DLL writes it (PJL blocks
// around NOVARC page records), checks every PJL line and record against the format, and decodes
// each sheet's planes, raw or JBIG-coded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zrkvjob {

// Limits that keep a hostile file from asking for unbounded memory or time.
struct DecodeLimits {
  uint32_t maxPlaneWidth = 65536;  // dots
  uint32_t maxPlaneLines = 1u << 20;  // lines of a plane header
  size_t maxPlaneBytes = size_t(512) << 20;  // the decoded size of one plane
};

// One decoded plane of a sheet. Dots are packed most significant bit first: one bit per dot, or
// two bits per dot (dot x in byte x / 4, bits 7 - 2(x mod 4) and 6 - 2(x mod 4)) for 2-bit planes.
struct DecodedPlane {
  uint32_t index = 0;  // 0 cyan, 1 magenta, 2 yellow, 3 black
  uint32_t descriptor = 0;
  uint32_t screenWord = 0;
  uint32_t cxPlaneLine = 0;
  uint32_t cyPageAlloc = 0;
  bool jbig = false;
  uint32_t bitsPerDot = 1;
  uint32_t width = 0;  // dots per line
  uint32_t lines = 0;  // lines of dots
  size_t stride = 0;  // bytes per line
  std::vector<uint8_t> data;  // lines x stride
  uint32_t linesReceived = 0;  // raw: lines sent; JBIG: lines the decoder produced
  std::vector<uint8_t> bie;  // JBIG: the plane header's image header and the coded data
  uint32_t Dot(uint32_t x, uint32_t y) const;
  // Over the dots of [x0, x1) x [y0, y1) that lie in the plane: how many carry ink, and the sum
  // of their values (the same for 1-bit planes).
  uint64_t Inked(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const;
  uint64_t Sum(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const;
  uint64_t Inked() const { return Inked(0, 0, width, lines); }
  uint64_t Sum() const { return Sum(0, 0, width, lines); }
  bool Blank() const;
};

// One page record of the job: one side of a sheet, as the printer prints it.
struct DecodedSheet {
  size_t offset = 0;  // the side's first record
  std::string mediaName;
  uint32_t planeCount = 0;  // 4 colour, 1 monochrome
  uint32_t modeCode = 0;
  bool jbig = false;
  bool printed = false;  // end mark 0xFF; 0x7F discards the sheet
  std::vector<DecodedPlane> planes;
  const DecodedPlane* Plane(uint32_t index) const;
};

struct DecodedJob {
  std::vector<std::string> pjlLines;  // without their line ends
  std::vector<DecodedSheet> sheets;
  size_t loneDiscardMarks = 0;  // discard marks outside a sheet (a cancelled job)
  bool hasJobHeader = false;
  bool hasTrailer = false;
  uint32_t effectiveBlockSize = 0;  // NOVARCEFFECTIVEBLOCKSIZE, 0 when absent
};

struct DecodeError {
  size_t offset = 0;  // the first malformed byte
  std::string message;
};

// Decodes a whole job. FALSE at the first malformed byte, with `job` holding what came before it.
bool DecodeJob(std::span<const uint8_t> data, DecodedJob* job, DecodeError* error,
               const DecodeLimits& limits = DecodeLimits());

struct SheetImageOptions {
  bool planes = true;  // a picture of every plane besides the composite
  bool fast = false;   // least compression: larger files, written several times faster
};

// Writes <prefix>-side<N>-<C|M|Y|K>.png for every plane of the N-th side (ink dark on white) and
// <prefix>-side<N>-preview.png, the planes composed from CMYK to RGB.
bool WriteSheetImages(const DecodedJob& job, const std::string& prefix, std::string* error,
                      const SheetImageOptions& options = SheetImageOptions());

// The composite of a sheet: RGB bytes, width x height x 3.
std::vector<uint8_t> ComposePreview(const DecodedSheet& sheet, uint32_t* width, uint32_t* height);

}  // namespace zrkvjob
