// A profile file laid out from a tag directory, for the tests only (the library itself writes
// no files): the given header with its size, the tag table whose shared entries point at the
// offset of the entry they share, and the tag data, each starting on a 4-byte boundary.
#pragma once

#include "tag_directory.h"

#include <cstdint>
#include <vector>

std::vector<uint8_t> AssembleProfile(const uint8_t header[128], const TagDirectory& directory);
