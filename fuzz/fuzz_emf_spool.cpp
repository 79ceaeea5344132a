// The EMF spool file reader and the metafile player on arbitrary bytes: a spool file is read
// back at despool time, so every record, offset and count in it must be checked; whatever the
// reader accepts is played onto a small memory DC, which must never crash or read outside the
// file either.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "gdi/front/front.h"
#include "gdi/journal/emf_player.h"
#include "gdi/journal/spool_file.h"

namespace {

HDC Target() {
  static HDC dc = [] {
    HDC d = CreateCompatibleDC(nullptr);
    HBITMAP b = CreateBitmap(64, 48, 1, 32, nullptr);
    SelectObject(d, b);
    return d;
  }();
  return dc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dc = zrkv::front::RefDc(Target());
  if (!dc) return 0;
  zrkv::journal::SpoolFileIndex index;
  if (zrkv::journal::ParseSpoolFile(data, size, &index)) {
    // The check before the first page reads every record as the play does, drawing nothing.
    zrkv::journal::CheckSpoolPages(data, index);
    for (const zrkv::journal::SpoolPage& page : index.pages)
      zrkv::journal::PlayEmf(*dc, data + page.offset, page.size, nullptr);
  }
  zrkv::journal::CheckEmfRecords(data, size);
  // The same bytes as a metafile of their own, fitted into a rectangle.
  const RECT rect = {3, 2, 40, 30};
  zrkv::journal::PlayEmf(*dc, data, size, &rect);
  return 0;
}
