// The fixes offered for conflict bits, and the trays' size limits by model and source (sizes in
// 0.1 mm).
#include "conflicts.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fix that would undo the change just made is never offered.
TEST(ConflictOffers, NeverUndoTheTriggersChange) {
  const struct {
    DWORD conflicts;
    SHORT trigger, paper;
    DWORD items, second;
  } cases[] = {
      // A paper that does not fit: the multi-purpose tray only for papers of the model's table.
      {0x1, 2, 9, FIX_PAPER, 0},
      {0x1, 3, 9, FIX_PAPER | FIX_SOURCE_MPT, 0},
      {0x1, 1, 256, 0, 0},
      {0x1, 1, 262, FIX_SOURCE_MPT, 0},
      {0x1, 1, 263, 0, 0},
      {0x1, 1, 276, 0, 0},
      {0x1, 1, 275, FIX_SOURCE_MPT, 0},
      // Finishing needs the finisher: Letter-sized papers go to the second bin.
      {0x40000, 10, 1, FIX_BIN_FINISHER2, 0},
      {0x40000, 10, 9, FIX_BIN_TOGGLE, 0},
      {0x40000, 5, 2, FIX_FINISHING, 0},
      // Long-edge feed against finishing keeps finishing after a source change too.
      {0x20000, 2, 9, FIX_LONG_EDGE, 0},
      {0x20000, 9, 9, FIX_FINISHING, 0},
      {CONFLICT_QUALITY_COLOR, 7, 9, FIX_COLOR, 0},
      {CONFLICT_QUALITY_COLOR, 8, 9, FIX_QUALITY, 0},
      {CONFLICT_DENSITY_SUPER, 13, 9, 0, FIX2_DENSITY},
      {0x4000000, 1, 9, FIX_FIT_OUTPUT, 0},
      {0x40000000, 6, 9, 0, FIX2_COPIES},
      {0x10000, 17, 9, FIX_LAYOUT, 0},
      {0x8000, 1, 9, FIX_DUPLEX, FIX2_COVER},
      {CONFLICT_COVER_MEDIA | 0x20, 15, 9, FIX_SOURCE_MPT | FIX_MEDIA, 0},
      {CONFLICT_NUP_DUPLEX, 14, 9, FIX_DUPLEX, 0},
      {0, 1, 9, 0, 0},
  };
  for (const auto& c : cases) {
    const ConflictFixes f = OfferConflictFixes(c.conflicts, c.trigger, c.paper);
    EXPECT_EQ(f.Items, c.items) << std::hex << c.conflicts << " " << std::dec << c.trigger << " " << c.paper;
    EXPECT_EQ(f.Second, c.second) << std::hex << c.conflicts << " " << std::dec << c.trigger;
  }
}

TEST(PaperRange, LimitsByModelAndSource) {
  auto ctx = std::make_unique<SheetContext>();
  ctx->Private = &ctx->Working.priv;
  const struct {
    WORD model;
    SHORT source;
    LONG width, length;
    bool fit, unit;
    int fits;
  } cases[] = {
      {0, 1, 1000, 1480, false, false, 1},
      {0, 7, 2160, 3560, false, false, 1},
      {0, 1, 999, 1480, false, false, 0},
      {0, 1, 1000, 1479, false, false, 0},
      {0, 1, 1000, 1479, true, false, 1},   // fit-to-output counts 1479 as 1480
      {0, 1, 1000, 3561, false, false, 0},  // over-long
      {1, 1, 3280, 4570, false, false, 1},
      {1, 1, 3281, 4570, false, false, 0},
      {16, 1, 1050, 30000, false, false, 1},  // no upper length on the multi-purpose tray
      {16, 1, 1049, 2000, false, false, 0},
      {16, 1, 1049, 2000, false, true, 1},    // one below the base with a unit set
      {16, 259, 1480, 2099, false, false, 0},
      {16, 2, 500, 500, false, false, 1},     // another tray of the model: no limit
      {23, 1, 999, 1480, false, true, 1},
      {23, 1, 1000, 3557, false, false, 0},
      {32, 258, 900, 2970, false, false, 1},
      {32, 258, 900, 2971, false, false, 0},
      {32, 259, 2160, 3000, false, false, 0},
      {40, 1, 1, 1, false, false, 1},
  };
  for (const auto& c : cases) {
    ctx->Info.wModelID = c.model;
    ctx->Working.priv.OutputPaperFlags = c.fit ? 1 : 0;
    ctx->Working.priv.DispType = c.unit ? 1 : 0;
    EXPECT_EQ(CheckPaperRange(ctx.get(), c.width, c.length, c.source), c.fits)
        << c.model << " " << c.source << " " << c.width << "x" << c.length;
  }
}

TEST(PaperRange, TrayCheckTakesTheSizeThePaperPrintsAt) {
  auto ctx = std::make_unique<SheetContext>();
  ctx->Private = &ctx->Working.priv;
  ctx->Info.wModelID = 0;
  DriverPrivate& p = ctx->Working.priv;
  p.CustomWidth = 900;  // too narrow for the model
  p.CustomLength = 2000;
  EXPECT_EQ(CheckPaperForTray(ctx.get(), 256, 1), 0);
  EXPECT_EQ(CheckPaperForTray(ctx.get(), 9, 1), 1);  // a listed paper of fixed size
  p.OutputPaperFlags = 1;
  p.OutputCustomWidth = 1000;
  p.OutputCustomLength = 1479;
  EXPECT_EQ(CheckPaperForTray(ctx.get(), 256, 1), 1);  // fit-to-output: the output size counts
}

}  // namespace
