// The driver data locator ZRKV.DAT and the precedence of the model files.
//
// The locator lives beside the DLL that reads it: that DLL's directory, the first four
// characters of its file name, ".DAT" (ZRKV_UI.DLL and ZRKV_UM.DLL both read ZRKV.DAT). Each DLL
// that compiles this library names itself once, from its DllMain, with SetSettingsModule.
#pragma once
#include <windows.h>

// Buffers of locator values and of the paths built from them.
#define DATA_PATH_CHARS 520

// The module whose directory and name give the locator (NULL: the running program).
void SetSettingsModule(HMODULE module);
HMODULE GetSettingsModule(void);

// The driver directory with its trailing backslash; 0 when the module's path cannot be
// obtained (out is then empty).
DWORD GetDriverDirectory(LPWSTR out, DWORD outChars);

// Reads key of section in the locator into out (DATA_PATH_CHARS units), preceded by the driver
// directory when withDirectory is non-zero. Returns the number of characters read from the
// locator; 0 when the key is missing or empty (out then holds the directory alone, or nothing).
// Without the module's path the system directory stands in for the driver directory.
DWORD GetDataFilePath(LPCWSTR section, LPCWSTR key, LPWSTR out, BOOL withDirectory);

// Key of a general-entry ID, or NULL for an ID that is not in the table.
LPCWSTR GeneralEntryKey(int id);

// The general entry id, read from the model section first and from [General] when the section
// gives nothing (only [General] without a section). out (outChars units) is emptied first;
// returns the characters read, 0 for an unknown ID, a missing key or a missing module path.
DWORD GetGeneralEntry(int id, LPCWSTR section, LPWSTR out, DWORD outChars);

// True when the file exists and can be opened for reading.
BOOL FileExists(LPCWSTR path);

// GetVersion, with the low word reporting 3.95 on a 3.10..3.94 system that has SPOOL32.EXE in
// its system directory.
DWORD GetPlatformVersion(void);

// Precedence of a model value's three sources. Paths are full paths of the model's CustomFile
// and DefaultFile; an empty or NULL path is a missing file.
//
// Text values: CustomFile, else DefaultFile; 0 when neither gives text (missing key, missing
// file or empty value) and the caller's built-in value applies.
DWORD ReadModelText(LPCWSTR section, LPCWSTR key, LPCWSTR customFile, LPCWSTR defaultFile,
                    LPWSTR out, DWORD outChars);
// Numbers: the built-in value is the default of the DefaultFile read, whose result is the
// default of the CustomFile read.
INT ReadModelNumber(LPCWSTR section, LPCWSTR key, INT builtin, LPCWSTR customFile,
                    LPCWSTR defaultFile);
// A yes/no flag: the text by the text rule; "yes" sets bit, "no" clears it, anything else (and
// no text) keeps the word's built-in bit without consulting the other file.
DWORD ReadModelFlag(LPCWSTR section, LPCWSTR key, LPCWSTR customFile, LPCWSTR defaultFile,
                    DWORD word, DWORD bit);
