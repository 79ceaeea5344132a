// The print spooler API (winspool.drv): printers, printer data, drivers, ports, monitors and jobs.
// Layouts are those of 64-bit Windows; the static_asserts below hold them there.
#pragma once
#include <windows.h>
#include <zrkv/api.h>

#include <stddef.h>

// An untyped pointer: the compiler will accept any object pointer here, so the caller has to make
// sure it really is a descriptor.
typedef PVOID PSECURITY_DESCRIPTOR;

// ---- Access rights of printer and server handles ----
#define SERVER_ACCESS_ADMINISTER 0x00000001
// Server, printer and job rights use different low bits, so a right of one kind never looks like a
// right of another. The standard rights start at bit 16, well above them.
#define SERVER_ACCESS_ENUMERATE 0x00000002
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define JOB_ACCESS_ADMINISTER 0x00000010
#define JOB_ACCESS_READ 0x00000020
#define PRINTER_ACCESS_MANAGE_LIMITED 0x00000040

// The standard rights 0xF0000 with the two server bits: 0xF0003.
#define SERVER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)
#define SERVER_READ (STANDARD_RIGHTS_READ | SERVER_ACCESS_ENUMERATE)
#define SERVER_WRITE (STANDARD_RIGHTS_WRITE | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)
#define SERVER_EXECUTE (STANDARD_RIGHTS_EXECUTE | SERVER_ACCESS_ENUMERATE)
// Comes to 0xF000C. PRINTER_ACCESS_MANAGE_LIMITED (0x40) is not part of it and has to be requested
// by name.
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
// The read, write and execute masks of a printer are the same value, 0x20008, because the three
// standard rights they use are each READ_CONTROL.
#define PRINTER_READ (STANDARD_RIGHTS_READ | PRINTER_ACCESS_USE)
#define PRINTER_WRITE (STANDARD_RIGHTS_WRITE | PRINTER_ACCESS_USE)
#define PRINTER_EXECUTE (STANDARD_RIGHTS_EXECUTE | PRINTER_ACCESS_USE)
// Comes to 0xF0030, which holds no printer bits: a handle opened with it alone does not ask for
// PRINTER_ACCESS_USE.
#define JOB_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | JOB_ACCESS_ADMINISTER | JOB_ACCESS_READ)

// ---- Printer status, attributes and control ----
#define PRINTER_STATUS_PAUSED 0x00000001
// Status bits combine, so test them with & and not with ==: a jammed printer that is also offline
// reads 0x08 | 0x80 = 0x88. Zero means that no condition is reported.
#define PRINTER_STATUS_ERROR 0x00000002
#define PRINTER_STATUS_PENDING_DELETION 0x00000004
#define PRINTER_STATUS_PAPER_JAM 0x00000008
#define PRINTER_STATUS_PAPER_OUT 0x00000010
#define PRINTER_STATUS_MANUAL_FEED 0x00000020
#define PRINTER_STATUS_PAPER_PROBLEM 0x00000040
#define PRINTER_STATUS_OFFLINE 0x00000080
#define PRINTER_STATUS_IO_ACTIVE 0x00000100
#define PRINTER_STATUS_BUSY 0x00000200
#define PRINTER_STATUS_PRINTING 0x00000400
#define PRINTER_STATUS_OUTPUT_BIN_FULL 0x00000800
#define PRINTER_STATUS_NOT_AVAILABLE 0x00001000
#define PRINTER_STATUS_WAITING 0x00002000
#define PRINTER_STATUS_PROCESSING 0x00004000
#define PRINTER_STATUS_INITIALIZING 0x00008000
#define PRINTER_STATUS_WARMING_UP 0x00010000
#define PRINTER_STATUS_TONER_LOW 0x00020000
#define PRINTER_STATUS_NO_TONER 0x00040000
#define PRINTER_STATUS_PAGE_PUNT 0x00080000
#define PRINTER_STATUS_USER_INTERVENTION 0x00100000
#define PRINTER_STATUS_OUT_OF_MEMORY 0x00200000
#define PRINTER_STATUS_DOOR_OPEN 0x00400000
#define PRINTER_STATUS_SERVER_UNKNOWN 0x00800000
#define PRINTER_STATUS_POWER_SAVE 0x01000000
#define PRINTER_STATUS_SERVER_OFFLINE 0x02000000
#define PRINTER_STATUS_DRIVER_UPDATE_NEEDED 0x04000000

// Attributes are flags as well and are carried together in one DWORD of PRINTER_INFO_2, 4 and 5.
// To change one, read the current set, alter the bit and write the whole back, or the others are
// lost.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040
#define PRINTER_ATTRIBUTE_ENABLE_DEVQ 0x00000080
#define PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS 0x00000100
#define PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST 0x00000200
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400
#define PRINTER_ATTRIBUTE_ENABLE_BIDI 0x00000800
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000
#define PRINTER_ATTRIBUTE_PUBLISHED 0x00002000

// Control codes are plain numbers, not flags. Combining them yields another command: 1 | 2 is 3,
// which is a purge.
#define PRINTER_CONTROL_PAUSE 1
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3
// The Windows contract for this command passes the status value itself in the pPrinter argument of
// SetPrinterW, with level 0, rather than a pointer to a record.
#define PRINTER_CONTROL_SET_STATUS 4

