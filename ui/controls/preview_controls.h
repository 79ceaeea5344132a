// The interface DLL's picture controls: the bitmap control, the region-select control and the
// classes of the four preview controls, with the helpers they share for pictures from bitmap
// resources (checked headers, palettes with a colour adjustment, magenta masks).
#pragma once
#include <windows.h>

#include "interface_module.h"

// ---------------------------------------------------------------------------------------------
// Classes

// Default class names and the dialog module's string IDs that may rename them.
#define IDS_CLASS_WATERMARK_PREVIEW 2
#define IDS_CLASS_REGION_SELECT 3
#define IDS_CLASS_LAYOUT_PREVIEW 4
#define IDS_CLASS_BITMAP 5
#define CLASS_NAME_CHARS 128

// Registers the bitmap, region-select, watermark-preview and layout-preview classes on the
// interface DLL's instance (names from the dialog module), reusing classes already registered.
// TRUE when all four are there; on a failure the classes of the list up to the failing one are
// unregistered again and the result is FALSE.
BOOL RegisterPreviewClasses(HINSTANCE unused, HMODULE dialogModule);

extern "C" {
LRESULT CALLBACK MemBmpWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK RgnSelectWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK WatermarkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK LayoutPreviewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
}

// The layout preview (control 30 of a page): sends it the paper, orientation, N-up grid and
// order, duplex, binding, poster, finishing and output size of the context's devmode and has it
// redraw. Nothing happens when the page has no such control.
void UpdateLayoutPreview(HWND page, SheetContext* ctx);

// ---------------------------------------------------------------------------------------------
// Layout preview

// Private messages of the layout preview; only LPCM_REDRAW repaints, the others store.
#define LPCM_SETPAPERSIZE 0x1117         // lo width, hi length (0.1 mm)
#define LPCM_SETORIENTATION 0x1118       // lo 1 portrait, 2 landscape
#define LPCM_SETBORDER 0x1119            // lo switch
#define LPCM_SETSIZELIMITS 0x111A        // lo width, hi length (0.1 mm)
#define LPCM_SETNUP 0x111B               // lo N-up value, hi order
#define LPCM_REDRAW 0x111C               // wParam non-zero: invalidate and erase
#define LPCM_SETDUPLEX 0x111E            // wParam 0 none, 1 long edge, 2 short edge
#define LPCM_SETBINDING 0x111F           // wParam edge, lo margin (0.1 mm)
#define LPCM_SETOUTPUTSIZE 0x1120        // lo width, hi length (0.1 mm)
#define LPCM_SETLAYOUTMODE 0x1121        // wParam 0 N-up, 1 booklet, 2 poster
#define LPCM_SETFINISHING 0x1122         // wParam punch word, lo staple corner
#define LPCM_SETPOSTER 0x1126            // wParam selection, lo columns, hi rows
#define LPCM_SETPOSTERMARKS 0x1128       // wParam switch
#define LPCM_SETPOSTEROVERLAP 0x1129     // wParam switch
#define LPCM_SETOVERLAPWIDTH 0x112A      // wParam width (0.1 mm)
#define LPCM_SETTILEORIENTATION 0x112B   // wParam 1 or 2
#define LPCM_SETBOOKLETDIRECTION 0x112C  // wParam switch
#define LPCM_SETBOOKLETSTYLE 0x112D      // wParam switch
#define LPCM_SETRESMODULE 0x112E         // wParam module of the page pictures
#define LPCM_SETCOLOR 0x112F             // wParam switch
#define LPCM_SETBOOKLETSIGNATURE 0x1130  // lParam sheets per set, -1 the whole document

// The page control that shows the layout, and the poster page's tile-orientation radios.
#define IDC_LAYOUT_PREVIEW 30
#define IDC_TILE_PORTRAIT 812
#define IDC_TILE_LANDSCAPE 813

// Page pictures of the picture module: 340 + kind, +10 monochrome, +20 for pages after the first.
#define IDB_LAYOUT_PAGE_FIRST 340
#define LAYOUT_PICTURE_MONO 10
#define LAYOUT_PICTURE_OTHER 20

