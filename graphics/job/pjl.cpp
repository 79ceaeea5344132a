/*
 * Turns the settings and kept values of a DriverPdev into PJL text and sends it through the spool
 * writer. For a page, BuildPageMedia first resolves source, media and paper row into a PageMedia,
 * and WritePagePjl then uses it to write a page set-up, a side notice, both or neither.
 * WriteJobHeader has to come before the first page's set-up, which adds its lines to the PJL
 * section the header opened, and WriteJobTrailer closes the job. The decisions hang on state
 * shared through the DriverPdev: cPagesDone, flState and the private DEVMODE fields. Single writes
 * are not checked; the failure state kept with the record is read at the end.
 */
#include "pjl.h"

#include <cstring>

#include "manual_duplex.h"
#include "pjl_format.h"
#include "spool.h"

// The universal exit sequence: it ends whatever printer language is active and brings the printer
// back to PJL. These three are string literals so that the compiler can join them to their
// neighbours; they cannot be placed next to a char pointer.
#define UEL "\x1B%-12345X"
#define LF "\n"
#define QUOTE "\""

// Both keywords carry their own line feed, so the writer of the PAPER line adds none. Order
// matters: the lookup in BuildPageMedia stops at the first match, so ids 8 and 12, which appear
// twice, resolve to their A3 and B4 rows. Row 0 is also the fallback for unknown papers, so A4
// must stay first.
const PaperKeywordRow PaperKeywordTable[PAPER_KEYWORD_ROWS] = {
    {9, "A4" LF, "A4LONGEDGE" LF},
    {11, "A5" LF, "A5" LF},
    {70, "A6" LF, "A6" LF},
    {13, "B5" LF, "B5LONGEDGE" LF},
    {263, "CUSTOM" LF, "CUSTOM" LF},
    {1, "LETTER" LF, "LETTERLONGEDGE" LF},
    {5, "LEGAL" LF, "LEGAL" LF},
    {14, "LEGAL13" LF, "LEGAL13" LF},
    {7, "EXECUTIVE" LF, "EXECUTIVE" LF},
    {43, "JPOST" LF, "JPOST" LF},
    {82, "JPOSTD" LF, "JPOSTD" LF},
    {73, "ENVELOPE1" LF, "ENVELOPE1" LF},
    {74, "ENVELOPE2" LF, "ENVELOPE2" LF},
    {91, "ENVELOPE3" LF, "ENVELOPE3" LF},
    {264, "ENVELOPECUSTOM" LF, "ENVELOPECUSTOM" LF},
    {27, "DL" LF, "DL" LF},
    {28, "C5" LF, "C5" LF},
    {20, "COM10" LF, "COM10" LF},
    {37, "MONARCH" LF, "MONARCH" LF},
    {256, "CUSTOM" LF, "CUSTOM" LF},
    {19, "COM9" LF, "COM9" LF},
    {30, "C4" LF, "C4" LF},
    {266, "A3NOBI" LF, "A3NOBI" LF},
    {8, "A3" LF, "A3" LF},
    {12, "B4" LF, "B4" LF},
    {267, "A3WIDE" LF, "A3WIDE" LF},
    {268, "LEGAL135" LF, "LEGAL135" LF},
    {3, "TABLOID" LF, "TABLOID" LF},
    {269, "TABLOIDEXTRA" LF, "TABLOIDEXTRA" LF},
    {271, "ENVELOPE4" LF, "ENVELOPE4" LF},
    {8, "A4" LF, "A4" LF},
    {12, "A4" LF, "A4" LF},
    {272, "CUSTOM" LF, "CUSTOM" LF},
    {273, "CUSTOM" LF, "CUSTOM" LF},
    {274, "CUSTOM" LF, "CUSTOM" LF},
    {69, "JPOSTD" LF, "JPOSTD" LF},
};