#define PRINTER_ENUM_DEFAULT 0x00000001
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004
// The same value as PRINTER_ENUM_CONNECTIONS, so code that receives the flag cannot tell which
// name the caller used.
#define PRINTER_ENUM_FAVORITE 0x00000004
#define PRINTER_ENUM_NAME 0x00000008
#define PRINTER_ENUM_REMOTE 0x00000010
#define PRINTER_ENUM_SHARED 0x00000020
#define PRINTER_ENUM_NETWORK 0x00000040
#define PRINTER_ENUM_EXPAND 0x00004000
#define PRINTER_ENUM_CONTAINER 0x00008000
// Covers the eight icon bits, 16 to 23, from PRINTER_ENUM_ICON1 up to PRINTER_ENUM_ICON8.
#define PRINTER_ENUM_ICONMASK 0x00FF0000
#define PRINTER_ENUM_ICON1 0x00010000
#define PRINTER_ENUM_ICON8 0x00800000

// Lies outside the valid range of 1 to 99, so it can stand for a priority that was not given.
#define NO_PRIORITY 0
#define MAX_PRIORITY 99
#define MIN_PRIORITY 1
#define DEF_PRIORITY 1

// ---- Jobs ----
#define JOB_CONTROL_PAUSE 1
// Sequential commands for SetJobW's Command argument; one call carries one of them. They are not
// the JOB_STATUS bits below, whose numbers overlap: 4 is restart here and deleting there.
#define JOB_CONTROL_RESUME 2
#define JOB_CONTROL_CANCEL 3
#define JOB_CONTROL_RESTART 4
#define JOB_CONTROL_DELETE 5
#define JOB_CONTROL_SENT_TO_PRINTER 6
#define JOB_CONTROL_LAST_PAGE_EJECTED 7
#define JOB_CONTROL_RETAIN 8
#define JOB_CONTROL_RELEASE 9

// These combine like the printer's status bits: a job that is printing while still being spooled
// reads 0x10 | 0x08 = 0x18.
#define JOB_STATUS_PAUSED 0x00000001
#define JOB_STATUS_ERROR 0x00000002
#define JOB_STATUS_DELETING 0x00000004
#define JOB_STATUS_SPOOLING 0x00000008
#define JOB_STATUS_PRINTING 0x00000010
#define JOB_STATUS_OFFLINE 0x00000020
#define JOB_STATUS_PAPEROUT 0x00000040
#define JOB_STATUS_PRINTED 0x00000080
#define JOB_STATUS_DELETED 0x00000100
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200
#define JOB_STATUS_USER_INTERVENTION 0x00000400
#define JOB_STATUS_RESTART 0x00000800
#define JOB_STATUS_COMPLETE 0x00001000
#define JOB_STATUS_RETAINED 0x00002000

// Used in a job record's Position for SetJobW when the job should keep its place in the queue
// while other fields change.
#define JOB_POSITION_UNSPECIFIED 0

// ---- Change notifications ----
#define PRINTER_CHANGE_ADD_PRINTER 0x00000001
#define PRINTER_CHANGE_SET_PRINTER 0x00000002
#define PRINTER_CHANGE_DELETE_PRINTER 0x00000004
#define PRINTER_CHANGE_FAILED_CONNECTION_PRINTER 0x00000008
// The group masks take in more bits than the names above them: this one covers the whole low byte,
// although four bits are named. Use a group mask to watch a kind of object and a single bit to
// learn what happened.
#define PRINTER_CHANGE_PRINTER 0x000000FF
#define PRINTER_CHANGE_ADD_JOB 0x00000100
#define PRINTER_CHANGE_SET_JOB 0x00000200
#define PRINTER_CHANGE_DELETE_JOB 0x00000400
#define PRINTER_CHANGE_WRITE_JOB 0x00000800
#define PRINTER_CHANGE_JOB 0x0000FF00
#define PRINTER_CHANGE_ADD_FORM 0x00010000
#define PRINTER_CHANGE_SET_FORM 0x00020000
#define PRINTER_CHANGE_DELETE_FORM 0x00040000
#define PRINTER_CHANGE_FORM 0x00070000
#define PRINTER_CHANGE_ADD_PORT 0x00100000
#define PRINTER_CHANGE_CONFIGURE_PORT 0x00200000
#define PRINTER_CHANGE_DELETE_PORT 0x00400000
#define PRINTER_CHANGE_PORT 0x00700000
#define PRINTER_CHANGE_ADD_PRINT_PROCESSOR 0x01000000
#define PRINTER_CHANGE_DELETE_PRINT_PROCESSOR 0x04000000
// Includes the bit 0x02000000, for which there is no separate name here; the add and delete bits
// alone make 0x05000000.
#define PRINTER_CHANGE_PRINT_PROCESSOR 0x07000000
#define PRINTER_CHANGE_ADD_PRINTER_DRIVER 0x10000000
#define PRINTER_CHANGE_SET_PRINTER_DRIVER 0x20000000
#define PRINTER_CHANGE_DELETE_PRINTER_DRIVER 0x40000000
#define PRINTER_CHANGE_PRINTER_DRIVER 0x70000000
// The top bit stands apart from the groups and is not contained in PRINTER_CHANGE_ALL, so it is a
// result to be checked and not a change to be filtered for.
#define PRINTER_CHANGE_TIMEOUT 0x80000000
// The union of the group masks: 0xFF | 0xFF00 | 0x70000 | 0x700000 | 0x7000000 | 0x70000000. A new
// group has to be added here too, or callers that watch for everything will miss it.
#define PRINTER_CHANGE_ALL 0x7777FFFF
// Set in the Flags of PRINTER_NOTIFY_INFO. It tells the caller that details were dropped, so
// whatever it has cached should be read afresh.
#define PRINTER_NOTIFY_INFO_DISCARDED 0x01

// ---- Ports and drivers ----
#define PORT_TYPE_WRITE 0x0001
// Bits for fPortType in PORT_INFO_2; a port that can be both written and read has 0x0001 | 0x0002
// = 0x0003.
#define PORT_TYPE_READ 0x0002
#define PORT_TYPE_REDIRECTED 0x0004
#define PORT_TYPE_NET_ATTACHED 0x0008

