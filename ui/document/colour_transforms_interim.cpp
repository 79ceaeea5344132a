// The document's colour sequence in its first form: nothing is sent and the document goes on.
#include "document_events.h"

int SendColorTransforms(HANDLE, HDC, const PRINTER_INFO_2W*, DriverDevmode*, DcSettingsEntry*, DWORD) { return 1; }
