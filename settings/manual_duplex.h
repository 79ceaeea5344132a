// How a sheet's second side reaches the printer when the driver orders the sides itself
// (DuplexOn): one rule for every paper source, read by the graphics DLL (side states, turns and
// side notices) and by the print processor (the order it plays the sides in).
#pragma once

// The front (multi-purpose) tray, bin 4 or the 257 that the merge makes of it, is fed by hand a
// sheet at a time: each sheet's back, then its front, every side announced. Every other source
// holds a stack: all the backs go through first (a blank one where the last sheet has none), then
// the user turns the printed stack over into the same source for the fronts, announced once.
constexpr bool ManualDuplexSheetBySheet(long source) { return source == 4 || source == 257; }

// Whether the DLL places the pages of a side fed by hand in the reverse of reading order. It
// fixes its N-up placement codes for the whole job at the first page, and the first page of a
// job fed by hand lies on a back: a back the side rule turns over (the long edge from the front
// tray, the short edge from a stack; duplex is dmDuplex, 2 long and 3 short) and every side of a
// booklet fed by hand then take the codes the other way round. The print processor plays each
// such side from its last page to its first, which puts it back in reading order.
constexpr bool ManualDuplexPlacesSidesReversed(long source, long duplex, bool booklet) {
  return booklet || (ManualDuplexSheetBySheet(source) ? duplex == 2 : duplex == 3);
}
