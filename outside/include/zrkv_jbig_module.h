// The JBIG compression module: an ITU-T T.82 bi-level encoder, one encoder per plane and sheet,
// that hands its coded data back through a chain of fixed blocks.
//
// Call order: JBIGlibInitEncode once per plane with the plane's image header, JBIGlibDoEncode
// with the plane's lines (in blocks of up to 256 lines or the whole plane at once), and
// JBIGlibEndEncode, which delivers what is left and frees the encoder. The output callback runs on
// the caller's thread, inside JBIGlibDoEncode and JBIGlibEndEncode only, with the context given at
// creation; it is called once per completed stripe. The module owns the block chain and may reuse
// it as soon as the callback returns.
//
// Coded data never repeats the image header: the caller already carries it (the NOVARC plane
// header), so the stream decodes as that header followed by the deliveries of the plane. The
// image is coded in whole stripes, so its height in that header is the given height rounded up
// to whole stripes (lines past the given height blank).
// A plane without a single dot is delivered as three-byte stripes (00 FF 02) only, and a stripe
// with dots is never three bytes long, so a caller can tell a blank sheet from the sizes of the
// deliveries alone.
#pragma once
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#define JBIG_BIH_BYTES 20
#define JBIG_BLOCK_DATA_BYTES 2048

// Options byte of the image header (T.82 BIH byte 19).
#define JBIG_OPTION_LRLTWO 0x40
#define JBIG_OPTION_VLENGTH 0x20
#define JBIG_OPTION_TPBON 0x08
// What the graphics DLL always asks for: two-line template, typical prediction.
#define JBIG_OPTIONS_NOVARC (JBIG_OPTION_LRLTWO | JBIG_OPTION_TPBON)
#define JBIG_STRIPE_LINES 256
#define JBIG_MAX_ATMOVE 16

// The size of a delivery that codes a stripe without dots.
#define JBIG_BLANK_STRIPE_BYTES 3

// The final argument of JBIGlibEndEncode.
#define JBIG_END_DELIVER 1  // pad the plane to its height and deliver the rest
#define JBIG_END_DISCARD 0  // free the encoder and deliver nothing more (a cancelled sheet)

// One block of the output chain.
typedef struct JbigBlock {
  BYTE data[JBIG_BLOCK_DATA_BYTES];
  DWORD count;  // bytes used in data
  struct JbigBlock* next;  // null at the end of the chain
} JbigBlock;
static_assert(offsetof(JbigBlock, count) == 2048, "JbigBlock layout");
static_assert(offsetof(JbigBlock, next) == 2056, "JbigBlock layout");
static_assert(sizeof(JbigBlock) == 2064, "JbigBlock layout");

// Receives one delivery: the chain's counts add up to total.
typedef void(WINAPI* JBIG_OUTPUT_CALLBACK)(JbigBlock* first, DWORD total, void* context);

// The image header (T.82 BIH) as bytes, multi-byte fields big-endian.
typedef struct JbigImageHeader {
  BYTE dl;  // lowest resolution layer: 0
  BYTE d;  // highest resolution layer: 0
  BYTE p;  // bit planes: 1
  BYTE fill;  // 0
  BYTE xd[4];  // width in dots
  BYTE yd[4];  // height in lines
  BYTE l0[4];  // lines per stripe
  BYTE mx;  // largest horizontal offset of the adaptive template pixel
  BYTE my;  // 0
  BYTE order;  // 0
  BYTE options;
} JbigImageHeader;
static_assert(sizeof(JbigImageHeader) == JBIG_BIH_BYTES, "T.82 BIH is 20 bytes");
static_assert(offsetof(JbigImageHeader, l0) == 12 && offsetof(JbigImageHeader, options) == 19, "BIH layout");

#ifdef __cplusplus
inline DWORD JbigReadBE32(const BYTE* p) {
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}
inline void JbigWriteBE32(BYTE* p, DWORD v) {
  p[0] = BYTE(v >> 24);
  p[1] = BYTE(v >> 16);
  p[2] = BYTE(v >> 8);
  p[3] = BYTE(v);
}
// The header the graphics DLL hands the encoder for a plane of xd dots and yd lines.
inline JbigImageHeader MakeNovarcImageHeader(DWORD xd, DWORD yd) {
  JbigImageHeader h = {};
  h.p = 1;
  JbigWriteBE32(h.xd, xd);
  JbigWriteBE32(h.yd, yd);
  JbigWriteBE32(h.l0, JBIG_STRIPE_LINES);
  h.mx = JBIG_MAX_ATMOVE;
  h.options = JBIG_OPTIONS_NOVARC;
  return h;
}
#endif

// Entry points, by their GetProcAddress names.
//
// JBIGlibInitEncode(header, screen code, callback, context, 1) -> encoder or null. The header must
//   describe one bit plane at one resolution layer (DL 0, D 0, P 1, MY 0, order 0) with options
//   from LRLTWO and TPBON, a width of 1 to 65,536 dots, a height and a stripe height of 1 to
//   1,048,576 lines; anything else, a null header or callback, or no memory gives null with
//   ERROR_INVALID_PARAMETER or ERROR_NOT_ENOUGH_MEMORY. The screen code byte is recorded but does
//   not change the coding; the last argument is reserved (pass 1).
// JBIGlibDoEncode(encoder, lines, bytes per line, line count, 1) -> TRUE, or FALSE for a null
//   encoder or lines, or bytes per line smaller than the header's width needs. Each line starts
//   bytes-per-line bytes after the one before; the first (width + 7) / 8 bytes of it are coded.
//   Lines beyond the header's height are ignored. FALSE with ERROR_NOT_ENOUGH_MEMORY when coded
//   data could not be kept; the plane's later stripes are then not delivered. The lines are copied as far as the coder needs
//   them, so the caller may reuse its buffer at once.
// JBIGlibEndEncode(encoder, JBIG_END_DELIVER) pads the plane with blank lines up to its height,
//   delivers the remaining stripes and frees the encoder;
//   The last stripe is always coded whole (blank lines past the height), so that the plane also
//   decodes right against a header whose height is rounded up to whole stripes (the NOVARC
//   plane header's page height): no line of it is left to the decoder's prediction. JBIGlibEndEncode(encoder,
//   JBIG_END_DISCARD) frees it without delivering anything. A null encoder gives FALSE.
typedef HANDLE(WINAPI* PFN_JBIGlibInitEncode)(const BYTE* header, BYTE screenCode, JBIG_OUTPUT_CALLBACK callback,
                                              void* context, DWORD reserved);
typedef BOOL(WINAPI* PFN_JBIGlibDoEncode)(HANDLE encoder, const BYTE* lines, DWORD bytesPerLine, DWORD lineCount,
                                          DWORD reserved);
typedef BOOL(WINAPI* PFN_JBIGlibEndEncode)(HANDLE encoder, DWORD how);

#define JBIG_MAX_WIDTH 65536u
#define JBIG_MAX_HEIGHT 1048576u