namespace {

// Lets the writers issue many strings without testing each one: a failure anywhere before this
// call still turns the final result to FALSE.
BOOL Status(const DriverPdev* pdev) { return SpoolWriteFailed(pdev) ? FALSE : TRUE; }

void Put(DriverPdev* pdev, const char* text) { SpoolWriteStrings(pdev, text, nullptr, nullptr); }

// Writes an escape value as its PJL text: up to its first NUL, without double quotes and bytes
// below 0x20 (and without spaces where the value stands unquoted), in runs straight from the copy.
void PutValue(DriverPdev* pdev, const OwnedBlock& block, bool unquoted) {
  if (!block.pData) return;
  const BYTE* p = block.pData;
  // The search is bounded by cb, because a block kept as plain data need not contain a NUL; in
  // that case the whole block is the value.
  const BYTE* end = static_cast<const BYTE*>(memchr(p, 0, block.cb));
  if (!end) end = p + block.cb;
  // Bytes from 0x7F up pass unchanged. As an unquoted value, 12 34 is written as two runs, 12 and
  // 34, and reaches the printer as 1234.
  auto dropped = [unquoted](BYTE c) { return c < 0x20 || c == '"' || (unquoted && c == ' '); };
  while (p < end) {
    const BYTE* run = p;
    while (p < end && !dropped(*p)) ++p;
    DWORD accepted = 0;
    // The run is empty when the value begins with a dropped byte; the second inner loop then steps
    // over it, so each pass of the outer loop moves forward.
    if (p > run) SpoolWrite(pdev, run, DWORD(p - run), &accepted);
    while (p < end && dropped(*p)) ++p;
  }
}

bool Present(const OwnedBlock& block) { return block.pData != nullptr; }

void PutNumberLine(DriverPdev* pdev, const char* keyword, LONG value) {
  char text[PJL_VALUE_BUFFER];
  FormatValue(text, sizeof text, "%d", value);
  SpoolWriteStrings(pdev, keyword, LF, text);
}

// Builds at most one accounting line, piece by piece, so the order of the writes is the order of
// the parameters. Without an account ID and without either user ID nothing is written, even if a
// job name was set.
void PutAccounting(DriverPdev* pdev) {
  const OwnedBlock& a = pdev->obJobAccountId;
  const OwnedBlock& u = pdev->obJobUserId;
  const OwnedBlock& l = pdev->obAltUserId;
  const OwnedBlock& j = pdev->obAccountJobName;
  if (Present(a)) {
    Put(pdev, "@PJL ZORJOBACCOUNTJOB JOBACCOUNTID=");
    PutValue(pdev, a, true);
  }
  // USERID continues the line when the account ID has already opened it, and otherwise has to open
  // the line itself.
  const char* userPrefix = Present(a) ? " USERID=" QUOTE : "@PJL ZORJOBACCOUNTJOB USERID=" QUOTE;
  // The job user ID wins over the alternative one. The choice is kept as a pointer so that the job
  // name step below can tell which of the two was used.
  const OwnedBlock* user = Present(u) ? &u : Present(l) ? &l : nullptr;
  if (!user && !Present(a)) return;
  if (user) {
    Put(pdev, userPrefix);
    PutValue(pdev, *user, false);
    Put(pdev, QUOTE);
  }
  // The alternative user id always comes with a job name, an empty one when none was set.
  if (Present(j) || user == &l) {
    Put(pdev, " JOBNAME=" QUOTE);
    // With no job name kept, PutValue returns at once and the quotes around it leave JOBNAME="".
    PutValue(pdev, j, false);
    Put(pdev, QUOTE);
  }
  Put(pdev, LF);
}

// Writes the feed lines for the source and hands back the tray number that the media lines need.
// That number is not the one in the feed keyword: source 259 feeds from TRAY2 but is tray 3, and
// source 260 feeds from TRAY3 but is tray 5. Source 258 gets tray 4 without any feed line.
void PutTrayLines(DriverPdev* pdev, const PageMedia* media, DWORD* tray) {
  static constexpr const char* kSequence = "@PJL SET ZORTRAYSEQUENCE=PAPERFEEDTRAY" LF;
  switch (media->iSource) {
    case 1:
      Put(pdev, "@PJL SET MANUALFEED=OFF" LF);
      Put(pdev, kSequence);
      Put(pdev, "@PJL SET ZORPAPERFEED=TRAY1" LF);
      *tray = 2;
      break;
    case 4:
    case 257:
      Put(pdev, pdev->dm.priv.MPFisManual ? "@PJL SET MANUALFEED=ON" LF : "@PJL SET MANUALFEED=OFF" LF);
      Put(pdev, kSequence);
      Put(pdev, "@PJL SET ZORPAPERFEED=FRONTTRAY" LF);
      *tray = 1;
      break;
    case 258:
      *tray = 4;
      break;
    case 259:
    case 260:
    case 261:
    case 262: {
      static constexpr const char* kFeed[] = {"TRAY2" LF, "TRAY3" LF, "TRAY4" LF, "TRAY5" LF};
      static constexpr DWORD kTray[] = {3, 5, 6, 7};
      Put(pdev, kSequence);
      // The source minus 259 indexes both arrays, so the case labels and the two arrays must stay
      // in step.
      SpoolWriteStrings(pdev, "@PJL SET ZORPAPERFEED=", kFeed[media->iSource - 259], nullptr);
      *tray = kTray[media->iSource - 259];
      break;
    }
    default:
      *tray = PJL_AUTOMATIC_TRAY;
      break;
  }
}

// Gives lines such as ZORMEDIAINTRAY3=HEAVY. The number is built as a single character, so tray
// must lie between 0 and 9; the value brings its own line feed.
void PutTrayValue(DriverPdev* pdev, const char* keyword, DWORD tray, const char* value) {
  const char digit[3] = {char('0' + tray), '=', 0};
  SpoolWriteStrings(pdev, keyword, value, digit);
}

void PutCustomSize(DriverPdev* pdev) {
  const DEVMODEW& dm = pdev->dm.dm;
  // DEVMODE sizes describe the upright sheet in tenths of a millimetre, so any orientation other
  // than portrait swaps the two sides.
  LONG x = dm.dmOrientation == 1 ? dm.dmPaperWidth : dm.dmPaperLength;
  LONG y = dm.dmOrientation == 1 ? dm.dmPaperLength : dm.dmPaperWidth;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  char text[PJL_VALUE_BUFFER];
  if (pdev->sCustomSizeUnit) {
    // Tenths of an inch, rounded through hundredths.
    auto tenths = [](LONG v) { return ((v * 1000 + 1270) / 2540 + 5) / 10; };
    Put(pdev, "@PJL SET ZORUNITOFMEASURE=INCH" LF);
    // A width of 2159 becomes 850 hundredths and then 85 tenths, which is 8.5 inches; 2100 becomes
    // 827 and then 83.
    FormatTenths(text, sizeof text, tenths(x));
    SpoolWriteStrings(pdev, "@PJL SET ZORXDIMENSIONINCH=", LF, text);
    FormatTenths(text, sizeof text, tenths(y));
    SpoolWriteStrings(pdev, "@PJL SET ZORYDIMENSIONINCH=", LF, text);
  } else {
    Put(pdev, "@PJL SET ZORUNITOFMEASURE=MILLIMETER" LF);
    // The division drops the remainder, so 2159 goes out as 215 millimetres.
    PutNumberLine(pdev, "@PJL SET ZORXDIMENSIONMILLIMETER=", x / 10);
    PutNumberLine(pdev, "@PJL SET ZORYDIMENSIONMILLIMETER=", y / 10);
  }
}

}  // namespace

