// NOVARC page records and JBIG output: the media name, plane header, band and end-of-page records
// of every sheet, written through the SpoolBuffer, and the JBIG encoders of the planes, whose coded
// data the output callback writes straight to the spooler.
//
// Sheet: [page set-up / side notice PJL] [MediaNameRecord] PlaneHeaderRecord x (4 or 1)
// BandRecord* EndOfPageRecord. Record words are big-endian u32; only the screen word of the plane
// header is little-endian.
//
// Plane lines on the wire. Every band record carries 1-bit lines of `cxPlaneLine` dots,
// RecordLineBytes() = cxPlaneLine / 8 bytes each, 256 to a full block, `cyPageAlloc` to a page:
// that is what the plane header announces and what the JBIG image header describes. 2-bit planes
// go out the same way, four wire lines per device line: the low bit of every dot, the high bit,
// then two blank lines (RepackLine2Bit). This holds for raw and for JBIG output, in both rendering
// modes; the PagePlanes' packed 2-bit lines are never sent as they lie.
//
// How many lines a band record holds: `cLinesInBlock`, which the caller sets before the call (the
// record writers never take the line count from `cbFilled`).
#pragma once
#include <zrkv_jbig_module.h>

#include "pdev.h"
#include "pjl.h"

// Record formats.
#define NOVARC_MEDIA_NAME_HEADER_BYTES 16
#define NOVARC_MEDIA_NAME_MAX 23
#define NOVARC_PLANE_HEADER_BYTES 52
#define NOVARC_BAND_HEADER_BYTES 20
#define NOVARC_END_OF_PAGE_BYTES 8
#define NOVARC_PRINT_SHEET 0xFFu
#define NOVARC_DISCARD_SHEET 0x7Fu

// Plane descriptor of a plane header: planes of the sheet in bits 24-31, the plane index in bits
// 16-23, the JBIG bit, the resolution mode code in bits 0-7.
#define PLANE_DESC_JBIG 0x8000u
#define PLANE_DESCRIPTOR(planes, index) ((DWORD(planes) << 24) | (DWORD(index) << 16))
// Band descriptor: the plane index in bits 24-31.
#define BAND_DESCRIPTOR(index) (DWORD(index) << 24)

// Resolution mode codes.
#define NOVARC_MODE_300 0x00
#define NOVARC_MODE_600 0x11
#define NOVARC_MODE_600_DOUBLE_LINES 0x21
#define NOVARC_SCREEN_MODE_2BIT 3  // iScreenMode once the 2-bit screens are built

// flColorantUse bits of the colour inks (cyan 0x2, magenta 0x4, yellow 0x8).
#define COLORANT_USE_COLOUR_INKS 0xEu

// ---------------------------------------------------------------------------------------------
// The page sequence

