// How a sheet's second side reaches the printer when the driver orders the sides itself
// (DuplexOn): one rule for every paper source, read by the graphics DLL (side states, turns and
// side notices) and by the print processor (the order it plays the sides in).
#pragma once

// The front (multi-purpose) tray, bin 4 or the 257 that the merge makes of it, is fed by hand a
// sheet at a time: each sheet's back, then its front, every side announced. Every other source
// holds a stack: all the backs go through first (a blank one where the last sheet has none), then
// the user turns the printed stack over into the same source for the fronts, announced once.
constexpr bool ManualDuplexSheetBySheet(long source) { return source == 4 || source == 257; }