BOOL WriteJobHeader(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  const DriverPrivate& p = pdev->dm.priv;
  Put(pdev, UEL "@PJL\r\n");
  // Only these two job types carry a password and the kept job name; all others go out under a
  // fixed name.
  if (p.JobType == 1 || p.JobType == 2) {
    char text[PJL_VALUE_BUFFER];
    FormatValue(text, sizeof text, "%4d PERMANENT=%s", p.JobPin, (p.JobTypeOption & 0x4) ? "ON" : "ONCE");
    SpoolWriteStrings(pdev, p.JobType == 1 ? "@PJL ZORPROOF PASSWORD=" : "@PJL ZORSECURE PASSWORD=", LF, text);
    Put(pdev, "@PJL JOB NAME = " QUOTE);
    PutValue(pdev, pdev->obJobName, false);
    Put(pdev, QUOTE LF);
  } else {
    if ((p.DeviceOption & 0x2) && (p.DetailFlags & 0x40)) Put(pdev, "@PJL ZORSPOOL MODE=ALL" LF);
    Put(pdev, "@PJL JOB NAME = " QUOTE "WindowsNT" QUOTE LF);
  }
  Put(pdev, "@PJL RDYMSG DISPLAY = " QUOTE QUOTE LF);
  PutAccounting(pdev);

  static constexpr struct {
    OwnedBlock DriverPdev::*block;
    const char* item;
  } kAux[] = {
      {&DriverPdev::obAuxDocumentName, "DocumentName="}, {&DriverPdev::obAuxUserName, "UserName="},
      {&DriverPdev::obAuxComputerName, "ComputerName="}, {&DriverPdev::obAuxReceptionTime, "ReceptionTime="},
      {&DriverPdev::obAuxPortName, "PortName="},
  };
  // Each value that was set gets a line of its own, with the item name inside the quotes in front
  // of the value, as in DATA="UserName=...".
  for (const auto& aux : kAux) {
    const OwnedBlock& value = pdev->*aux.block;
    if (!Present(value)) continue;
    SpoolWriteStrings(pdev, "@PJL ZORAUXJOBINFO DATA=" QUOTE, nullptr, aux.item);
    PutValue(pdev, value, false);
    Put(pdev, QUOTE LF);
  }

  // The job-information command is printer commands of the package's own module, written as
  // they are.
  if (Present(pdev->obJobInfoCommand) && pdev->obJobInfoCommand.cb) {
    DWORD accepted = 0;
    SpoolWrite(pdev, pdev->obJobInfoCommand.pData, pdev->obJobInfoCommand.cb, &accepted);
  }
  return Status(pdev);
}