// Starts a sheet's records: page media and the PJL due before the page, the media name, the plane
// headers (creating the JBIG encoders). bFirstPage is 1 when the job header has just been written.
// FALSE when a colour plane header fails or a printer write has failed.
BOOL StartPageRecords(DriverPdev* pdev, BOOL bFirstPage);
// Appends one plane header; in JBIG mode creates the plane's encoder first (null: FALSE, flState
// untouched), then flushes the SpoolBuffer so that the encoder's direct output stays in order.
BOOL WritePlaneHeader(DriverPdev* pdev, const PageMedia* media, DWORD descriptor, DWORD screenWord);
// Writes one block of plane lines, `cLinesInBlock` of them: from the PlaneBuffer (data and n are
// then ignored), or from data/n, which must hold those lines (JBIG: lines x RecordLineBytes; raw:
// the n bytes are written). A PlaneBuffer is emptied and cleared afterwards. TRUE while no printer
// write has failed.
BOOL WriteBandRecord(DriverPdev* pdev, DWORD bandDescriptor, PlaneBuffer* buffer, const BYTE* data, DWORD n);
// The data-and-count form of WriteBandRecord for several planes of a JBIG sheet at once (`count`
// planes, `bytes` each): every plane is coded by its own encoder on a thread of its own, and the
// coded records go out on the calling thread in the order the planes are given, so the stream is
// byte for byte the one that coding them one after another writes. Raw sheets, and coding
// switched off by SetParallelPlaneCoding, go plane after plane.
BOOL WriteCodedPlanes(DriverPdev* pdev, const DWORD* planes, DWORD count, const BYTE* const* data, DWORD bytes);
// Process-wide: code a sheet's planes on worker threads (the default) or one after another.
void SetParallelPlaneCoding(BOOL on);
// A band record of a JBIG sheet from a full PlaneBuffer, coded behind the caller: the block is
// copied and coded on a worker thread (after the plane's earlier blocks, by the plane's encoder),
// and the caller goes on converting the next band. The coded records are written on the calling
// thread in the order the blocks were queued, before anything else of the stream (every record
// writer and encoder end waits for them first), so the stream is byte for byte the one that
// WriteBandRecord writes. Raw sheets, and coding switched off by SetParallelPlaneCoding, write
// the record at once. The PlaneBuffer is emptied and cleared. FALSE once a printer write has
// failed; the failure of a queued block shows at a later call.
BOOL QueueBandRecord(DriverPdev* pdev, DWORD bandDescriptor, PlaneBuffer* buffer);
// The same for `bytes` of the caller's lines (cLinesInBlock of them at most), as WriteBandRecord
// takes them without a PlaneBuffer; the lines are copied before the call returns.
BOOL QueueBandLines(DriverPdev* pdev, DWORD bandDescriptor, const BYTE* data, DWORD bytes);
// Waits for every queued block and writes its records (nothing more once a write has failed).
// TRUE while no printer write has failed.
BOOL WriteQueuedBandRecords(DriverPdev* pdev);
// Writes the queued records and frees the queue: before the encoders or the record go.
void EndBandCoding(DriverPdev* pdev);
// An aborted document's queue: the coders finish the block in hand and stop, and the queued
// blocks are dropped unwritten, so nothing of the document reaches the spool after its abort.
void DiscardBandCoding(DriverPdev* pdev);
// Pads the current block with blank lines and writes it, closes the encoders, writes the end of
// the page, counts the sheet and prepares the next side.
BOOL FinishPage(DriverPdev* pdev);
// Ends the encoders (their last stripes go out), writes the end-of-page record (print, or discard
// for a blank simplex sheet with blank-page skip), and at the end of the document's first sheet
// switches to the colour settings of the later pages.
BOOL WriteEndOfPage(DriverPdev* pdev);
// A cancelled job: the encoders are freed without output and a lone discard record is written.
BOOL WriteEndMark(DriverPdev* pdev);

// The JBIG encoder's output callback (context: the DriverPdev): one band record per delivery,
// written straight to the spooler.
void WINAPI JbigOutputCallback(JbigBlock* first, DWORD total, void* context);

// ---------------------------------------------------------------------------------------------
// Parameters

// Bytes of one wire line: cxPlaneLine / 8.
DWORD RecordLineBytes(const DriverPdev* pdev);
// Resolution mode code of the plane descriptors.
BYTE ResolutionModeCode(const DriverPdev* pdev);
// Screen codes of C, M, Y, K for a colour sheet, or of K (codes[3]) for a monochrome sheet.
void PlaneScreenCodes(const DriverPdev* pdev, BOOL colourSheet, BYTE codes[PLANE_COUNT]);
// The screen word of a plane: its code, with the side state unless DuplexOn is set.
DWORD PlaneScreenWord(const DriverPdev* pdev, BYTE screenCode);
// Whether the sheet about to start gets four plane headers.
BOOL IsColourSheet(const DriverPdev* pdev);
// Image height the JBIG encoder is told (YD): the page height of the plane header, cyPageAlloc.
DWORD JbigImageHeight(const DriverPdev* pdev);
// The T.82 image header of a plane: the last 20 bytes of its plane header record, and the header
// its encoder is created with, so that the coded plane decodes against what the printer reads.
JbigImageHeader BuildPlaneImageHeader(const DriverPdev* pdev);

// One device line of 2-bit dots (four to a byte, dot i in bits 7 - 2(i mod 4), 6 - 2(i mod 4)),
// cxPlaneLine dots, split into its wire lines: lowOut gets the low bit of every dot, highOut the
// high bit, RecordLineBytes(pdev) bytes each, most significant bit first. Dots at and beyond
// cxDots are left out (0), so a shorter line can be split into a full-width output.
void RepackLine2Bit(const BYTE* source, DWORD cxDots, BYTE* lowOut, BYTE* highOut);
