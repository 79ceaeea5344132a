// MergeDevmode: a caller's devmode merged into a model default (or an earlier merge result) and
// every field brought back into its range and into agreement with the model.
//
// A caller's devmode is outside input of any size and content: another driver's, another
// model's, an older version's, or random bytes. The merge takes what the rules allow and nothing
// else, and its result always passes CheckDevmodeInvariants.
//
// The merge is a fixed sequence of steps over a MergeContext. The graphics DLL's variant runs the
// same steps (with its own paper-row lookup installed, see SetPaperRowLookup) and replaces or
// adds the few it does differently, so each step is callable on its own.
#pragma once
#include <windows.h>

#include <cstddef>
#include <span>

#include "devmode.h"
#include "model_record.h"

// Merges caller into target in place. target must hold a complete model default or an earlier
// merge result; caller must have dmSize + dmDriverExtra readable bytes (NULL validates target
// against itself). Returns 1.
int MergeDevmode(DriverDevmode* target, const DEVMODEW* caller);
// The same for a caller's devmode of which only callerBytes bytes are known to be readable.
int MergeDevmodeBytes(DriverDevmode* target, const void* caller, size_t callerBytes);

// ---------------------------------------------------------------------------------------------
// The steps

struct MergeContext {
  DriverDevmode* target;   // T
  DriverDevmode caller;    // C, cut or zero-padded to 1,732 bytes; its public part is laid out
                           // as a 220-byte one whatever its size, and its private part follows it
  DWORD callerFields;      // C's dmFields
  bool callerPrivateTaken; // step 2 copied C's private part over T's
  PrinterInfo* info;       // P
  SHORT callerResolution;  // V: the resolution of C's dmPrintQuality
  UserSizeLimits limits;   // L
};

// Step 1: C as the context keeps it. Bytes of C beyond its public size (at most 220) and its
// private size (at most 1,512), or beyond callerBytes, read as zero.
void MergePrepareCaller(MergeContext& ctx, DriverDevmode* target, const void* caller, size_t callerBytes);
// True when C's header is this driver's: dmSize 220, dmDriverExtra of at least 664, spec 0x401,
// driver 0x500.
bool CallerHasDriverHeader(const MergeContext& ctx);
// The model names (each at most 31 characters plus NUL within its 32 units) as the interface DLL
// compares them: a-z folded.
bool ModelNamesEqualNoCase(const WCHAR (&a)[32], const WCHAR (&b)[32]);
// Step 2: C's private part over T's when it comes from this driver for the same model.
void MergeTakeCallerPrivate(MergeContext& ctx, bool (*sameModel)(const WCHAR (&)[32], const WCHAR (&)[32]));
// Step 3: form name and display fields.
void MergeCopyDisplayFields(MergeContext& ctx);
// Step 4: P and V; false when the model has no printer information (nothing can be checked and
// the merge stops with T unchanged by the later steps).
bool MergeFindModel(MergeContext& ctx, PrinterInfo* info);
// Steps 5-16.
void MergeLayoutAndOptions(MergeContext& ctx);
void MergeDuplex(MergeContext& ctx);
void MergeOrientationAndCopies(MergeContext& ctx);
void MergeQuality(MergeContext& ctx);
void MergePaper(MergeContext& ctx);
void MergeDuplexablePaper(MergeContext& ctx);
void MergeCustomSizeFields(MergeContext& ctx);
void MergeSource(MergeContext& ctx);
void MergeScale(MergeContext& ctx);
void MergeTrueTypeOption(MergeContext& ctx);
void MergeColor(MergeContext& ctx);
void MergeCollate(MergeContext& ctx);
void MergeYResolution(MergeContext& ctx);
// Step 17: the field checks, in table order.
void MergeFieldChecks(MergeContext& ctx);
// Step 18: paper source, output bin, finisher options and long-edge feed. With userPaperKinds a
// user-defined paper of a non-zero kind is checked as paper 264 (UserPaperKind 1); without, every
// user-defined paper is checked as 256.
void MergePaperSourceCheck(MergeContext& ctx, bool userPaperKinds);
// Step 19: the derived fields, and the agreements between fields that the steps above may have
// left apart (custom size, collate, texts, colour-matching records).
void MergeDerivations(MergeContext& ctx);

// NupLayoutCode from NupMode, the orientation and the order word.
SHORT DeriveNupLayoutCode(const DriverDevmode& devmode);

// ---------------------------------------------------------------------------------------------
// The field-check table of step 17

enum class FieldCheckKind : BYTE {
  Range,        // lo..hi
  RangeNotZero, // lo..hi without 0
  Bits,         // only the bits of mask
  OneOf,        // one of values[0..count-1]
  Constant,     // always replacement
  Special,      // a rule of its own (special)
};
enum class FieldFixKind : BYTE {
  Value,          // replacement
  ClearOtherBits, // the bits outside mask cleared
  ModelFlag,      // the model's flag bit `replacement` as 0/1
  Special,
};

struct FieldCheck {
  const char* name;
  WORD offset;     // private offset
  BYTE size;       // 2 or 4
  bool isSigned;
  FieldCheckKind kind;
  LONG lo, hi;     // Range; Bits: the mask in lo
  FieldFixKind fix;
  LONG replacement;
  const LONG* values;  // OneOf
  BYTE count;
  void (*special)(MergeContext& ctx);  // Special: the whole rule; otherwise run after the check
  bool derivedLater;  // a later step may change the field again, so no invariant holds on it
};

std::span<const FieldCheck> FieldCheckTable();
// The field's value as the table reads it (sign-extended when signed).
LONG ReadCheckedField(const DriverPrivate& priv, const FieldCheck& check);
// True when the value passes a check of kind Range, RangeNotZero, Bits or OneOf (true for the
// others).
bool FieldValuePasses(const FieldCheck& check, LONG value);

// ---------------------------------------------------------------------------------------------
// Invariants

// The first invariant the devmode breaks, or NULL. merged: the devmode is a merge result (a fresh
// default has Nup counts of 1, PageBorderCopy 0 and PosterPages 2 for PosterSize 3, and its
// fields are not yet range-checked).
const char* CheckDevmodeInvariants(const DriverDevmode& devmode, bool merged);
