// Journaling: a printer DC whose driver asks for it records each page as an enhanced metafile,
// and the document goes to the spooler as an EMF spool file ("NT EMF 1.008"), which the
// printer's print processor plays back through a printer DC at despool time. The recorder takes
// the DC's operations as the front has prepared them, in device coordinates.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "gdi/front/front.h"
#include "gdi/journal/emf_records.h"

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

constexpr char16_t kEmfDatatype[] = u"NT EMF 1.008";

class PageRecorder;

// One journaled document on a spooler handle that StartDocPrinterW opened for it.
class Journal {
 public:
  Journal(HANDLE hPrinter, SIZEL device, SIZEL millimeters);
  ~Journal();
  // The spool file's header and the document's first devmode.
  bool Begin(const std::u16string& docName, const std::vector<BYTE>& devmode);
  bool StartPage();
  bool EndPage();
  // A ResetDC between pages: the new devmode goes in front of the next page.
  bool Reset(const std::vector<BYTE>& devmode, SIZEL device, SIZEL millimeters);
  BOOL Record(front::Dc& dc, const front::Op& op);
  bool PageOpen() const { return page_ != nullptr; }

 private:
  bool Write(const void* data, size_t size);
  bool WriteRecord(uint32_t type, const void* data, size_t size);
  HANDLE hPrinter_;
  SIZEL device_, millimeters_;
  uint64_t written_ = 0;
  std::unique_ptr<PageRecorder> page_;
};

// Whether a document on this printer DC is journaled: the driver does not refuse it
// (GCAPS_DONTJOURNAL), the printer neither prints directly nor takes RAW data only, the
// application did not ask for another datatype and the printer's processor plays EMF.
bool ShouldJournal(const front::PrinterDc& p, const DOCINFOW& doc);

// The page size a journal records for a DC.
void JournalPageSize(const front::Dc& dc, SIZEL* device, SIZEL* millimeters);

}  // namespace journal
}  // namespace zrkv