typedef struct _LayoutPreviewState {
  SHORT PaperWidth;  // the document paper as shown (already swapped for landscape)
  SHORT PaperLength;
  SHORT Orientation;  // 1 portrait, 2 landscape
  SHORT LimitWidth;   // the largest custom paper, against which everything is scaled
  SHORT LimitLength;
  WORD Nup;  // below 256 pages per sheet; from 256 columns in the high byte, rows in the low
  LONG Border;
  SHORT NupOrder;  // 0 none, 1 rows left to right, 2 columns from the left, 3 rows right to left, 4 columns from the right
  SHORT Duplex;    // 0 none, 1 long edge, 2 short edge
  SHORT BindingEdge;  // 0 none, 1 left, 2 top, 3 right, 4 bottom
  SHORT BindingMargin;
  SHORT LayoutMode;  // 0 N-up, 1 booklet, 2 poster
  SHORT OutputWidth;  // the sheet printed on
  SHORT OutputLength;
  WORD PunchWord;     // kind multiplier (1, 16, 256) times edge
  SHORT StapleCorner;  // 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left
  SHORT PosterSelection;  // -1 custom, 4 two by two, 9 three by three, other two tiles
  SHORT PosterColumns;
  SHORT PosterRows;
  LONG PosterMarks;
  LONG PosterOverlap;
  SHORT OverlapWidth;
  SHORT TileOrientation;
  SHORT BookletDirection;
  SHORT BookletStyle;
  HMODULE PictureModule;
  LONG Color;
  LONG BookletSignature;
} LayoutPreviewState;

// The grid of an N-up value: pages per sheet, columns and rows, and whether the sheet lies
// turned. FALSE (and no pages) for a value that names no grid.
typedef struct _NupGrid {
  int Count;
  int Columns;
  int Rows;
  BOOL Turned;
} NupGrid;
BOOL GetNupGrid(WORD nup, int orientation, NupGrid* grid);

// The page number (1-based) of cell (row, column) for the order.
int GetNupPageNumber(const NupGrid* grid, int order, int row, int column);
// The order in which the arrow joins the corner cells (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right): cells[i] is the corner the arrow reaches i-th.
void GetNupArrowCorners(int order, int cells[4]);

// True when the sheet of the context's devmode stands upright in the preview.
BOOL IsSheetPortrait(const SheetContext* ctx);

// One message UpdateLayoutPreview sends.
typedef struct _LayoutPreviewMessage {
  UINT Message;
  WPARAM wParam;
  LPARAM lParam;
} LayoutPreviewMessage;
#define LAYOUT_PREVIEW_MESSAGES 20
// The setters for the context's devmode, in the order they are sent (LPCM_REDRAW not included);
// returns their count.
int MapLayoutPreview(const SheetContext* ctx, LayoutPreviewMessage out[LAYOUT_PREVIEW_MESSAGES]);
// Brings the tile-orientation bit of the devmode in step with the orientation the model
// chooses; the radio button to check then (0: none changes).
int SyncTileOrientation(SheetContext* ctx);

// ---------------------------------------------------------------------------------------------
// Bitmap control

#define BMCM_SETBITMAP (WM_USER + 1)
#define BMCM_SETCHECK (WM_USER + 3)
#define BMCM_GETCHECK (WM_USER + 4)
#define BMCM_QUERY (WM_USER + 5)
#define BMCM_SETINACTIVE (WM_USER + 7)
#define BMCM_SETADJUST (WM_USER + 8)

// Style bits of the bitmap control (the window style's low word).
#define BMS_VPLACE_MASK 0x0003  // 0 span, 1 top, 2 centre, 3 bottom
#define BMS_HPLACE_MASK 0x000C  // 0 span, 4 left, 8 centre, 12 right
#define BMS_CAPTION_ROW 0x0030  // 0x10 above, 0x20 level with the middle, 0x30 below
#define BMS_CAPTION_COLUMN 0x00C0  // 0x40 left, 0x80 centred, 0xC0 right
#define BMS_BUTTON 0x0100
#define BMS_FACE 0x0200
#define BMS_FRAME 0x0400
#define BMS_FOCUS 0x0800
#define BMS_CHECKED_OVERLAY 0x2000
#define BMS_ADJUST_COLOURS 0x4000
#define BMS_OPAQUE 0x8000

// The notification code (lParam of WM_COMMAND) of a click or Space.
#define BMCN_CLICKED 2

#pragma pack(push, 2)
typedef struct _ColorAdjustment {
  SHORT Brightness[3];  // red, green, blue: -255..255
  SHORT Contrast[3];    // red, green, blue: -128..128
  SHORT Saturation;     // shift in percent
} ColorAdjustment;
#pragma pack(pop)
static_assert(sizeof(ColorAdjustment) == 14, "ColorAdjustment layout");

