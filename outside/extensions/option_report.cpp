/*
 * Builds report paths in the roaming application-data folder and probes INI reports through the
 * profile API.
 */
#include "option_report.h"

#include <shlobj.h>

BOOL ReportPath(LPCSTR file, LPSTR path, int pathChars) {
  if (!file || !path || pathChars <= 0) return FALSE;
  path[0] = 0;
  char folder[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, folder) != S_OK) return FALSE;
  // Counts the backslash; >= keeps a byte for the terminating null.
  if (lstrlenA(folder) + 1 + lstrlenA(file) >= pathChars) return FALSE;
  lstrcpyA(path, folder);
  lstrcatA(path, "\\");
  lstrcatA(path, file);
  return TRUE;
}

BOOL ReportAnswers(LPCSTR path, LPCSTR printer) {
  if (!path || !path[0] || !printer || !printer[0]) return FALSE;
  char value[32] = {};
  // Missing file, section or key yields the empty default, hence length 0.
  return GetPrivateProfileStringA(printer, "Installed", "", value, sizeof value, path) > 0;
}
