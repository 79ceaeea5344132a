/*
 * Compares two PNG pictures by their decoded samples and writes RGB buffers as PNG, both through
 * libpng's simplified API. Both sides of a comparison are read into the same RGB layout, so files
 * that differ only in compression still agree. In update mode the new picture is copied over the
 * golden without being decoded.
 */
#include "png_golden.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace zrkv_test {
namespace {

bool ReadPng(const std::string& path, png_image* image, std::vector<unsigned char>* pixels) {
  *image = {};
  image->version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(image, path.c_str())) return false;
  // Set between the begin and finish calls: libpng converts the file to this layout, and
  // PNG_IMAGE_SIZE is computed from it.
  image->format = PNG_FORMAT_RGB;
  pixels->resize(PNG_IMAGE_SIZE(*image));
  return png_image_finish_read(image, nullptr, pixels->data(), 0, nullptr) != 0;
}

}  // namespace

std::string ComparePngWithGolden(const std::string& png, const std::string& golden) {
  if (const char* update = std::getenv("ZRKV_UPDATE_GOLDEN"); update && *update == '1') {
    std::error_code ec;
    std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? "cannot write " + golden + ": " + ec.message() : std::string();
  }
  png_image want, got;
  std::vector<unsigned char> wantPixels, gotPixels;
  if (!ReadPng(golden, &want, &wantPixels)) return "missing golden " + golden;
  if (!ReadPng(png, &got, &gotPixels)) return "unreadable picture " + png;
  // Equal sizes make both buffers equally long, which the loop below needs to index them together.
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) + ", golden " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  size_t differing = 0;
  // Counts channels, not pixels: one pixel wrong in red and blue adds 2.
  for (size_t i = 0; i < gotPixels.size(); ++i) differing += gotPixels[i] != wantPixels[i];
  return differing ? std::to_string(differing) + " channel values drifted from " + golden : std::string();
}

bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  // A 2 x 2 picture needs exactly 12 bytes.
  if (rgb.size() != size_t(width) * height * 3) return false;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace zrkv_test
