// Property sheets as the layer runs them, for the common property-sheet UI.
#pragma once
#include <prsht.h>

#include <functional>

ZRKV_INTERNAL_NAMESPACE {
namespace user {

// Runs a sheet modally; `beforeRelease` (optional) hears the result after the sheet closed and
// before its pages are released (PSPCB_RELEASE). 1 for OK, 0 for Cancel, -1 when it could not
// be shown.
INT_PTR RunSheet(const PROPSHEETHEADERW &header, const std::function<void(INT_PTR)> &beforeRelease);

}  // namespace user
}  // namespace zrkv
