// The SNMP client ZRNCWNXS.DLL and the network-port module ZRNCWNXT.DLL as the language monitor
// calls them: the request record (which is also the response record), its bindings and the
// entry points. Layouts are fixed: the monitor and the client are built apart.
#pragma once
#include <windows.h>

#include <cstddef>

// One variable binding: the OID as dotted text, the ASN.1 value type, and the value bytes.
struct SnmpVarBind {
  char* oid;
  DWORD type;
  DWORD length;
  void* data;
};

struct SnmpRequest;
typedef void(WINAPI* SnmpCallback)(void* context, SnmpRequest* response);

// A request handed to ZorSnmpc_PostSnmpMessage; the response that reaches the callback has the
// same layout, with the agent's error-status in errorStatus.
struct SnmpRequest {
  char* address;
  WORD reserved1;
  DWORD pduType;
  DWORD reserved2;
  DWORD padding;
  ULONG_PTR reserved3;
  DWORD timeValue1;
  DWORD timeValue2;
  DWORD timeValue3;
  DWORD reserved4;
  DWORD errorStatus;
  DWORD reserved5;
  DWORD reserved6;
  DWORD bindingCount;
  SnmpVarBind* bindings;
  SnmpCallback callback;
  void* callbackContext;
};

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(SnmpVarBind) == 24 && offsetof(SnmpVarBind, data) == 16, "SnmpVarBind on x64");
static_assert(sizeof(SnmpRequest) == 88, "SnmpRequest on x64");
static_assert(offsetof(SnmpRequest, pduType) == 0x0C && offsetof(SnmpRequest, reserved3) == 0x18 &&
                  offsetof(SnmpRequest, timeValue1) == 0x20 && offsetof(SnmpRequest, errorStatus) == 0x30 &&
                  offsetof(SnmpRequest, bindingCount) == 0x3C && offsetof(SnmpRequest, bindings) == 0x40 &&
                  offsetof(SnmpRequest, callback) == 0x48 && offsetof(SnmpRequest, callbackContext) == 0x50,
              "SnmpRequest offsets on x64");
#endif

// PDU types the client sends.
constexpr DWORD SNMP_PDU_GET = 160, SNMP_PDU_GETNEXT = 161, SNMP_PDU_SET = 163;
// Value types: NULL in requests, OCTET STRING and INTEGER in responses.
constexpr DWORD SNMP_TYPE_INTEGER = 2, SNMP_TYPE_OCTETS = 4, SNMP_TYPE_NULL = 5;

// Client results below 0.
constexpr int SNMPC_BUSY = -1, SNMPC_INVALID_HANDLE = -2, SNMPC_NO_MEMORY = -3, SNMPC_OPEN_FAILED = -4,
              SNMPC_INVALID_PARAMETER = -5;

typedef int(WINAPI* ZorSnmpcOpenPortProc)(int version, int flags);
typedef int(WINAPI* ZorSnmpcPostSnmpMessageProc)(int handle, SnmpRequest* request);
typedef int(WINAPI* ZorSnmpcClosePortProc)(int handle);

typedef int(WINAPI* IsValidPortProc)(const char* printerName);
typedef int(WINAPI* GetIPAddressProc)(const char* printerName, char* buffer, int size);

// Where the client finds its agent: HKLM of the system root, so that a test's snmpd on its own
// port and community serves every process of that root. Without the key: UDP 161, "public".
#define ZRNCWNXS_SETTINGS_KEY "Software\\Zordata\\ZRNCWNXS"
#define ZRNCWNXS_PORT_VALUE "AgentPort"
#define ZRNCWNXS_COMMUNITY_VALUE "Community"
