// How a module marks its exported entry points, for every component of the package.
//
// A module exports exactly the names its build lists (the export list beside its sources; a
// .def file on Windows). The functions themselves only need C linkage there. On the Linux build the
// platform layer's own macros add the default visibility that its hidden-by-default build needs;
// product code takes them from here and never from a platform-layer header.
#pragma once

#include <windows.h>

#ifdef _WIN32
#ifdef __cplusplus
#define ZRKV_BEGIN_API extern "C" {
#define ZRKV_END_API }
#define ZRKV_EXPORT extern "C"
#else
#define ZRKV_BEGIN_API
#define ZRKV_END_API
#define ZRKV_EXPORT
#endif
#else
#include <zrkv/api.h>
#endif
