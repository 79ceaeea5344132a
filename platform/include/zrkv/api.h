// Linkage of the platform layer's API.
//
// The platform library is one shared object standing in for kernel32, user32, gdi32, advapi32 and
// winspool. Every module is built with hidden visibility, so the declarations of the Windows API are
// bracketed by these macros: they give them C linkage and default visibility, which is what lets
// the modules link against the layer and lets the layer export exactly its API.
#pragma once

#ifdef __cplusplus
#define ZRKV_BEGIN_API _Pragma("GCC visibility push(default)") extern "C" {
#define ZRKV_END_API } _Pragma("GCC visibility pop")
#else
#define ZRKV_BEGIN_API _Pragma("GCC visibility push(default)")
#define ZRKV_END_API _Pragma("GCC visibility pop")
#endif

// A function a module exports by name (its .def file on Windows).
#ifdef __cplusplus
#define ZRKV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ZRKV_EXPORT __attribute__((visibility("default")))
#endif

// The layer's internal namespace is visible from the shared object too, so that its own tests can
// reach internals (path mapping, handle table) through the one copy of process-wide state.
// Product code never includes the internal headers.
#define ZRKV_INTERNAL_NAMESPACE namespace zrkv __attribute__((visibility("default")))
