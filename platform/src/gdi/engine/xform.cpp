// Transform objects: the world-to-device transform of a stroke and the notional-to-device
// transform of a font, read by drivers through XFORMOBJ_iGetXform and XFORMOBJ_bApplyXform.
#include "gdi/engine/path.h"

#include <cmath>
#include <mutex>
#include <new>
#include <unordered_set>

// Keeps transform objects for drivers and answers queries only on pointers it has handed out
// itself. CreateXform copies a matrix into a new object and puts its address into a shared set;
// DeleteXform takes it out before freeing it, and both exported calls look it up first. The lock
// guards the set, not the objects, so an object must outlive the calls that use it.
ZRKV_INTERNAL_NAMESPACE {

namespace {

struct EngXform {
  // Must stay the first member, since its address is cast back to the whole object.
  XFORMOBJ xo = {};
  XFORML m = {};
};

std::mutex g_xformLock;
std::unordered_set<const XFORMOBJ *> &Xforms() {
  static auto *set = new std::unordered_set<const XFORMOBJ *>;
  return *set;
}

EngXform *XformFromObject(const XFORMOBJ *pxo) {
  if (!pxo) return nullptr;
  std::lock_guard<std::mutex> guard(g_xformLock);
  return Xforms().count(pxo) ? reinterpret_cast<EngXform *>(const_cast<XFORMOBJ *>(pxo)) : nullptr;
}

LONG RoundToLong(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;  // also NaN
  if (v >= 2147483647.0) return INT32_MAX;
  return LONG(std::lround(v));
}

}  // namespace

XFORMOBJ *CreateXform(const XFORML &xform) {
  static_assert(offsetof(EngXform, xo) == 0);
  EngXform *x = new (std::nothrow) EngXform;
  if (!x) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  x->m = xform;
  try {
    std::lock_guard<std::mutex> guard(g_xformLock);
    Xforms().insert(&x->xo);
  } catch (const std::bad_alloc &) {
    delete x;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &x->xo;
}

void DeleteXform(XFORMOBJ *pxo) {
  if (!pxo) return;
  {
    std::lock_guard<std::mutex> guard(g_xformLock);
    // Erasing decides who frees: a second call for the same pointer finds nothing and returns.
    if (!Xforms().erase(pxo)) return;
  }
  delete reinterpret_cast<EngXform *>(pxo);
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

ULONG APIENTRY XFORMOBJ_iGetXform(XFORMOBJ *pxo, XFORML *pxform) {
  EngXform *x = XformFromObject(pxo);
  if (!x) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DDI_ERROR;
  }
  if (pxform) *pxform = x->m;
  const XFORML &m = x->m;
  // Tested from the most general kind down, so a scale of 2 with an offset of 5 reports GX_SCALE
  // and not GX_OFFSET.
  if (m.eM12 != 0 || m.eM21 != 0) return GX_GENERAL;
  if (m.eM11 != 1 || m.eM22 != 1) return GX_SCALE;
  if (m.eDx != 0 || m.eDy != 0) return GX_OFFSET;
  return GX_IDENTITY;
}

BOOL APIENTRY XFORMOBJ_bApplyXform(XFORMOBJ *pxo, ULONG iMode, ULONG cPoints, PVOID pvIn,
                                   PVOID pvOut) {
  EngXform *x = XformFromObject(pxo);
  if (!x || !pvIn || !pvOut || iMode > XF_INV_FXTOL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  double a = x->m.eM11, b = x->m.eM12, c = x->m.eM21, d = x->m.eM22, e = x->m.eDx, f = x->m.eDy;
  bool inverse = iMode == XF_INV_LTOL || iMode == XF_INV_FXTOL;
  if (inverse) {
    double det = a * d - b * c;
    // A singular matrix has no inverse; the output is left untouched.
    if (det == 0 || !std::isfinite(det)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // With a scale of 2 and an offset of 10, ia is 0.5 and ie is -5, so device 30 maps back to
    // logical 10.
    double ie = -(e * ia + f * ic), iff = -(e * ib + f * id);
    a = ia, b = ib, c = ic, d = id, e = ie, f = iff;
  }
  // Input and output may be the same array: each point is read whole before it is written.
  const LONG *in = static_cast<const LONG *>(pvIn);
  LONG *out = static_cast<LONG *>(pvOut);
  // Only XF_INV_FXTOL reads fixed-point input and only XF_LTOFX writes fixed-point output.
  double inScale = iMode == XF_INV_FXTOL ? 1.0 / FIX_ONE : 1.0;
  double outScale = iMode == XF_LTOFX ? FIX_ONE : 1.0;
  for (ULONG i = 0; i < cPoints; ++i) {
    double px = in[2 * i] * inScale, py = in[2 * i + 1] * inScale;
    double qx = px * a + py * c + e, qy = px * b + py * d + f;
    out[2 * i] = RoundToLong(qx * outScale);
    out[2 * i + 1] = RoundToLong(qy * outScale);
  }
  return TRUE;
}

ZRKV_END_API