// A bitmap resource or handle as a control holds it.
typedef struct _ControlPicture {
  HGLOBAL Resource;          // a loaded bitmap resource (with Module), or none
  const BITMAPINFOHEADER* Header;  // its locked header, checked against its size
  DWORD ResourceSize;
  HBITMAP Handle;            // a bitmap handle the control owns, or none
  HMODULE Module;
  WORD Id;
} ControlPicture;

typedef struct _BitmapControlState {
  ControlPicture Picture;
  DWORD Style;
  DWORD Checked;
  DWORD Inactive;
  DWORD Focused;
  DWORD Pressed;
  DWORD Armed;
  RECT PictureRect;
  POINT PictureOrigin;
  SIZE PictureExtent;
  RECT FaceRect;
  RECT FrameRect;
  RECT CaptionRect;
  DWORD CaptionPosition;
  RECT FocusRect;
  HPALETTE Palette;
  ColorAdjustment Adjustment;
  HANDLE Theme;
  DWORD Hot;
} BitmapControlState;

// ---------------------------------------------------------------------------------------------
// Watermark preview

// Messages; a non-zero wParam also repaints the whole control. lo and hi are lParam's words.
#define WPCM_SETPAPERSIZE 0x1107      // lo width, hi length (points)
#define WPCM_SETPOSITION 0x1108       // lo x offset, hi y offset (signed points)
#define WPCM_SETFONT 0x1109           // lParam: a LOGFONTW, copied
#define WPCM_SETANGLE 0x110A          // lo degrees counter-clockwise
#define WPCM_SETSIZE 0x110B           // lo points
#define WPCM_SETSHADE 0x110C          // lo 0 white, 50 grey, anything else black
#define WPCM_SETCOLOR 0x110D          // lParam COLORREF
#define WPCM_REALIZEPALETTE 0x110E    // realizes the cached palette; returns the colour
#define WPCM_SETTEXT 0x110F           // lParam: the text; "!" clears it
#define WPCM_SETPLACEMENT 0x1123      // lo 0-6 a preset position, 7 repeated over the page
#define WPCM_SETPRINTORIGIN 0x1124    // lo x, hi y: the printable area's margins (points)
#define WPCM_SETDEFAULTOFFSET 0x1125  // lo x, hi y: the model's default margins (points)
#define WPCM_SETTEXTSTYLE 0x1127      // lo 0 plain, 1 circle, 2 frame, 3 double frame

#define WATERMARK_TEXT_CHARS 64
#define WATERMARK_REPEAT 7

typedef struct _WatermarkPreviewState {
  WORD PaperWidth;  // points; 0: no page
  WORD PaperLength;
  SHORT OffsetX;
  SHORT OffsetY;
  LOGFONTW Font;  // height, width and escapement are set at each paint
  SHORT Size;     // points
  WORD Angle;     // 0-359
  COLORREF Colour;
  HPALETTE Palette;  // the cached one-colour palette of a palette device, or none
  WCHAR Text[WATERMARK_TEXT_CHARS];
  WORD Placement;
  WORD OriginX;
  WORD OriginY;
  WORD DefaultX;
  WORD DefaultY;
  WORD TextStyle;
} WatermarkPreviewState;

// The sine of a whole degree (any angle, reduced to 0-359) times 10000, rounded.
int WatermarkSine(int degrees);

// The page in a client area: the scale (points per pixel times 100, never below 1) and the
// page's pixels, centred, 8 pixels or more from the client's edges. FALSE when there is nothing
// but the frame to draw: no paper size, or a client side of 16 pixels or less.
BOOL WatermarkPage(const WatermarkPreviewState* s, SIZE client, int* scale, RECT* page);
// The font height in pixels for a size in points at a scale.
int WatermarkFontHeight(int scale, int size);

// The rotated box of a text of extent cx by cy at an angle, and the text's bottom-left start
// point inside it.
void RotateWatermarkBox(SIZE extent, int angle, SIZE* box, POINT* start);

// Where everything of one watermark goes, in client pixels.
typedef struct _WatermarkLayout {
  int Angle;         // the state's angle reduced to 0-359
  int Placement;     // 0-7 (anything else draws as 0)
  int Style;         // 0-3; 0 for the repeat placement
  SIZE Text;         // the text's extent (with one blank for the repeat placement)
  SIZE TextBox;      // its rotated box
  POINT Start;       // the start point inside that box
  SIZE Frame;        // the single frame, before rotation
  SIZE OuterFrame;   // the outer frame of the double frame, before rotation
  SIZE StyleBox;     // the box the style takes (the text box for style 0)
  RECT StyleRect;    // placed on the page (placements 0-6)
  RECT TextRect;     // the text box centred in it
  POINT Reference;   // the text's start point in the client
  RECT Printable;    // the page less the print origin's margins
  int PenWidth;      // of the style's lines
} WatermarkLayout;

