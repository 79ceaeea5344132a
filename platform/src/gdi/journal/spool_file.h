// An EMF spool file read back: its pages and the devmodes in force for them. Everything is
// checked against the bytes that are there; a file that does not hold together is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

struct SpoolPage {
  size_t offset = 0, size = 0;  // the page's metafile in the file
  int devmode = -1;             // index into devmodes, -1 when none came before the page
};

struct SpoolFileIndex {
  std::vector<std::pair<size_t, size_t>> devmodes;  // offset and size of each devmode
  std::vector<SpoolPage> pages;
};

bool ParseSpoolFile(const uint8_t* data, size_t size, SpoolFileIndex* index);
// Every record of every page checked as a play reads it, before the first page is played: a
// damaged record on a later page fails the file, not the job half-way through the printer.
bool CheckSpoolPages(const uint8_t* data, const SpoolFileIndex& index);

}  // namespace journal
}  // namespace zrkv