// Values for dwFileCopyFlags of AddPrinterDriverExW. The first four are alternative copy policies,
// while APD_COPY_FROM_DIRECTORY is a modifier that goes with one of them.
#define APD_STRICT_UPGRADE 0x00000001
#define APD_STRICT_DOWNGRADE 0x00000002
#define APD_COPY_ALL_FILES 0x00000004
#define APD_COPY_NEW_FILES 0x00000008
#define APD_COPY_FROM_DIRECTORY 0x00000010

// Values for dwAction in PRINTER_INFO_7. DSPRINT_PENDING occupies the top bit so that it can
// accompany one of the actions.
#define DSPRINT_PUBLISH 0x00000001
#define DSPRINT_UPDATE 0x00000002
#define DSPRINT_UNPUBLISH 0x00000004
#define DSPRINT_REPUBLISH 0x00000008
#define DSPRINT_PENDING 0x80000000

// ---- Records ----
typedef struct _PRINTER_INFO_1W {
  // Four bytes of padding follow, so the three pointers start at offset 8 and the record takes 32
  // bytes. Code that computes offsets by adding member sizes would be off by four.
  DWORD Flags;
  LPWSTR pDescription;
  LPWSTR pName;
  LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

// The pointers are grouped first, 13 of them in 104 bytes, and the eight DWORDs after them need no
// padding: 104 + 32 = 136. In a query the strings, devmode and descriptor sit in the caller's
// buffer, so copy them before freeing it.
typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  // The devmode has a variable length, since driver data can follow its public part. Copy it by
  // the sizes it states, not by sizeof.
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  // Minutes after midnight in UTC, not local time: 90 means 01:30 UTC. UntilTime uses the same
  // measure.
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

// The printer name comes first and the server name second, the reverse of level 2, so code cannot
// be shared between the two levels by a cast.
typedef struct _PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

typedef struct _PRINTER_INFO_5W {
  LPWSTR pPrinterName;
  LPWSTR pPortName;
  DWORD Attributes;
  // This timeout and the next are in milliseconds. With Attributes they make three DWORDs after
  // two pointers, 28 bytes in all, which alignment rounds up to 32.
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5W, *PPRINTER_INFO_5W, *LPPRINTER_INFO_5W;

typedef struct _PRINTER_INFO_6 {
  // The status alone, with no strings, which is why this level has neither a W nor an A form.
  DWORD dwStatus;
} PRINTER_INFO_6, *PPRINTER_INFO_6, *LPPRINTER_INFO_6;

typedef struct _PRINTER_INFO_7W {
  LPWSTR pszObjectGUID;
  DWORD dwAction;
} PRINTER_INFO_7W, *PPRINTER_INFO_7W, *LPPRINTER_INFO_7W;

// Levels 8 and 9 have the same layout, so nothing in the record tells them apart; the Level
// argument does. Level 8 is the printer's default settings for everyone, level 9 those of the
// current user.
typedef struct _PRINTER_INFO_8W {
  LPDEVMODEW pDevMode;
} PRINTER_INFO_8W, *PPRINTER_INFO_8W, *LPPRINTER_INFO_8W;

typedef struct _PRINTER_INFO_9W {
  LPDEVMODEW pDevMode;
} PRINTER_INFO_9W, *PPRINTER_INFO_9W, *LPPRINTER_INFO_9W;

// Optional input for opening a printer. DesiredAccess decides what the handle may do later, so a
// caller that wants to change the printer has to ask for it here; it cannot be added to an open
// handle.
typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

// One value in the array that EnumPrinterDataExW fills. pValueName and pData point into the same
// buffer as the array, so the entries are valid only as long as that buffer.
typedef struct _PRINTER_ENUM_VALUESW {
  LPWSTR pValueName;
  // A byte count, like cbData: the name "Tray" with its terminator is 5 characters and therefore
  // 10 bytes.
  DWORD cbValueName;
  DWORD dwType;
  LPBYTE pData;
  DWORD cbData;
} PRINTER_ENUM_VALUESW, *PPRINTER_ENUM_VALUESW, *LPPRINTER_ENUM_VALUESW;

typedef struct _PRINTPROCESSOR_INFO_1W {
  LPWSTR pName;
} PRINTPROCESSOR_INFO_1W, *PPRINTPROCESSOR_INFO_1W, *LPPRINTPROCESSOR_INFO_1W;

typedef struct _DATATYPES_INFO_1W {
  LPWSTR pName;
} DATATYPES_INFO_1W, *PDATATYPES_INFO_1W, *LPDATATYPES_INFO_1W;

typedef struct _DRIVER_INFO_1W {
  LPWSTR pName;
} DRIVER_INFO_1W, *PDRIVER_INFO_1W, *LPDRIVER_INFO_1W;

// Later driver levels repeat these six members in the same order, so code that needs just the name
// and the three file paths can read any of them through this type.
typedef struct _DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

typedef struct _DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  // A list and not a single string, although the name does not show it: the strings follow each
  // other and an empty one ends the list. Copying up to the first null would keep just the first
  // file.
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;

// Levels 4, 6 and 8 each begin with the level below; level 5 begins with level 2's fields.
typedef struct _DRIVER_INFO_4W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
  // The zz in a member's name marks the same kind of list, closed by an extra null. This pointer
  // takes the record from 80 to 88 bytes.
  LPWSTR pszzPreviousNames;
} DRIVER_INFO_4W, *PDRIVER_INFO_4W, *LPDRIVER_INFO_4W;

typedef struct _DRIVER_INFO_5W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  // This member lies at offset 48, where level 3 keeps pHelpFile, so a level 5 record must not be
  // read as level 3 or higher.
  DWORD dwDriverAttributes;
  DWORD dwConfigVersion;
  DWORD dwDriverVersion;
} DRIVER_INFO_5W, *PDRIVER_INFO_5W, *LPDRIVER_INFO_5W;

