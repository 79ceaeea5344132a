// PNG pictures of the decoded sides of a job: each plane as ink on paper, and the CMYK composite as RGB.
#include "job_decoder.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zrkvjob {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Writes rows of `depth`-bit grey (1, 2 or 8) or 8-bit RGB.
// The libpng calls alone, so that no object with a destructor lives across its setjmp: 0 written,
// 1 libpng could not start, 2 it failed writing.
int WritePngRows(FILE* file, uint32_t width, uint32_t height, int depth, int colourType, const uint8_t* pixels,
                 size_t stride, bool fast) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    return 1;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 2;
  }
  png_init_io(png, file);
  if (fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
  }
  png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + size_t(y) * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

bool WritePng(const std::string& path, uint32_t width, uint32_t height, int depth, int colourType,
              const std::vector<uint8_t>& pixels, size_t stride, const SheetImageOptions& options, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  switch (WritePngRows(file.get(), width, height, depth, colourType, pixels.data(), stride, options.fast)) {
    case 0: return true;
    case 1: *error = "libpng cannot start"; return false;
    default: *error = "libpng failed writing " + path; return false;
  }
}

const char kPlaneLetters[] = "CMYK";

}  // namespace

std::vector<uint8_t> ComposePreview(const DecodedSheet& sheet, uint32_t* width, uint32_t* height) {
  uint32_t w = 0, h = 0;
  for (const DecodedPlane& p : sheet.planes) {
    w = std::max(w, p.width);
    h = std::max(h, p.lines);
  }
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 255);
  // One line at a time: each plane's ink levels (0-255) unpacked, then composed; paper bytes of a
  // plane are passed over whole.
  std::vector<int> level(size_t(w) * 4);
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(level.begin(), level.end(), 0);
    for (const DecodedPlane& p : sheet.planes) {
      if (y >= p.lines) continue;
      const uint8_t* line = p.data.data() + size_t(y) * p.stride;
      int* out = level.data() + size_t(p.index & 3) * w;
      const uint32_t perByte = p.bitsPerDot == 2 ? 4 : 8;
      for (uint32_t x0 = 0; x0 < p.width; x0 += perByte) {
        const uint8_t b = line[x0 / perByte];
        if (!b) continue;
        for (uint32_t i = 0; i < perByte && x0 + i < p.width; ++i)
          out[x0 + i] = p.bitsPerDot == 2 ? int((b >> (6 - 2 * i)) & 3) * 85 : int((b >> (7 - i)) & 1) * 255;
      }
    }
    uint8_t* px = &rgb[size_t(y) * w * 3];
    for (uint32_t x = 0; x < w; ++x, px += 3) {
      const int k = level[size_t(3) * w + x];
      for (int c = 0; c < 3; ++c) px[c] = uint8_t(255 - std::min(255, level[size_t(c) * w + x] + k));
    }
  }
  *width = w;
  *height = h;
  return rgb;
}

bool WriteSheetImages(const DecodedJob& job, const std::string& prefix, std::string* error,
                      const SheetImageOptions& options) {
  for (size_t s = 0; s < job.sheets.size(); ++s) {
    const DecodedSheet& sheet = job.sheets[s];
    std::string base = prefix + "-side" + std::to_string(s + 1);
    for (const DecodedPlane& p : sheet.planes) {
      if (!options.planes || p.width == 0 || p.lines == 0) continue;
      // Grey levels of PNG run from black to white, ink the other way round.
      std::vector<uint8_t> grey(p.data.size());
      for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(~p.data[i]);
      std::string path = base + "-" + kPlaneLetters[p.index & 3] + ".png";
      if (!WritePng(path, p.width, p.lines, int(p.bitsPerDot), PNG_COLOR_TYPE_GRAY, grey, p.stride, options, error)) return false;
    }
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = ComposePreview(sheet, &w, &h);
    if (w && h && !WritePng(base + "-preview.png", w, h, 8, PNG_COLOR_TYPE_RGB, rgb, size_t(w) * 3, options, error)) return false;
  }
  return true;
}

}  // namespace zrkvjob
