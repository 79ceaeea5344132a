// Pointer-sized integer types of 64-bit Windows (LLP64: long stays 32 bits there, so LONG and
// ULONG are int-based here and only the _PTR types follow the pointer size).
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef int64_t INT_PTR, *PINT_PTR;
typedef uint64_t UINT_PTR, *PUINT_PTR;
typedef int64_t LONG_PTR, *PLONG_PTR;
typedef uint64_t ULONG_PTR, *PULONG_PTR;
typedef ULONG_PTR DWORD_PTR, *PDWORD_PTR;
typedef ULONG_PTR SIZE_T, *PSIZE_T;
typedef LONG_PTR SSIZE_T, *PSSIZE_T;
typedef int64_t LONG64, *PLONG64, INT64, *PINT64;
typedef uint64_t ULONG64, *PULONG64, UINT64, *PUINT64, DWORD64, *PDWORD64;
typedef int32_t INT32, *PINT32, LONG32, *PLONG32;
typedef uint32_t UINT32, *PUINT32, ULONG32, *PULONG32, DWORD32, *PDWORD32;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int8_t INT8;
typedef uint8_t UINT8;

static_assert(sizeof(ULONG_PTR) == sizeof(void*), "ULONG_PTR holds a pointer");
