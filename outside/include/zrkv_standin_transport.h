// The recording transports that stand in for the dispatcher's outside transport libraries
// (parallel, multifunction, USB-to-parallel, SNMP and default). Each one exports its own entry
// point under its real name plus the StandIn_* functions below, through which a test scripts the
// answers and reads back every call the entry received.
#pragma once
#include <windows.h>

#include <cstdint>

// Bytes of a parameter block one call can record; a block is copied only as far as the test
// said the command's block reaches (StandIn_SetBlockBytes), never past it.
constexpr DWORD kStandInBlockMax = 256;
constexpr DWORD kStandInReplyMax = 64;

struct StandInCall {
  DWORD command;
  UINT_PTR handle;
  INT32 portNumber;      // the parallel entry's fourth argument; -1 for the other entries
  DWORD blockPresent;    // 1 when the block pointer was not empty
  DWORD blockBytes;      // bytes copied into block
  BYTE block[kStandInBlockMax];
};

// Where an answer's bytes go.
enum StandInTarget : DWORD {
  kStandInNoBytes = 0,
  kStandInIntoBlock = 1,    // into the block itself, at offset
  kStandInThroughPointer = 2,  // through the pointer stored in the block at offset
  kStandInThroughHandle = 3,   // through the handle argument, as an open fills the caller's slot
};

struct StandInAnswer {
  DWORD command;
  int32_t result;
  DWORD target;   // StandInTarget
  DWORD offset;
  DWORD length;   // at most kStandInReplyMax
  BYTE bytes[kStandInReplyMax];
};

typedef void(WINAPI* StandIn_Reset_Proc)();
typedef BOOL(WINAPI* StandIn_SetBlockBytes_Proc)(DWORD command, DWORD bytes);
typedef BOOL(WINAPI* StandIn_Answer_Proc)(const StandInAnswer* answer);
typedef void(WINAPI* StandIn_Forget_Proc)(DWORD command);
typedef DWORD(WINAPI* StandIn_CallCount_Proc)();
typedef BOOL(WINAPI* StandIn_GetCall_Proc)(DWORD index, StandInCall* call);

typedef int32_t(WINAPI* STANDIN_IO_IF_PROC)(DWORD command, UINT_PTR handle, void* block);
typedef int32_t(WINAPI* STANDIN_PARALLEL_IO_IF_PROC)(DWORD command, UINT_PTR handle, INT32 portNumber,
                                                     void* block);
