// Small golden pictures: a PNG a test wrote compared pixel for pixel with the one kept beside
// the tests; with ZRKV_UPDATE_GOLDEN=1 the golden is written instead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zrkv_test {

// Empty when the pictures agree (or the golden was updated); otherwise what differs.
std::string ComparePngWithGolden(const std::string& png, const std::string& golden);

// Writes width x height RGB bytes (rows top down) as a PNG; false when it cannot.
bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace zrkv_test