// The layout of a state's watermark on a page at a scale, for a text of the given extent (the
// blank's width is added for the repeat placement).
void LayoutWatermark(const WatermarkPreviewState* s, int scale, const RECT* page, SIZE text, int blank,
                     WatermarkLayout* out);

// The corners of a w by h rectangle centred at (cx, cy), turned by the angle.
void RotatedRectangle(int cx, int cy, SIZE size, int angle, POINT corners[4]);

// The start points of the repeat placement's copies whose rotated boxes touch the page, at most
// capacity of them; the number found (never more than capacity).
int WatermarkRepeatPoints(const WatermarkLayout* layout, const RECT* page, POINT* points, int capacity);

// ---------------------------------------------------------------------------------------------
// Region-select control

#define RSCM_SETREGIONS (WM_USER + 1)
#define RSCM_SETBITMAP (WM_USER + 2)
#define RSCM_SETBKCOLOR (WM_USER + 3)
#define RSCM_SELECT (WM_USER + 4)
#define RSCM_SETSTYLE (WM_USER + 5)

#define RSS_OWN_SIZE 0x0002
#define RSS_NO_FOCUS_FRAME 0x0010

// The most regions one control takes.
#define REGION_SELECT_MAX 1024

typedef struct _RegionSelectState {
  DWORD Count;
  DWORD Selected;  // 1-based, 0 none
  DWORD Pressed;
  DWORD Focused;
  DWORD Hot;
  DWORD Style;
  COLORREF Background;  // 0: the button face
  ControlPicture Picture;
  HPALETTE Palette;
  HANDLE Theme;
  // Count region handles follow the record in its block.
} RegionSelectState;

// The paper page's region control.
#define IDC_TRAY_REGIONS 150

// Gives control 150 of the page the printer picture and tray regions of the context's model for
// the tray code (the number of optional trays, plus 8 for the large-capacity source).
void SelectTrayRegions(HWND page, DWORD trayCode, const SheetContext* ctx);

// The picture and region set SelectTrayRegions chooses: the picture id, and the polygons of
// the regions (count entries of polygon table indices).
typedef struct _TrayPolygon {
  const POINT* Points;
  int Count;
} TrayPolygon;
WORD ChooseTrayPicture(WORD modelId, DWORD printerFlags, DWORD trayCode, const TrayPolygon** polygons,
                       int* count);

// ---------------------------------------------------------------------------------------------
// Shared picture helpers

// Checks a packed bitmap resource: a BITMAPINFOHEADER (or larger) header, one plane, 1, 4, 8,
// 24 or 32 bits uncompressed, a colour table and pixels that all fit in size bytes. The number
// of colour-table entries on success, -1 when the resource cannot be drawn.
int CheckBitmapResource(const void* data, DWORD size);

// The colour adjustment of one palette entry.
RGBQUAD AdjustPaletteColour(RGBQUAD colour, const ColorAdjustment* adjustment);

// Releases the picture (FreeResource or DeleteObject) and clears it.
void ReleaseControlPicture(ControlPicture* picture);
// Takes a new picture: a bitmap resource of module (checked; a bad or missing one leaves no
// picture) or, with module NULL, the handle in lParam, owned from then on.
void SetControlPicture(ControlPicture* picture, HMODULE module, LPARAM lParam);
// The picture's size; 0 by 0 without one.
SIZE ControlPictureSize(const ControlPicture* picture);
// A palette of the resource's colour table, each entry adjusted when adjustment is given; NULL
// for a handle or a table-less picture.
HPALETTE BuildPicturePalette(const ControlPicture* picture, const ColorAdjustment* adjustment);
// A device bitmap of the picture compatible with dc, the resource's colour table replaced by the
// palette's entries; the handle itself (not a copy, *owned FALSE) for a handle picture.
HBITMAP RenderControlPicture(HDC dc, const ControlPicture* picture, HPALETTE palette, BOOL* owned);
// A monochrome mask of the bitmap: 1 where it is magenta, 0 elsewhere.
HBITMAP MakeMagentaMask(HDC dc, HBITMAP bitmap, int width, int height);
// Turns the magenta pixels of bitmap white, so that it can be ANDed over a background its mask
// has cleared.
void WhitenMaskedPixels(HDC dc, HBITMAP bitmap, HBITMAP mask, int width, int height);
