// The layout preview's booklet (an opened booklet on a stack of sheets, its pages tilted up from
// the spine) and poster (the document page spread over tiles, with their boundaries, overlap
// bands and registration marks).
#include <climits>

#include "layout_paint.h"

namespace {

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }

// Sines of the whole degrees 0 to 90, times 10000.
constexpr int kSine[91] = {
    0,    175,  349,  523,  698,  872,  1045, 1219, 1392, 1564, 1736, 1908, 2079, 2250, 2419, 2588, 2756, 2924, 3090,
    3256, 3420, 3584, 3746, 3907, 4067, 4226, 4384, 4540, 4695, 4848, 5000, 5150, 5299, 5446, 5592, 5736, 5878, 6018,
    6157, 6293, 6428, 6561, 6691, 6820, 6947, 7071, 7193, 7314, 7431, 7547, 7660, 7771, 7880, 7986, 8090, 8192, 8290,
    8387, 8480, 8572, 8660, 8746, 8829, 8910, 8988, 9063, 9135, 9205, 9272, 9336, 9397, 9455, 9511, 9563, 9613, 9659,
    9703, 9744, 9781, 9816, 9848, 9877, 9903, 9925, 9945, 9962, 9976, 9986, 9994, 9998, 10000};

// Sets of sheets are drawn up to this many deep; a deeper set looks the same.
constexpr int kMostSheets = 32;

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
RECT Moved(RECT r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Halves of a face, side by side (across) or one above the other, 2 pixels apart.
void Split(const RECT& r, bool across, RECT* first, RECT* second) {
  *first = *second = r;
  // Edges 0 and 100 give halves from 0 to 49 and from 51 to 100.
  if (across) {
    const int mid = (r.left + r.right) / 2;
    first->right = mid - 1, second->left = mid + 1;
  } else {
    const int mid = (r.top + r.bottom) / 2;
    first->bottom = mid - 1, second->top = mid + 1;
  }
}

struct BookletPicture {
  int Face;  // index into the faces
  int Id;    // colour picture number
};

}  // namespace

