// The transform blocks the escapes stored, freed on their own: the PDEV's destruction frees
// what a document left behind, without the rest of the module code.
#include "pdev.h"

void FreeColorDataBlocks(DriverPdev* pdev) {
  if (!pdev) return;
  for (int i = 0; i < TRANSFORM_SLOTS; ++i) {
    if (pdev->colorModule.pTransformBlock[i]) GlobalFree(pdev->colorModule.pTransformBlock[i]);
    pdev->colorModule.pTransformBlock[i] = nullptr;
    pdev->colorModule.cbTransformBlock[i] = 0;
  }
}
