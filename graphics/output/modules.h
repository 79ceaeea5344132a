// The modules outside the package that the renderer loads by the file names of its printer data:
// the colour module ("ColorModule3"), the special-colour module ("SuperColor3") and the JBIG
// compression module ("CompressModule3").
//
// A name from printer data is a plain file name, loaded from this device's driver directory
// (`wszModuleDir`) and nowhere else: a name with a path, a drive, a reserved character or a dot
// name is refused, and no search order is ever tried, so no registry value can bring a module
// from another directory into the process.
#pragma once
#include "pdev.h"

// Loads the JBIG module unless loaded and binds JBIGlibInitEncode, JBIGlibDoEncode and
// JBIGlibEndEncode. FALSE when the module or an entry point is missing (the module then stays
// loaded; UnloadCompressModule releases it).
BOOL LoadCompressModule(DriverPdev* pdev);
// Ends any encoder still open (without output), releases the JBIG module and clears the record.
void UnloadCompressModule(DriverPdev* pdev);

// Loads the colour module and binds its seven required entry points (FALSE when one is missing)
// and the optional TranslateRGBBitmapBitsToCMYK; with ColorOn 1 and SuperColor 1 also loads the
// special-colour module and binds the three special-colour operations of the colour module (any
// of those missing only leaves the special-colour path off).
BOOL LoadColorModule(DriverPdev* pdev);
// Frees both transforms, the transform blocks, the colour and the special-colour module.
void UnloadColorModule(DriverPdev* pdev);
// FreeColorDataBlocks(pdev) is declared with the DriverPdev (pdev.h).

// Loads a module by its plain file name from the device's driver directory; null (last error
// ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE or the loader's) when refused or missing.
HMODULE LoadDriverModule(const DriverPdev* pdev, LPCWSTR fileName);
// Whether a printer-data module name is a plain file name: not empty, no '\', '/', ':', no
// character below 0x20 nor any of <>"|?*, and not made of dots alone.
BOOL IsPlainModuleName(LPCWSTR fileName);

// The colour module's transform operations through the bound entry points. Each copes with a
// missing module or entry point (copy: null; free: the handle stays as it is).
HANDLE CallCopyColorTransform(DriverPdev* pdev, const BYTE* block);
HANDLE CallFreeColorTransform(DriverPdev* pdev, HANDLE transform);