// Works out the opened sheet flat as L by M pixels, tilts its halves about the spine and then
// paints from back to front: the stack, the binding band, the page pictures and the reading arrow.
// The geometry is relative to the front sheet's own origin, and ox and oy move it into the client
// area.
void DrawBooklet(const LayoutPaint& paint) {
  const LayoutPreviewState* s = paint.s;
  HDC dc = paint.dc;
  const bool landscape = s->Orientation == DMORIENT_LANDSCAPE;
  // Kinds 1 and 2 are portrait, 3 and 4 landscape, and the even ones have BookletStyle set. Kinds
  // 1 and 4 get a vertical spine, and kinds 2 and 4 show two pictures on each side of it.
  const int kind = landscape ? (s->BookletStyle ? 4 : 3) : (s->BookletStyle ? 2 : 1);
  int ow = s->OutputWidth, ol = s->OutputLength;
  if (kind == 1 || kind == 3) ow = s->OutputLength, ol = s->OutputWidth;
  // The opened booklet normalised to the largest custom length.
  const int reference = Max(s->LimitWidth, s->LimitLength);
  const int longer = Max(ow, ol);
  // The booklet is drawn equally large whatever its real size, so real lengths such as the binding
  // margin need this percentage to stay in proportion.
  const int pct = NormalPercent(longer, reference);
  const int L = MulDiv64(MulDiv64(ow, reference, longer), 100, paint.p);
  const int M = MulDiv64(MulDiv64(ol, reference, longer), 100, paint.p);
  // Besides skipping a picture too small to draw, this keeps the divisors of target above zero.
  if (L < 4 || M < 4) return;
  const bool verticalSpine = kind == 1 || kind == 4;
  // Chooses the tilt so that the outer edge is displaced by about a quarter (36/141) of the
  // spine's length. L 300 and M 200 with a vertical spine give 144000000 / 42300 = 3404, so the
  // loop stops at 20 degrees (3420). The half width of 150 is then displaced by 51 and shortened
  // to 140.
  const LONGLONG target = verticalSpine ? LONGLONG(M) * 720000 / (LONGLONG(L) * 141)
                                        : LONGLONG(L) * 720000 / (LONGLONG(M) * 141);
  // Stays 90 if target exceeds 10000, which happens when the spine is more than about 1.96 times
  // as long as the sheet is wide across it.
  int angle = 90;
  for (int d = 0; d <= 90; ++d)
    if (kSine[d] >= target) {
      angle = d;
      break;
    }
  // The cosine is read from the same table as the sine of the complementary angle.
  const int si = kSine[angle], co = kSine[90 - angle];
  auto sin_ = [&](int v) { return int(LONGLONG(si) * v / 10000); };
  auto cos_ = [&](int v) { return int(LONGLONG(co) * v / 10000); };

  // Six corners, two of them on the spine, and the first one again: Polyline needs the closing
  // point, while Polygon closes the six by itself.
  POINT outline[7];
  RECT box;
  if (verticalSpine) {
    const int h = L / 2;
    outline[0] = {h - cos_(h), sin_(h)};
    outline[1] = {h - cos_(h), M - 1 + sin_(h)};
    outline[2] = {h, M - 1};
    outline[3] = {h + cos_(h) - 1, M - 1 + sin_(h)};
    outline[4] = {h + cos_(h) - 1, sin_(h)};
    outline[5] = {h, 0};
    box = {h - cos_(h), 0, h + cos_(h), M + sin_(h)};
  } else {
    const int v = M / 2;
    // With a horizontal spine the outer edges move to the right instead of down.
    outline[0] = {sin_(v), v - cos_(v)};
    outline[1] = {0, v};
    outline[2] = {sin_(v), v + cos_(v) - 1};
    outline[3] = {L - 1 + sin_(v), v + cos_(v) - 1};
    outline[4] = {L - 1, v};
    outline[5] = {L - 1 + sin_(v), v - cos_(v)};
    box = {0, v - cos_(v), L + sin_(v), v + cos_(v)};
  }
  outline[6] = outline[0];

  // A signature of -1 is drawn as 8 sheets 1 pixel apart, their inner outlines in the shadow
  // colour. Other values give that many sheets, from 1 to kMostSheets, 6 pixels apart.
  const bool whole = s->BookletSignature == -1;
  const int sheets = whole ? 8 : Max(1, Min(s->BookletSignature, kMostSheets));
  const int step = whole ? 1 : 6;
  const int depth = (sheets - 1) * step;
  // Centres the whole stack, not just the front sheet. For a client width of 400, a box from 10 to
  // 290 and a depth of 18, ox is (400 - 298) / 2 - 10 = 41, which leaves 51 pixels free on either
  // side.
  const int ox = (paint.client.right - (box.right - box.left + depth)) / 2 - box.left;
  const int oy = (paint.client.bottom - (box.bottom - box.top + depth)) / 2 - box.top;
  auto place = [&](int k, POINT* out) {
    for (int i = 0; i < 7; ++i) out[i] = {outline[i].x + ox + k * step, outline[i].y + oy + k * step};
  };

  POINT sheet[7];
  // The rearmost sheet lies furthest down and right and is drawn first, so each white sheet covers
  // the one behind it but for its lower and right edges.
  for (int k = sheets - 1; k >= 0; --k) {
    place(k, sheet);
    if (k == sheets - 1) {
      // The rearmost sheet's shadow: its outline one pixel down and right, covered but for the
      // lower and right edges.
      POINT shade[7];
      for (int i = 0; i < 7; ++i) shade[i] = {sheet[i].x + 1, sheet[i].y + 1};
      SelectObject(dc, paint.shadow);
      Polyline(dc, shade, 7);
    }
    const bool outer = k == 0 || k == sheets - 1;
    SelectObject(dc, (whole && !outer) ? paint.shadow : paint.black);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Polygon(dc, sheet, 6);
  }

  // The front sheet's page faces, short of the spine by 5 mm and the binding margin.
  const int margin = s->BindingEdge ? Max(TenthsToPixels(Max(s->BindingMargin, 0), pct, paint.p), 0) : 0;
  // With p 2000 the 5 mm are 500000 / 200000 = 2.5 pixels at 100 percent and 5 at 50 percent,
  // before rounding.
  const int freeStrip = MulDiv64(500000, 1, LONGLONG(paint.p) * pct) + margin;
  RECT faces[4];
  int faceCount;
  if (verticalSpine) {
    // The strip beside the spine is shortened by the same cosine as the page it lies on.
    const int h = L / 2, cx = cos_(h), rise = sin_(h), gap = cos_(freeStrip);
    // The faces are upright rectangles on slanted pages. They start at rise, where the outer edge
    // begins, and end just above M, where the spine ends, and so stay inside the page.
    const RECT left = {h - cx + 2, rise + 2, h - gap, M - 3};
    const RECT right = {h + gap, rise + 2, h + cx - 3, M - 3};
    if (kind == 4) {
      Split(left, false, &faces[0], &faces[1]);
      Split(right, false, &faces[2], &faces[3]);
      faceCount = 4;
    } else {
      faces[0] = left, faces[1] = right;
      faceCount = 2;
    }
  } else {
    const int v = M / 2, cy = cos_(v), shift = sin_(v), gap = cos_(freeStrip);
    const RECT upper = {shift + 2, v - cy + 2, L - 3, v - gap};
    const RECT lower = {shift + 2, v + gap, L - 3, v + cy - 3};
    if (kind == 2) {
      Split(upper, true, &faces[0], &faces[1]);
      Split(lower, true, &faces[2], &faces[3]);
      faceCount = 4;
    } else {
      faces[0] = upper, faces[1] = lower;
      faceCount = 2;
    }
  }
  // The front sheet is k = 0 and has no stack offset, so ox and oy alone are enough.
  for (int i = 0; i < faceCount; ++i) faces[i] = Moved(faces[i], ox, oy);

  if (s->BindingEdge && margin > 0) {
    // The binding margin as a band along the spine.
    POINT band[7];
    if (verticalSpine) {
      const int h = L / 2, dx = cos_(margin), dy = sin_(margin);
      // The band follows the slant of the pages: its outer corners move by the same sine and
      // cosine as the sheet's, taken over the margin instead of the half width.
      band[0] = {h - dx, dy};
      band[1] = {h, 0};
      band[2] = {h + dx, dy};
      band[3] = {h + dx, M - 1 + dy};
      band[4] = {h, M - 1};
      band[5] = {h - dx, M - 1 + dy};
    } else {
      const int v = M / 2, dy = cos_(margin), dx = sin_(margin);
      band[0] = {dx, v - dy};
      band[1] = {0, v};
      band[2] = {dx, v + dy};
      band[3] = {L - 1 + dx, v + dy};
      band[4] = {L - 1, v};
      band[5] = {L - 1 + dx, v - dy};
    }
    band[6] = band[0];
    for (POINT& pt : band) pt.x += ox, pt.y += oy;
    SelectObject(dc, paint.face);
    SelectObject(dc, paint.faceBrush);
    Polygon(dc, band, 7);
  }

  // Pictures by face; the reading order runs from the first page (a number below 360) to the
  // second.
  const bool direction = s->BookletDirection != 0;
  // The faces are numbered left then right, or upper then lower. When a side is split, its two
  // halves come first, as 0 and 1, and the other side has 2 and 3. Changing that order above means
  // changing the entries and the first and second indices here.
  BookletPicture table[4];
  int first = 0, second = 1;
  ArrowDirection head = kArrowDown;
  switch (kind) {
    // Without BookletDirection the first page, 342, is on the left face and the arrow points
    // right. With it the first page, 343, is on the right face, so first and second change places
    // and the arrow turns left.
    case 1:
      table[0] = {0, direction ? 362 : 342}, table[1] = {1, direction ? 343 : 363};
      first = direction ? 1 : 0, second = direction ? 0 : 1;
      head = direction ? kArrowLeft : kArrowRight;
      break;
    case 2:
      table[0] = {0, direction ? 364 : 344}, table[1] = {1, direction ? 344 : 364};
      table[2] = {2, 365}, table[3] = {3, 365};
      first = direction ? 1 : 0, second = direction ? 0 : 1;
      head = direction ? kArrowLeft : kArrowRight;
      break;
    case 3:
      // BookletDirection has no effect here: the order stays upper face, then lower face, with the
      // initial downward arrow.
      table[0] = {0, 346}, table[1] = {1, 367};
      break;
    default:
      table[0] = {0, direction ? 368 : 348}, table[1] = {1, 368};
      table[2] = {2, direction ? 349 : 369}, table[3] = {3, 369};
      // The direction picks the side that holds the first page; the order within it still runs
      // down, from the upper half to the lower.
      first = direction ? 2 : 0, second = direction ? 3 : 1;
      break;
  }
  for (int i = 0; i < faceCount; ++i) {
    const int id = table[i].Id + (s->Color ? 0 : LAYOUT_PICTURE_MONO);
    // ANDed, so white parts of a picture leave the sheet beneath as it is.
    StretchPagePicture(paint, id, faces[table[i].Face], SRCAND);
  }
  const POINT a = Centre(faces[first]), z = Centre(faces[second]);
  const bool sideways = head == kArrowLeft || head == kArrowRight;
  // The two middle points are pushed 6 pixels off the straight line, upwards for a sideways arrow
  // and to the left for a downward one. From 100,100 to 190,100 they are 130,94 and 160,94.
  const POINT bend = sideways ? POINT{0, -6} : POINT{-6, 0};
  const POINT path[4] = {a,
                         {a.x + (z.x - a.x) / 3 + bend.x, a.y + (z.y - a.y) / 3 + bend.y},
                         {a.x + 2 * (z.x - a.x) / 3 + bend.x, a.y + 2 * (z.y - a.y) / 3 + bend.y},
                         z};
  DrawOrderArrow(paint, path, 4, head);
}

