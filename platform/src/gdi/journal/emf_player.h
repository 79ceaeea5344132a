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
// Checks every record as a play would read it (every size, count and offset inside a record
// against its length), drawing nothing: a metafile that passes plays whole unless its target
// refuses a drawing. Records of a type the player does not know pass.
bool CheckEmfRecords(const uint8_t* data, size_t size);
// Plays the metafile onto the DC, its frame fitted into `rect` (logical units; null: the
// reference device's pixels at their size on the DC). Records that cannot be played are passed
// over and the play goes on; the answer is FALSE when a record did not hold together or a
// drawing was refused (the first such error is the last error).
BOOL PlayEmf(front::Dc& dc, const uint8_t* data, size_t size, const RECT* rect);

}  // namespace journal
}  // namespace zrkv
