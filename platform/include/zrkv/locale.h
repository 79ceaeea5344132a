// The process's language and code-page settings, as tests and programs choose them (not a
// Windows API). A new process starts as English (United States) with ANSI code page 1252.
#pragma once
#include <windef.h>
#include <zrkv/api.h>

ZRKV_BEGIN_API
// Sets the user and system default language IDs (GetUserDefaultLangID, GetSystemDefaultLangID
// and the locale answers of LOCALE_USER_DEFAULT / LOCALE_SYSTEM_DEFAULT). The UI languages follow
// them unless ZrkvSetUILanguage chose others. FALSE, and nothing changes, for a language that
// GetLocaleInfoW does not know. The ANSI code page does not follow: set it separately.
BOOL ZrkvSetLanguage(LANGID user, LANGID system);
// Sets the user and system UI languages; 0 makes one follow its default language again.
BOOL ZrkvSetUILanguage(LANGID user, LANGID system);
// Sets the ANSI code page (GetACP, CP_ACP); the OEM code page becomes the one that goes with it
// (1252: 437, 932: 932 ...). FALSE, and nothing changes, for a code page that cannot be converted.
BOOL ZrkvSetAnsiCodePage(UINT codePage);
// Back to English (United States) and code page 1252; the calling thread's locale follows the
// user's default again (other threads keep what SetThreadLocale gave them).
void ZrkvResetLocale(void);
ZRKV_END_API