typedef struct _DRIVER_INFO_6W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
  LPWSTR pszzPreviousNames;
  // FILETIME consists of two DWORDs, so it fits at offset 88 without padding and leaves the 64-bit
  // version aligned at 96.
  FILETIME ftDriverDate;
  DWORDLONG dwlDriverVersion;
  LPWSTR pszMfgName;
  LPWSTR pszOEMUrl;
  LPWSTR pszHardwareID;
  LPWSTR pszProvider;
} DRIVER_INFO_6W, *PDRIVER_INFO_6W, *LPDRIVER_INFO_6W;

// Starts with the whole of level 6, 136 bytes, and appends the rest. Keep the shared members
// identical, since code may fill the common part through the smaller type.
typedef struct _DRIVER_INFO_8W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
  LPWSTR pszzPreviousNames;
  FILETIME ftDriverDate;
  DWORDLONG dwlDriverVersion;
  LPWSTR pszMfgName;
  LPWSTR pszOEMUrl;
  LPWSTR pszHardwareID;
  LPWSTR pszProvider;
  LPWSTR pszPrintProcessor;
  LPWSTR pszVendorSetup;
  LPWSTR pszzColorProfiles;
  LPWSTR pszInfPath;
  // A DWORD between pointers: it sits at offset 168, and padding moves the next member to 176.
  DWORD dwPrinterDriverAttributes;
  LPWSTR pszzCoreDriverDependencies;
  FILETIME ftMinInboxDriverVerDate;
  DWORDLONG dwlMinInboxDriverVerVersion;
} DRIVER_INFO_8W, *PDRIVER_INFO_8W, *LPDRIVER_INFO_8W;

// DRIVER_INFO_5's dwDriverAttributes.
#define DRIVER_KERNELMODE 0x00000001
#define DRIVER_USERMODE 0x00000002

// In Windows usage a null pOutputFile sends the job to the printer's port, and a null pDatatype
// takes the default from the printer handle. pDocName is the name the queue shows.
typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;

// Level 2 adds the mode (DI_CHANNEL: the application writes the printer's own bytes) and a job
// ID that is 0 for a new job.
typedef struct _DOC_INFO_2W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
  // Takes DI_CHANNEL or DI_READ_SPOOL_JOB. The three pointers before it match DOC_INFO_1, so level
  // 1 code can read the start of this record.
  DWORD dwMode;
  DWORD JobId;
} DOC_INFO_2W, *PDOC_INFO_2W, *LPDOC_INFO_2W;

#define DI_CHANNEL 1
#define DI_READ_SPOOL_JOB 3

// The short job record, for listing a queue. JobId is padded to 8 and six pointers follow, which
// puts Status at 56.
typedef struct _JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  // A status text that, when present, is to be shown in place of the Status bits; with a null
  // pointer the bits are what counts.
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  // SYSTEMTIME is made of 16-bit words, so it can start at offset 76 directly after the DWORDs. It
  // ends at 92 and the record is padded to 96.
  SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;

// The full job record. Its first four string pointers and pDocument match level 1, but pNotifyName
// comes next where level 1 has pDatatype, so the two levels cannot be cast to each other.
typedef struct _JOB_INFO_2W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  LPDEVMODEW pDevMode;
  LPWSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  // 32 bits of byte count, so a job of 4 GiB or more does not fit; level 4 carries the upper half.
  DWORD Size;
  SYSTEMTIME Submitted;
  // Milliseconds spent on the job since it began printing, a duration and not a time of day like
  // Submitted.
  DWORD Time;
  DWORD PagesPrinted;
} JOB_INFO_2W, *PJOB_INFO_2W, *LPJOB_INFO_2W;

// A job's place in the queue: the job that follows it, 0 for the last.
typedef struct _JOB_INFO_3 {
  // Three DWORDs without a pointer, so an array of these has a stride of 12 bytes and alignment 4.
  // With no strings there is no need for separate W and A forms.
  DWORD JobId;
  DWORD NextJobId;
  DWORD Reserved;
} JOB_INFO_3, *PJOB_INFO_3, *LPJOB_INFO_3;

// Level 2 with the size's high 32 bits: Size holds the low ones.
typedef struct _JOB_INFO_4W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  LPDEVMODEW pDevMode;
  LPWSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
  // Takes the four bytes that are padding at the end of level 2, so both levels are 160 bytes
  // long. The full size is SizeHigh * 2^32 + Size: 1 and 0 mean 4294967296 bytes. Widen SizeHigh
  // to 64 bits before shifting.
  LONG SizeHigh;
} JOB_INFO_4W, *PJOB_INFO_4W, *LPJOB_INFO_4W;