BOOL WritePageSetupPjl(DriverPdev* pdev, const PageMedia* media, BOOL bFirstPage) {
  if (!pdev || !media) return FALSE;
  const DEVMODEW& dm = pdev->dm.dm;
  const DriverPrivate& p = pdev->dm.priv;

  // A later page finds the printer still in NOVARC, so it must first exit to PJL and reset the
  // earlier settings. On the first page the header has just opened PJL, and a reset is left out.
  if (bFirstPage != 1) {
    Put(pdev, UEL "@PJL\r\n");
    Put(pdev, "@PJL RESET" LF);
  }
  if (p.PaperHandlingFlags & 0x1) {
    Put(pdev, "@PJL SET ZORPAPERSIZECHECK=ENABLE" LF);
    const bool front = media->iSource == 4 || media->iSource == 257;
    Put(pdev, front && media->bCustomSize == 1 ? "@PJL SET ZORCUPAPERSIZECHECK=DISABLE" LF
                                               : "@PJL SET ZORCUPAPERSIZECHECK=ENABLE" LF);
  } else {
    Put(pdev, "@PJL SET ZORCUPAPERSIZECHECK=DISABLE" LF);
    Put(pdev, "@PJL SET ZORPAPERSIZECHECK=DISABLE" LF);
  }
  Put(pdev, p.AutoTray ? "@PJL SET ZORAUTOTRAYSWITCH=ON" LF : "@PJL SET ZORAUTOTRAYSWITCH=OFF" LF);

  const LONG c = LONG(pdev->cCopies);
  // For 3 copies, collated output gives QTY=3 and COPIES=1, uncollated output QTY=1 and COPIES=3.
  // Job type 1 takes precedence over collation and asks for one fewer, so 5 gives QTY=4, but a
  // single copy stays at 1.
  LONG qty = 1, copies = c;
  if (p.JobType == 1) {
    qty = c == 1 ? 1 : c - 1;
    copies = 1;
  } else if (p.Collate == 1) {
    qty = c;
    copies = 1;
  }
  PutNumberLine(pdev, "@PJL SET QTY=", qty);
  PutNumberLine(pdev, "@PJL SET COPIES=", copies);

  // DuplexOn means the driver orders the sides itself, so the printer's own duplex is switched off
  // even when the DEVMODE asks for two sides.
  if (dm.dmFields & DM_DUPLEX)
    Put(pdev, dm.dmDuplex == 1 || p.DuplexOn ? "@PJL SET DUPLEX=OFF" LF : "@PJL SET DUPLEX=ON" LF);
  Put(pdev, (p.DetailFlags & 0x20) ? "@PJL SET ZORDRUMCLEANINGMODE=ON" LF : "@PJL SET ZORDRUMCLEANINGMODE=OFF" LF);
  Put(pdev, "@PJL SET RESOLUTION=600" LF);
  Put(pdev, "@PJL SET LPARM:PCL ZORPRINTMARGIN=INCH1D6" LF);

  DWORD tray = PJL_AUTOMATIC_TRAY;
  PutTrayLines(pdev, media, &tray);
  if (media->pszWeight) {
    if (tray != PJL_AUTOMATIC_TRAY) {
      PutTrayValue(pdev, "@PJL SET ZORMEDIAINTRAY", tray, media->pszWeight);
    } else {
      // With automatic selection the weight is declared for every tray the options report, as any
      // of them may feed the page. The array index is the tray number: a SourceOption of 0x102
      // selects trays 1, 2, 3, 4 and 5.
      const DWORD optional = p.SourceOption & 0xF;
      const bool trays[8] = {false, true, true, optional >= 1, (p.SourceOption & 0x100) != 0,
                             optional >= 2, optional >= 3, optional >= 4};
      for (DWORD n = 1; n <= 7; ++n)
        if (trays[n]) PutTrayValue(pdev, "@PJL SET ZORMEDIAINTRAY", n, media->pszWeight);
    }
  }
  // A media type is tied to one known tray; under automatic selection none is written.
  if (media->pszMediaType && tray != PJL_AUTOMATIC_TRAY)
    PutTrayValue(pdev, "@PJL SET ZORMEDIATYPEINTRAY", tray, media->pszMediaType);

  if (media->bCustomSize == 1) PutCustomSize(pdev);

  const PaperKeywordRow& row = PaperKeywordTable[media->iPaperRow < PAPER_KEYWORD_ROWS ? media->iPaperRow : 0];
  SpoolWriteStrings(pdev, "@PJL SET PAPER=", nullptr, pdev->bPaperTurned == 1 ? row.LongEdgeKeyword : row.Keyword);

  if (p.ColorOn != 1 && pdev->pPrinterInfo && (pdev->pPrinterInfo->Flags & PIF_FAST_MONO_PRINT))
    Put(pdev, "@PJL SET ZORMONOPRINTSPEED=FASTMONO" LF);
  // A full band record carries 256 wire lines of one bit per dot; packed 2-bit plane lines never
  // go out as they lie, so the size follows the wire line, not the plane line.
  const DWORD wireLine = ((pdev->wResFlags & RES_TWO_BIT) && !EngineBandMode(pdev)) ? pdev->cbPlaneLine / 2
                                                                                     : pdev->cbPlaneLine;
  // With 256 lines and a two-bit plane line of 1200 bytes, the wire line is 600 bytes and the
  // value is 256 * 600 + 20 = 153620.
  PutNumberLine(pdev, "@PJL SET NOVARCEFFECTIVEBLOCKSIZE=", LONG(pdev->cLinesPerBlock * wireLine + 20));
  if (p.DuplexOn && p.PageTotal > 1 && pdev->cPagesDone == 0) {
    Put(pdev, "@PJL SET ZORMANUALDUPLEX=ON" LF);
    Put(pdev, "@PJL SET ZORNOTIFYPAPERSIDE=OFF" LF);
  }
  // Has to be the last line, since the printer reads what follows as NOVARC and no longer as PJL.
  Put(pdev, "@PJL ENTER LANGUAGE=NOVARC" LF);
  return Status(pdev);
}

