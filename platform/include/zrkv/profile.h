// Initialization files, as tests and fuzzers tune them (not a Windows API).
#pragma once
#include <zrkv/api.h>

ZRKV_BEGIN_API
// Whether profile writes flush the new file and its directory to disk before and after the
// rename (the default). Without the flush a write is still atomic for every reader, only not
// durable across a power failure; fuzzers that rewrite a file thousands of times turn it off.
void ZrkvSetProfileWriteFlush(int flush);
ZRKV_END_API