typedef struct _PORT_INFO_1W {
  LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;

// Starts with the port's name like level 1, but is longer, so an array must be stepped through
// with the record type of the level that was asked for.
typedef struct _PORT_INFO_2W {
  LPWSTR pPortName;
  LPWSTR pMonitorName;
  LPWSTR pDescription;
  // A combination of the PORT_TYPE bits, to be tested one at a time.
  DWORD fPortType;
  DWORD Reserved;
} PORT_INFO_2W, *PPORT_INFO_2W, *LPPORT_INFO_2W;

typedef struct _MONITOR_INFO_1W {
  LPWSTR pName;
} MONITOR_INFO_1W, *PMONITOR_INFO_1W, *LPMONITOR_INFO_1W;

// Names the monitor, the environment it is built for and its module; the module then supplies one
// of the entry point tables of the monitor interface.
typedef struct _MONITOR_INFO_2W {
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDLLName;
} MONITOR_INFO_2W, *PMONITOR_INFO_2W, *LPMONITOR_INFO_2W;

// The 8-bit forms: the same layouts with ANSI strings (and an ANSI devmode).
struct _devicemodeA;
// Declared but not defined here, so these records can carry the pointer while its contents stay
// out of reach until the full type is included.
typedef struct _devicemodeA* LPDEVMODEA;

typedef struct _PRINTER_INFO_1A {
  DWORD Flags;
  LPSTR pDescription;
  LPSTR pName;
  LPSTR pComment;
} PRINTER_INFO_1A, *PPRINTER_INFO_1A, *LPPRINTER_INFO_1A;

// Offsets equal those of PRINTER_INFO_2W, since both character pointers are 8 bytes wide. Just the
// text behind them differs, so a cast between the forms compiles and then reads the strings
// wrongly.
typedef struct _PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  // Points to the 8-bit devmode, whose layout is different from the wide one because its names are
  // held inside the record. It has to be converted and not merely passed on.
  LPDEVMODEA pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2A, *PPRINTER_INFO_2A, *LPPRINTER_INFO_2A;

typedef struct _PRINTER_INFO_4A {
  LPSTR pPrinterName;
  LPSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4A, *PPRINTER_INFO_4A, *LPPRINTER_INFO_4A;

// The size checks below leave this record out, along with the 8-bit forms of printer levels 1 and
// 4, the defaults and driver level 2. A change to one of these has to be compared with its W form
// by hand.
typedef struct _PRINTER_INFO_5A {
  LPSTR pPrinterName;
  LPSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5A, *PPRINTER_INFO_5A, *LPPRINTER_INFO_5A;

typedef struct _PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  LPDEVMODEA pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSA, *PPRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;

typedef struct _DRIVER_INFO_2A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
} DRIVER_INFO_2A, *PDRIVER_INFO_2A, *LPDRIVER_INFO_2A;

typedef struct _DRIVER_INFO_3A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
  LPSTR pHelpFile;
  LPSTR pDependentFiles;
  LPSTR pMonitorName;
  LPSTR pDefaultDataType;
} DRIVER_INFO_3A, *PDRIVER_INFO_3A, *LPDRIVER_INFO_3A;

typedef struct _JOB_INFO_1A {
  DWORD JobId;
  LPSTR pPrinterName;
  LPSTR pMachineName;
  LPSTR pUserName;
  LPSTR pDocument;
  LPSTR pDatatype;
  LPSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
} JOB_INFO_1A, *PJOB_INFO_1A, *LPJOB_INFO_1A;

// Changing a member here means changing JOB_INFO_2W in the same way; the assertion compares the
// total sizes and would not notice two members that traded places.
typedef struct _JOB_INFO_2A {
  DWORD JobId;
  LPSTR pPrinterName;
  LPSTR pMachineName;
  LPSTR pUserName;
  LPSTR pDocument;
  LPSTR pNotifyName;
  LPSTR pDatatype;
  LPSTR pPrintProcessor;
  LPSTR pParameters;
  LPSTR pDriverName;
  LPDEVMODEA pDevMode;
  LPSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
} JOB_INFO_2A, *PJOB_INFO_2A, *LPJOB_INFO_2A;

// The options and the answer of a change notification that asks for fields; fields are not
// reported here, so only the discarded flag is ever set.
typedef struct _PRINTER_NOTIFY_OPTIONS_TYPE {
  WORD Type;
  WORD Reserved0;
  DWORD Reserved1;
  DWORD Reserved2;
  // The number of WORDs that pFields points to, not a size in bytes.
  DWORD Count;
  PWORD pFields;
} PRINTER_NOTIFY_OPTIONS_TYPE, *PPRINTER_NOTIFY_OPTIONS_TYPE;

typedef struct _PRINTER_NOTIFY_OPTIONS {
  DWORD Version;
  DWORD Flags;
  DWORD Count;
  // An array of Count entries, one for each kind of object that is asked about.
  PPRINTER_NOTIFY_OPTIONS_TYPE pTypes;
} PRINTER_NOTIFY_OPTIONS, *PPRINTER_NOTIFY_OPTIONS;

typedef struct _PRINTER_NOTIFY_INFO_DATA {
  WORD Type;
  WORD Field;
  DWORD Reserved;
  DWORD Id;
  // The two views share storage: adwData for a field whose value is a number, Data for one that
  // lies in a separate block of cbBuf bytes. The field determines which is valid. The pointer
  // aligns the union to 8, which places it at offset 16.
  union {
    DWORD adwData[2];
    struct {
      DWORD cbBuf;
      LPVOID pBuf;
    } Data;
  } NotifyData;
} PRINTER_NOTIFY_INFO_DATA, *PPRINTER_NOTIFY_INFO_DATA;

typedef struct _PRINTER_NOTIFY_INFO {
  DWORD Version;
  DWORD Flags;
  DWORD Count;
  // Declared with one element, but stands for Count of them. A block for n entries takes 16 + 32 *
  // n bytes, so three need 112, and sizeof is right just for one.
  PRINTER_NOTIFY_INFO_DATA aData[1];
} PRINTER_NOTIFY_INFO, *PPRINTER_NOTIFY_INFO;

// Guards the equal layout of the wide and 8-bit forms, for the four records that it names.
static_assert(sizeof(PRINTER_INFO_2A) == sizeof(PRINTER_INFO_2W) && sizeof(JOB_INFO_2A) == sizeof(JOB_INFO_2W) &&
              sizeof(JOB_INFO_1A) == sizeof(JOB_INFO_1W) && sizeof(DRIVER_INFO_3A) == sizeof(DRIVER_INFO_3W));
static_assert(sizeof(PRINTER_NOTIFY_OPTIONS_TYPE) == 24 && sizeof(PRINTER_NOTIFY_OPTIONS) == 24);
static_assert(sizeof(PRINTER_NOTIFY_INFO_DATA) == 32 && sizeof(PRINTER_NOTIFY_INFO) == 48);

static_assert(sizeof(PRINTER_INFO_1W) == 32, "PRINTER_INFO_1W layout");
// The numbers assume 8-byte pointers, so a 32-bit build stops here instead of producing records of
// another shape.
static_assert(sizeof(PRINTER_INFO_2W) == 136, "PRINTER_INFO_2W layout");
static_assert(offsetof(PRINTER_INFO_2W, pDevMode) == 56);
// Checks that no member slipped in among the 13 pointers: 13 * 8 = 104.
static_assert(offsetof(PRINTER_INFO_2W, Attributes) == 104);
static_assert(offsetof(PRINTER_INFO_2W, AveragePPM) == 132);
static_assert(sizeof(PRINTER_INFO_4W) == 24, "PRINTER_INFO_4W layout");
static_assert(sizeof(PRINTER_INFO_5W) == 32, "PRINTER_INFO_5W layout");
static_assert(offsetof(PRINTER_INFO_5W, TransmissionRetryTimeout) == 24);
static_assert(sizeof(PRINTER_INFO_7W) == 16, "PRINTER_INFO_7W layout");
static_assert(sizeof(PRINTER_INFO_8W) == 8 && sizeof(PRINTER_INFO_9W) == 8);
static_assert(sizeof(PRINTER_DEFAULTSW) == 24, "PRINTER_DEFAULTSW layout");
static_assert(sizeof(PRINTER_ENUM_VALUESW) == 32, "PRINTER_ENUM_VALUESW layout");
static_assert(offsetof(PRINTER_ENUM_VALUESW, pData) == 16);
static_assert(sizeof(DRIVER_INFO_2W) == 48, "DRIVER_INFO_2W layout");
static_assert(sizeof(DRIVER_INFO_3W) == 80, "DRIVER_INFO_3W layout");
static_assert(sizeof(DRIVER_INFO_4W) == 88, "DRIVER_INFO_4W layout");
static_assert(sizeof(DRIVER_INFO_5W) == 64, "DRIVER_INFO_5W layout");
static_assert(offsetof(DRIVER_INFO_5W, dwDriverAttributes) == 48);
static_assert(sizeof(DRIVER_INFO_6W) == 136, "DRIVER_INFO_6W layout");
static_assert(offsetof(DRIVER_INFO_6W, ftDriverDate) == 88 && offsetof(DRIVER_INFO_6W, pszMfgName) == 104);
static_assert(sizeof(DRIVER_INFO_8W) == 200, "DRIVER_INFO_8W layout");
static_assert(offsetof(DRIVER_INFO_8W, pszPrintProcessor) == 136);
static_assert(offsetof(DRIVER_INFO_8W, dwPrinterDriverAttributes) == 168);
static_assert(offsetof(DRIVER_INFO_8W, pszzCoreDriverDependencies) == 176);
static_assert(offsetof(DRIVER_INFO_8W, dwlMinInboxDriverVerVersion) == 192);
static_assert(sizeof(DOC_INFO_1W) == 24, "DOC_INFO_1W layout");
static_assert(sizeof(JOB_INFO_1W) == 96, "JOB_INFO_1W layout");
static_assert(offsetof(JOB_INFO_1W, Status) == 56);
// After Status at 56 come Priority, Position, TotalPages and PagesPrinted, which gives 56 + 5 * 4
// = 76.
static_assert(offsetof(JOB_INFO_1W, Submitted) == 76);
static_assert(sizeof(JOB_INFO_2W) == 160, "JOB_INFO_2W layout");
static_assert(offsetof(JOB_INFO_2W, Status) == 104);
static_assert(offsetof(JOB_INFO_2W, Submitted) == 132);
static_assert(offsetof(JOB_INFO_2W, PagesPrinted) == 152);
static_assert(sizeof(JOB_INFO_3) == 12, "JOB_INFO_3 layout");
static_assert(sizeof(JOB_INFO_4W) == 160, "JOB_INFO_4W layout");
// Together with the total of 160 these offsets prove that SizeHigh fills the former padding and
// has moved no member.
static_assert(offsetof(JOB_INFO_4W, PagesPrinted) == 152 && offsetof(JOB_INFO_4W, SizeHigh) == 156);
static_assert(sizeof(PORT_INFO_2W) == 32, "PORT_INFO_2W layout");
static_assert(sizeof(MONITOR_INFO_2W) == 24, "MONITOR_INFO_2W layout");

// Names without a suffix mean the wide form, regardless of whether UNICODE is defined by the
// build; 8-bit callers must write the A name. PRINTER_INFO_6 and JOB_INFO_3 have no suffix to
// begin with.
typedef PRINTER_INFO_1W PRINTER_INFO_1, *PPRINTER_INFO_1, *LPPRINTER_INFO_1;
typedef PRINTER_INFO_2W PRINTER_INFO_2, *PPRINTER_INFO_2, *LPPRINTER_INFO_2;
typedef PRINTER_INFO_4W PRINTER_INFO_4, *PPRINTER_INFO_4, *LPPRINTER_INFO_4;
typedef PRINTER_INFO_5W PRINTER_INFO_5, *PPRINTER_INFO_5, *LPPRINTER_INFO_5;
typedef PRINTER_INFO_7W PRINTER_INFO_7, *PPRINTER_INFO_7, *LPPRINTER_INFO_7;
typedef PRINTER_INFO_8W PRINTER_INFO_8, *PPRINTER_INFO_8, *LPPRINTER_INFO_8;
typedef PRINTER_INFO_9W PRINTER_INFO_9, *PPRINTER_INFO_9, *LPPRINTER_INFO_9;
typedef PRINTER_DEFAULTSW PRINTER_DEFAULTS, *PPRINTER_DEFAULTS, *LPPRINTER_DEFAULTS;
typedef PRINTER_ENUM_VALUESW PRINTER_ENUM_VALUES, *PPRINTER_ENUM_VALUES, *LPPRINTER_ENUM_VALUES;
typedef DRIVER_INFO_1W DRIVER_INFO_1, *PDRIVER_INFO_1, *LPDRIVER_INFO_1;
typedef PRINTPROCESSOR_INFO_1W PRINTPROCESSOR_INFO_1, *PPRINTPROCESSOR_INFO_1, *LPPRINTPROCESSOR_INFO_1;
typedef DRIVER_INFO_2W DRIVER_INFO_2, *PDRIVER_INFO_2, *LPDRIVER_INFO_2;
typedef DRIVER_INFO_3W DRIVER_INFO_3, *PDRIVER_INFO_3, *LPDRIVER_INFO_3;
typedef DRIVER_INFO_4W DRIVER_INFO_4, *PDRIVER_INFO_4, *LPDRIVER_INFO_4;
typedef DRIVER_INFO_5W DRIVER_INFO_5, *PDRIVER_INFO_5, *LPDRIVER_INFO_5;
typedef DRIVER_INFO_6W DRIVER_INFO_6, *PDRIVER_INFO_6, *LPDRIVER_INFO_6;
typedef DRIVER_INFO_8W DRIVER_INFO_8, *PDRIVER_INFO_8, *LPDRIVER_INFO_8;
typedef DOC_INFO_1W DOC_INFO_1, *PDOC_INFO_1, *LPDOC_INFO_1;
typedef JOB_INFO_1W JOB_INFO_1, *PJOB_INFO_1, *LPJOB_INFO_1;
typedef JOB_INFO_2W JOB_INFO_2, *PJOB_INFO_2, *LPJOB_INFO_2;
typedef JOB_INFO_4W JOB_INFO_4, *PJOB_INFO_4, *LPJOB_INFO_4;
typedef PORT_INFO_1W PORT_INFO_1, *PPORT_INFO_1, *LPPORT_INFO_1;
typedef PORT_INFO_2W PORT_INFO_2, *PPORT_INFO_2, *LPPORT_INFO_2;
typedef MONITOR_INFO_1W MONITOR_INFO_1, *PMONITOR_INFO_1, *LPMONITOR_INFO_1;
typedef MONITOR_INFO_2W MONITOR_INFO_2, *PMONITOR_INFO_2, *LPMONITOR_INFO_2;

ZRKV_BEGIN_API
// The interface module's document sheets: fMode 0 asks the devmode's size; DM_IN_PROMPT shows
// them through the common property-sheet UI. IDOK / IDCANCEL, or a negative value on failure.
// The printer's capability answers, from its interface module's DrvDeviceCapabilities.
int WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                               const DEVMODEW* pDevMode);
// Takes two calls: the first obtains the size, the second fills a buffer of that size. The result
// can exceed sizeof(DEVMODEW) because of the driver's own data, so a plain DEVMODEW variable may
// be too small.
LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode);
// The interface module's printer sheets; read-only (DPS_NOPERMISSION) without administer access.
BOOL WINAPI PrinterPropertiesW(HWND hWnd, HANDLE hPrinter);
// Printers.
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter);
// Deletes the printer but does not release the handle, which still has to go to ClosePrinter.
BOOL WINAPI DeletePrinter(HANDLE hPrinter);
// The handle comes back through phPrinter and the BOOL tells whether it is valid. Release it with
// ClosePrinter, not CloseHandle.
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
BOOL WINAPI ClosePrinter(HANDLE hPrinter);
// The buffer needs room for the record and for what it points to, so level 2 normally needs more
// than 136 bytes. Ask with cbBuf 0, allocate pcbNeeded bytes and call again; the printer may
// change in between, so be ready to repeat.
BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// Does one of two things: with a record level it stores the record, and with level 0 it carries
// out Command. Level says how pPrinter is read, so a mismatch makes the callee read the wrong
// layout.
BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// The records form an array at the front of the buffer and their strings lie behind it. Step
// through pcReturned entries of the level's type; pcbNeeded says nothing about their number.
BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned);
// The length counts characters with the terminator, not bytes as in the calls around it. It is
// both input and output: "Lab" needs 4, which is a buffer of 8 bytes.
BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);
BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter);

