// Small golden pictures: a PNG a test wrote compared pixel for pixel with the one kept beside
// the tests; with ZRKV_UPDATE_GOLDEN=1 the golden is written instead.
#pragma once
#include <string>

namespace zrkv_test {

// Empty when the pictures agree (or the golden was updated); otherwise what differs.
std::string ComparePngWithGolden(const std::string& png, const std::string& golden);

}  // namespace zrkv_test
