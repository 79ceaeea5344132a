// Windows has no <libgen.h>; mingw-w64 ships one for ported POSIX code. Product code is Windows code,
// so the Windows check refuses it here instead of letting its POSIX calls through.
#error "<libgen.h> is POSIX: product code uses the Windows API or the C runtime instead"