// Printer data: the results are Win32 error codes.
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                             DWORD nSize, LPDWORD pcbNeeded);
// Since the error is the return value, success is 0 and GetLastError has no part in it. A buffer
// that is too small is answered with ERROR_MORE_DATA and the size in pcbNeeded.
DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                               LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded);
// Without a key name the value belongs to the driver's standard key, PrinterDriverData; the Ex
// form names its key and can reach others.
DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                               LPBYTE pData, DWORD cbData);
// Walks the values by index: start at 0 and count up until ERROR_NO_MORE_ITEMS. Deleting or adding
// values during the walk shifts the indexes, so values can be skipped.
DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                              LPDWORD pcbData);
// Fetches the values of a key in one call as PRINTER_ENUM_VALUES records, which avoids the
// shifting indexes of the call above.
DWORD WINAPI EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues,
                                DWORD cbEnumValues, LPDWORD pcbEnumValues, LPDWORD pnEnumValues);
DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName);
DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName);

// Drivers.
BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo);
// The same as AddPrinterDriverW with a choice of how files are copied; the flags are the APD
// values.
BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags);
BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                              DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
// Fills the buffer with a path as a wide string, although its type is a byte pointer, and cbBuf
// counts bytes. Print processors have a matching call below.
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                       LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName);

