// Whole files of the colour management module (profiles, cache files), named by Windows paths and
// read and written through the system's file calls.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The file's bytes, at most limit of them. False when the file cannot be opened or read whole,
// or is larger than limit (out is then empty).
bool ReadWholeFile(const char* path, uint64_t limit, std::vector<uint8_t>* out);

// Reads the first head.size() bytes; true with *fileSize the file's length when all of them
// could be read. The file is not kept open.
bool ReadFileHead(const char* path, std::span<uint8_t> head, uint64_t* fileSize);

// Writes the parts one after another under a temporary name beside the file and then moves the
// result over the file, so a reader sees the old file or the new one, never half of one.
// False, with nothing left behind, when any step fails.
bool ReplaceWholeFile(const char* path, std::span<const std::span<const uint8_t>> parts);