// Any side other than 1 or 2 is ignored, so DuplexSideDue's 0 can be passed straight in. The
// notice leaves NOVARC and enters it again, so the page records can follow directly.
void WriteDuplexSidePjl(DriverPdev* pdev, DWORD side) {
  if (!pdev || (side != 1 && side != 2)) return;
  Put(pdev, UEL);
  Put(pdev, side == 1 ? "@PJL SET ZORNOTIFYPAPERSIDE=ON" LF : "@PJL SET ZORNOTIFYPAPERSIDE=OFF" LF);
  Put(pdev, "@PJL ENTER LANGUAGE=NOVARC" LF);
}

BOOL WriteJobTrailer(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  Put(pdev, UEL "@PJL\r\n");
  Put(pdev, "@PJL EOJ NAME = " QUOTE "End " QUOTE LF);
  Put(pdev, UEL);
  // Returns the result of the flush, so the end of the job also covers data that was still
  // buffered.
  return SpoolFlush(pdev);
}

// Works in two passes: the source sets the defaults, then the media index overrides them. Indexes
// 1 to 5 and 9 only add a weight and keep the PLAIN type of a tray source, while 0, 6 and 8 take
// the type away.
void MapPageMedia(DWORD source, DWORD mediaIndex, SHORT, const DriverPdev*, PageMedia* media) {
  static constexpr const char* kPaperTypeNames[] = {"Plain",  "Letterhead", "Transparency",
                                                    "Labels", "Bond",       "Recycled",
                                                    "Card Stock", "Rough",  "Glossy"};
  media->iSource = source;
  media->iMedia = mediaIndex;
  media->pszMediaType = nullptr;
  media->pszWeight = nullptr;
  media->pszMediaName = "";
  if (source == 1 || source == 4 || (source >= 257 && source <= 262)) {
    media->pszMediaType = "PLAIN" LF;
    if (mediaIndex) media->pszMediaName = "Plain";
  } else if (source == 7) {
    if (mediaIndex) media->pszMediaName = "Plain";
  } else if (source >= 512 && source <= 520) {
    // Sources 512 to 520 name a paper type rather than a tray, so they become source 7, which
    // PutTrayLines treats as automatic. Source 514, for example, gives the name Transparency.
    media->iSource = 7;
    media->pszMediaName = kPaperTypeNames[source - 512];
  }

  switch (mediaIndex) {
    case 0: case 6: case 8: media->pszMediaType = nullptr; break;
    case 1: media->pszWeight = "LIGHT" LF; break;
    case 2: media->pszWeight = "MEDIUMLIGHT" LF; break;
    case 3: media->pszWeight = "MEDIUM" LF; break;
    case 4: media->pszWeight = "MEDIUMHEAVY" LF; break;
    case 5: media->pszWeight = "HEAVY" LF; break;
    case 7: media->pszMediaType = "TRANSPARENCY" LF; media->pszMediaName = "Transparency"; break;
    case 9: media->pszWeight = "ULTRAHEAVY" LF; break;
    case 10: media->pszMediaType = "LABELS" LF; media->pszWeight = "HEAVY" LF; media->pszMediaName = "Labels"; break;
    case 11: media->pszMediaType = "LABELS" LF; media->pszWeight = "ULTRAHEAVY" LF; media->pszMediaName = "Labels"; break;
    case 12: media->pszMediaType = "GLOSSY" LF; media->pszMediaName = "Glossy"; break;
    case 13: media->pszMediaType = "GLOSSY1" LF; media->pszWeight = "MEDIUM" LF; media->pszMediaName = "Glossy"; break;
    case 14: media->pszMediaType = "GLOSSY1" LF; media->pszWeight = "ULTRAHEAVY" LF; media->pszMediaName = "Glossy"; break;
    case 15: media->pszMediaType = "GLOSSY1" LF; media->pszWeight = "HEAVY" LF; media->pszMediaName = "Glossy"; break;
    default: break;
  }
}