// Print processors.
BOOL WINAPI AddPrintProcessorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pPathName, LPWSTR pPrintProcessorName);
BOOL WINAPI EnumPrintProcessorsW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pPrintProcessorInfo,
                                 DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL WINAPI GetPrintProcessorDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pPrintProcessorInfo,
                                        DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI DeletePrintProcessorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pPrintProcessorName);
// Answers with DATATYPES_INFO_1 records, the same kind of list that a print processor module gives
// through its own enumeration entry point.
BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR pName, LPWSTR pPrintProcessorName, DWORD Level, LPBYTE pDatatypes,
                                         DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);

// Ports and monitors.
BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned);
// lpBuffer holds a port record whose type is set by Level, and lpMonitorName picks the monitor
// that is to own the port.
BOOL WINAPI AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
BOOL WINAPI DeletePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned);
// Takes MONITOR_INFO_2 at level 2; level 1 has just a name and could not tell which module to
// load.
BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);

// Jobs.
DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
// Belongs between StartDocPrinterW and EndDocPrinter, and each started page is closed with
// EndPagePrinter. StartDocPrinterW returns the job's ID, with 0 for failure, so its result is not
// a BOOL.
BOOL WINAPI StartPagePrinter(HANDLE hPrinter);
BOOL WINAPI EndPagePrinter(HANDLE hPrinter);
// Check pcWritten as well as the result: when it is lower than cbBuf, the rest has to be sent with
// another call from that position.
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
// Reads a job's data through a handle opened on the job's name. Success with 0 bytes read means
// the end of the data, so a loop must test the count and not just the result.
BOOL WINAPI ReadPrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pNoBytesRead);
BOOL WINAPI EndDocPrinter(HANDLE hPrinter);
// Gives the document up instead of finishing it; use it in place of EndDocPrinter after a failed
// write, so that half a job is not printed.
BOOL WINAPI AbortPrinter(HANDLE hPrinter);
BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                    LPDWORD pcbNeeded);
// Can store a record, carry out a JOB_CONTROL command or do both. For a command alone pass level 0
// and a null pJob, which leaves the job's fields as they are.
BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
// FirstJob is a position in the queue counted from 0, not a job ID, and NoJobs limits how many are
// returned: 0 and 10 ask for the first ten.
BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob,
                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);

