// How a sheet's second side reaches the printer when the driver orders the sides itself
// (DuplexOn): one rule for every paper source, read by the graphics DLL (side states, turns and
// side notices) and by the print processor (the order it plays the sides in, booklets' too).
#pragma once

// The front (multi-purpose) tray, bin 4 or the 257 that the merge makes of it, is fed by hand a
// sheet at a time: each sheet's back, then its front, every side announced. Every other source
// holds a stack: all the backs go through first (a blank one where the last sheet has none), then
// the user turns the printed stack over into the same source for the fronts, announced once.
constexpr bool ManualDuplexSheetBySheet(long source) { return source == 4 || source == 257; }

// Whether a back fed by hand is printed turned by 180 degrees against its front, so that it
// reads upright once the user has turned the sheet over its binding edge (duplex is dmDuplex, 2
// long and 3 short): a sheet from the front tray goes back in over its short edge, so a long-edge
// back is turned; a stack is turned over its long edge, so a short-edge back is. One rule for a
// back of one page and of an N-up grid; a booklet's backs turn by the booklet's own rule.
constexpr bool ManualDuplexTurnsBack(long source, long duplex) {
  return ManualDuplexSheetBySheet(source) ? duplex == 2 : duplex == 3;
}

// Whether the DLL places the pages of a side in the reverse of reading order. It fixes its N-up
// placement codes for the whole job at the first page, turned as that page's side is: a booklet's
// (through the duplex unit or by hand, whatever its first page's orientation) and, fed by hand,
// those of a job whose first page lies on a back the side rule turns over take the codes the
// other way round. The print processor plays each such side from its last page to its first,
// which puts it back in reading order.
constexpr bool PlacesSidesReversed(bool byHand, long source, long duplex, bool booklet) {
  return booklet || (byHand && ManualDuplexTurnsBack(source, duplex));
}