void BuildPageMedia(DriverPdev* pdev, PageMedia* media) {
  const DriverPrivate& p = pdev->dm.priv;
  // The casts through WORD below keep a negative 16-bit source from being sign-extended into a
  // huge DWORD.
  DWORD source, value;
  if (pdev->cPagesDone == 0 && p.CoverPrint) {
    source = DWORD(WORD(p.CoverSource));
    value = DWORD(WORD(p.CoverThick));
    pdev->flState |= PDEV_PAGE_SETTINGS_CHANGED;
  } else {
    source = DWORD(WORD(pdev->dm.dm.dmDefaultSource));
    value = p.MediaNibbles;
  }
  // The value packs two media indexes into one byte: 0x53 gives 5 when either flag bit is set and
  // 3 otherwise.
  const DWORD index = (pdev->paperJob.Flags & 0x6) ? (value >> 4) & 0xF : value & 0xF;
  MapPageMedia(source, index, p.MPFisManual, pdev, media);

  const SHORT paper = pdev->dm.dm.dmPaperSize;
  media->iPaperRow = 0;
  for (DWORD row = 0; row < PAPER_KEYWORD_ROWS; ++row) {
    if (SHORT(PaperKeywordTable[row].PaperId) == paper) {
      media->iPaperRow = row;
      break;
    }
  }
  media->bCustomSize = paper == 256 || paper == 263 || paper == 264 || paper >= 276;
}

