// Plays an enhanced metafile's records onto a device context, as the front's own operations.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "gdi/front/front.h"

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

// Checks the metafile's header and that every record lies inside it; its size in *bytes.
bool CheckEmf(const uint8_t* data, size_t size, uint32_t* bytes);
// Checks every record as a play would read it (offsets, counts, bitmaps, the objects selected),
// drawing nothing: a metafile that passes plays to its end unless its target refuses a drawing.
bool CheckEmfRecords(const uint8_t* data, size_t size);
// Plays the metafile onto the DC, its frame fitted into `rect` (device units; null: as recorded).
// Unknown records are passed over; a malformed one ends the play with FALSE.
BOOL PlayEmf(front::Dc& dc, const uint8_t* data, size_t size, const RECT* rect);

}  // namespace journal
}  // namespace zrkv
