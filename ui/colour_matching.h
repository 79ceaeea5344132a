// The two readers of colour-matching command records: a record of the model's record file and
// the hexadecimal text of the information file. Both files are user-writable.
#pragma once
#include <windows.h>

// Record index of the file into data; false for an index outside the file or a record whose
// bytes are not all there.
bool ReadColorMatchingRecord(HANDLE file, LONG index, BYTE (&data)[256], int* n);
// The hexadecimal text of a record into data; false for empty text, a character that is not a
// digit, an odd number of digits or more bytes than a record holds.
bool ParseColorMatchingHex(LPCWSTR text, BYTE (&data)[256], int* n);