// Fits the whole poster into the client area, draws the document page clipped to its interior, and
// then lays bands, marks, boundaries and the order arrow over it. The poster's size depends on
// PosterSelection, but the boundaries and the arrow use the column and row counts for every
// selection, so the two have to agree.
void DrawPoster(const LayoutPaint& paint) {
  const LayoutPreviewState* s = paint.s;
  HDC dc = paint.dc;
  const bool landscape = s->Orientation == DMORIENT_LANDSCAPE;
  const LONGLONG ow = s->OutputWidth, ol = s->OutputLength;
  int columns = s->PosterColumns, rows = s->PosterRows;
  LONGLONG width, height;
  switch (s->PosterSelection) {
    case -1:
      // Tiles turned against the document swap their sides. With a page of 2100 by 2970, 3 columns
      // and 2 rows give 6300 by 5940, or 8910 by 4200 when turned.
      if (s->TileOrientation == s->Orientation)
        width = columns * ow, height = rows * ol;
      else
        width = columns * ol, height = rows * ow;
      break;
    case 4: width = 2 * ow, height = 2 * ol; break;
    case 9: width = 3 * ow, height = 3 * ol; break;
    default:
      if (landscape)
        width = 2 * ol, height = ow;
      else
        width = ol, height = 2 * ow;
      break;
  }
  if (width <= 0 || height <= 0) return;
  const int reference = ReferenceLength(s);
  if (reference <= 0) return;
  const LONGLONG longer = width > height ? width : height;
  const LONGLONG r64 = longer * 100 / reference;
  // The poster's longer side in percent of the reference: 6300 against 4200 is 150. The lower
  // limit of 1 keeps the later division by p * r from dividing by zero, and the upper one makes
  // the value fit an int.
  const int r = r64 < 1 ? 1 : r64 > INT_MAX / 100 ? INT_MAX / 100 : int(r64);
  const int pw = MulDiv64(width * reference / longer, 100, paint.p);
  const int ph = MulDiv64(height * reference / longer, 100, paint.p);
  if (pw < 2 || ph < 2) return;
  const int x0 = (paint.client.right - pw) / 2, y0 = (paint.client.bottom - ph) / 2;
  const RECT poster = {x0, y0, x0 + pw, y0 + ph};

  SelectObject(dc, paint.black);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  Rectangle(dc, poster.left, poster.top, poster.right, poster.bottom);
  SelectObject(dc, paint.shadow);
  // Rectangle leaves out its right and bottom coordinates, so these lines fall just outside the
  // frame. They have to come before the clipping below, which would hide them.
  MoveToEx(dc, poster.left + 1, poster.bottom, nullptr);
  LineTo(dc, poster.right, poster.bottom);
  LineTo(dc, poster.right, poster.top);
  // Keeps the picture, bands and marks off the frame until the clip is dropped again.
  IntersectClipRect(dc, poster.left + 1, poster.top + 1, poster.right - 1, poster.bottom - 1);

  const int overlap = s->PosterOverlap ? Max(TenthsToPixels(Max(s->OverlapWidth, 0), r, paint.p), 0) : 0;
  int dw = TenthsToPixels(s->PaperWidth, r, paint.p), dh = TenthsToPixels(s->PaperLength, r, paint.p);
  if (dw > 0 && dh > 0) {
    int w, h;
    // Fits the page by its proportions, cross-multiplied in 64 bits to avoid overflow and lost
    // fractions. Paper of 100 by 125 in a poster of 300 by 200 gives 20000 <= 37500, so the height
    // is filled: h 200, w 160.
    if (LONGLONG(dw) * ph <= LONGLONG(dh) * pw)
      h = ph, w = MulDiv64(dw, ph, dh);
    else
      w = pw, h = MulDiv64(dh, pw, dw);
    if (s->PosterOverlap && w > 0 && h > 0) {
      // The page grows by an overlap where the poster has room, else gives up what the overlaps
      // between its tiles take.
      const int cut = overlap * Max(columns - 1, 0) / 2, cutDown = overlap * Max(rows - 1, 0) / 2;
      if (columns > rows) {
        if (pw - w > 1)
          w += overlap;
        else
          h = MulDiv64(h - cutDown, w - cut, w);
      } else if (rows > columns) {
        if (ph - h > 1)
          h += overlap;
        else
          w = MulDiv64(w - cut, h - cutDown, h);
      }
    }
    // Large overlaps can push a side below zero.
    w = Max(w, 0), h = Max(h, 0);
    const int x = (paint.client.right - w) / 2, y = (paint.client.bottom - h) / 2;
    const RECT picture = {x + 2, y + 2, x + w - 2, y + h - 2};
    StretchPagePicture(paint, PagePictureId(s, landscape ? 1 : 0, true), picture, SRCCOPY);
    if (HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0))) {
      HGDIOBJ old = SelectObject(dc, red);
      SelectObject(dc, GetStockObject(NULL_BRUSH));
      Rectangle(dc, x, y, x + w, y + h);
      // The pen has to leave the DC before it can be deleted.
      SelectObject(dc, old);
      DeleteObject(red);
    }
  }

  // Tile boundaries: the inner ones for 2 to 4 tiles in a direction, and the poster's edges.
  const bool across = columns >= 2 && columns <= 4, down = rows >= 2 && rows <= 4;
  int xs[5], ys[5];
  const int nx = across ? columns - 1 : 0, ny = down ? rows - 1 : 0;
  for (int i = 0; i < nx; ++i) xs[i] = poster.left + MulDiv64(pw, i + 1, columns);
  for (int i = 0; i < ny; ++i) ys[i] = poster.top + MulDiv64(ph, i + 1, rows);

  if (s->PosterOverlap) {
    const int half = MulDiv64(500000, 1, LONGLONG(paint.p) * r) + overlap + 2;
    // The bands are ANDed with what is there, so the page stays visible through them. The mode is
    // restored because the marks and lines that follow need ordinary drawing.
    const int oldRop = SetROP2(dc, R2_MASKPEN);
    SelectObject(dc, paint.face);
    SelectObject(dc, paint.faceBrush);
    for (int i = 0; i < nx; ++i) Rectangle(dc, xs[i] - half, poster.top, xs[i] + half, poster.bottom);
    for (int i = 0; i < ny; ++i) Rectangle(dc, poster.left, ys[i] - half, poster.right, ys[i] + half);
    SetROP2(dc, oldRop);
  }
  if (s->PosterMarks) {
    SelectObject(dc, paint.black);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    auto mark = [&](int x, int y) { Rectangle(dc, x - 5, y - 5, x + 5, y + 5); };
    // Both edges plus up to three inner boundaries take five of the six places.
    int allY[6] = {poster.top}, allX[6] = {poster.left};
    for (int i = 0; i < ny; ++i) allY[i + 1] = ys[i];
    for (int i = 0; i < nx; ++i) allX[i + 1] = xs[i];
    allY[ny + 1] = poster.bottom - 1;
    allX[nx + 1] = poster.right - 1;
    // Marks sit wherever a boundary meets an edge or another boundary. Inner crossings are drawn
    // by both loops with the same result: 2 by 2 tiles make six calls for five places. The clip
    // cuts off the part of an edge mark outside the poster.
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < ny + 2; ++j) mark(xs[i], allY[j]);
    for (int i = 0; i < ny; ++i)
      for (int j = 0; j < nx + 2; ++j) mark(allX[j], ys[i]);
  }
  // Lets the boundaries run across the poster's frame as well.
  SelectClipRgn(dc, nullptr);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  SelectObject(dc, paint.face);
  for (int i = 0; i < nx; ++i) {
    // Each boundary is a black bar 4 pixels wide with a line in the face colour along its middle.
    // The horizontal ones come second and cover the vertical ones where they cross.
    const RECT bar = {xs[i] - 2, poster.top, xs[i] + 2, poster.bottom};
    FillRect(dc, &bar, black);
    MoveToEx(dc, xs[i], poster.top, nullptr);
    LineTo(dc, xs[i], poster.bottom);
  }
  for (int i = 0; i < ny; ++i) {
    const RECT bar = {poster.left, ys[i] - 2, poster.right, ys[i] + 2};
    FillRect(dc, &bar, black);
    MoveToEx(dc, poster.left, ys[i], nullptr);
    LineTo(dc, poster.right, ys[i]);
  }

  // A single tile has no order to show.
  if (columns <= 1 && rows <= 1) return;
  // Tile centres: a quarter, a sixth or an eighth in from the edge for 2, 3 or 4 tiles.
  auto centre = [](int start, int length, int count, bool first) {
    if (count < 2 || count > 4) return start + length / 2;
    const int in = length / (2 * count);
    return first ? start + in : start + length - in;
  };
  const int xa = centre(poster.left, pw, columns, true), xz = centre(poster.left, pw, columns, false);
  const int ya = centre(poster.top, ph, rows, true), yz = centre(poster.top, ph, rows, false);
  // Runs along the first row, back to the start of the last row and along that one. With one
  // column both ends of a row coincide, so the path goes straight down, hence the downward head.
  const POINT path[4] = {{xa, ya}, {xz, ya}, {xa, yz}, {xz, yz}};
  DrawOrderArrow(paint, path, 4, columns == 1 ? kArrowDown : kArrowRight);
}