// Change notifications: a waitable handle that is signalled when a change of the filter happens.
HANDLE WINAPI FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions,
                                                 LPVOID pPrinterNotifyOptions);
// Call this after each time the wait ends: it reports through pdwChange what happened and rearms
// the handle. Without it the next wait would return at once for the same change.
BOOL WINAPI FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved,
                                              LPVOID* ppPrinterNotifyInfo);
// The counterpart of FindFirstPrinterChangeNotification; CloseHandle is not the way to release
// this handle.
BOOL WINAPI FindClosePrinterChangeNotification(HANDLE hChange);
// Releases the block that FindNextPrinterChangeNotification hands out through ppPrinterNotifyInfo.
// The caller owns that block, so a loop that skips this leaks one each time.
BOOL WINAPI FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo);

// The 8-bit forms.
BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
// Level selects the A record here, so pPrinter must be read as PRINTER_INFO_2A for level 2; the
// byte pointer hides a mix-up with the W type from the compiler.
BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI SetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
BOOL WINAPI GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                    LPDWORD pcbNeeded);
// The suffix is needed in the call, because the plain name SetJob is mapped to the W function
// below.
BOOL WINAPI SetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
BOOL WINAPI GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                              DWORD cbBuf, LPDWORD pcbNeeded);
ZRKV_END_API

#define AddPrinter AddPrinterW
#define OpenPrinter OpenPrinterW
#define GetPrinter GetPrinterW
#define SetPrinter SetPrinterW
#define EnumPrinters EnumPrintersW
#define GetDefaultPrinter GetDefaultPrinterW
#define SetDefaultPrinter SetDefaultPrinterW
#define GetPrinterData GetPrinterDataW
#define GetPrinterDataEx GetPrinterDataExW
#define SetPrinterData SetPrinterDataW
#define SetPrinterDataEx SetPrinterDataExW
#define EnumPrinterData EnumPrinterDataW
#define EnumPrinterDataEx EnumPrinterDataExW
#define DeletePrinterData DeletePrinterDataW
#define DeletePrinterDataEx DeletePrinterDataExW
#define AddPrinterDriver AddPrinterDriverW
#define AddPrinterDriverEx AddPrinterDriverExW
#define GetPrinterDriver GetPrinterDriverW
#define EnumPrinterDrivers EnumPrinterDriversW
#define GetPrinterDriverDirectory GetPrinterDriverDirectoryW
#define DeletePrinterDriver DeletePrinterDriverW
#define AddPrintProcessor AddPrintProcessorW
#define EnumPrintProcessors EnumPrintProcessorsW
#define GetPrintProcessorDirectory GetPrintProcessorDirectoryW
#define DeletePrintProcessor DeletePrintProcessorW
#define EnumPorts EnumPortsW
#define AddPortEx AddPortExW
#define DeletePort DeletePortW
#define EnumMonitors EnumMonitorsW
#define AddMonitor AddMonitorW
#define StartDocPrinter StartDocPrinterW
#define GetJob GetJobW
#define SetJob SetJobW
#define EnumJobs EnumJobsW
#define DocumentProperties DocumentPropertiesW
#define DeviceCapabilities DeviceCapabilitiesW
#define PrinterProperties PrinterPropertiesW