// Besides the first page and a raised flag, a job with a cover needs one more set-up when it moves
// on to its normal media: before the second page, or before the third when LayoutMode is 1.
BOOL PageSetupDue(const DriverPdev* pdev, BOOL bFirstPage) {
  const DriverPrivate& p = pdev->dm.priv;
  if (bFirstPage == 1 || (pdev->flState & PDEV_PAGE_SETTINGS_CHANGED)) return TRUE;
  if (pdev->cPagesDone == 1 && p.CoverPrint && p.LayoutMode != 1) return TRUE;
  return pdev->cPagesDone == 2 && p.CoverPrint && p.LayoutMode == 1;
}

// Sheet by sheet, the notices alternate 1, 2, 1 from the second page on; a guidance page shifts
// that by one, so the first notice comes before the third page. For a stacked source with 5 pages
// the single notice falls at 3 pages done, or at 4 with guidance.
DWORD DuplexSideDue(const DriverPdev* pdev, const PageMedia* media) {
  const DriverPrivate& p = pdev->dm.priv;
  if (!p.DuplexOn || p.PageTotal <= 1) return 0;
  const int64_t done = pdev->cPagesDone;
  const int64_t guidance = p.GuidanceFlags & 1;
  if (ManualDuplexSheetBySheet(long(media->iSource))) {
    if (guidance && done == 0) return 0;
    const int64_t n = done - guidance;
    return n > 0 ? ((n & 1) ? 1 : 2) : 0;
  }
  // A stacked source: once, when the backs are done and the user turns the stack.
  const int64_t total = p.PageTotal;
  return done == total / 2 + total % 2 + guidance ? 1 : 0;
}

BOOL WritePagePjl(DriverPdev* pdev, const PageMedia* media, BOOL bFirstPage) {
  if (!pdev || !media) return FALSE;
  // The set-up goes first because on a later page it resets PJL, which would undo a side notice
  // sent before it.
  if (PageSetupDue(pdev, bFirstPage)) WritePageSetupPjl(pdev, media, bFirstPage);
  // Cleared even when no set-up was written, so one change of settings causes no more than one
  // set-up.
  pdev->flState &= ~DWORD(PDEV_PAGE_SETTINGS_CHANGED);
  WriteDuplexSidePjl(pdev, DuplexSideDue(pdev, media));
  return Status(pdev);
}
