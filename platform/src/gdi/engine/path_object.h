// The engine's path object behind a PATHOBJ, for the rasterizers that read paths directly.
#pragma once
#include <winddi.h>

#include <vector>

ZRKV_INTERNAL_NAMESPACE {

struct PathBatch {
  FLONG flags;  // PD_BEGINSUBPATH, PD_RESETSTYLE, PD_BEZIERS, PD_CLOSEFIGURE (PD_ENDSUBPATH is
                // derived when the path is read)
  ULONG start;  // first point in EngPath::points
  ULONG count;
};

struct EngPath {
  PATHOBJ po = {};
  std::vector<POINTFIX> points;
  std::vector<PathBatch> batches;
  size_t enumNext = 0;
  bool figureOpen = false;
  bool haveCurrent = false;
  POINTFIX figureStart = {0, 0};
  POINTFIX current = {0, 0};
};

// The engine's path behind a PATHOBJ it made; null for any other pointer.
EngPath *PathFromObject(const PATHOBJ *ppo);
// A batch's flags as PATHOBJ_bEnum reports them.
FLONG BatchFlags(const EngPath &path, size_t i);
bool AppendMove(EngPath &path, POINTFIX p);
void CloseFigure(EngPath &path);
// Copies src into dst (an empty path) with every Bezier flattened into lines.
bool FlattenInto(const EngPath &src, EngPath &dst);

}  // namespace zrkv
