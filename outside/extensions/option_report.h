// What both extension stand-ins share: where their reports lie and whether a report answers for
// a printer.
#pragma once
#include <windows.h>

// "<application data>\<file>" into path (pathChars bytes); FALSE when it does not fit.
BOOL ReportPath(LPCSTR file, LPSTR path, int pathChars);
// TRUE when the report has a section for the printer with an "Installed" key.
BOOL ReportAnswers(LPCSTR path, LPCSTR printer);
