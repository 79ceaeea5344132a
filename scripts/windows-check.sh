#!/usr/bin/env bash
# The Windows modules as built: each of the package's DLLs exists for its processor, exports
# exactly the names of its export list (its .def file) and nothing else, carries a resource
# directory when it has resources, and imports only from Windows system DLLs (and the package's
# own modules it links against), none of them a function that the systems its header names lack.
# Reads objdump's view of each file; runs nothing.
#
#   scripts/windows-check.sh <folder with the DLLs and modules-x64.txt / modules-x86.txt>
set -uo pipefail
dir=${1:?usage: windows-check.sh <windows module folder>}

# Every module of the package, with its processor.
expected="ZRKV_UM.DLL:x64 ZRKV_UI.DLL:x64 ZRKWCMSC.DLL:x64 ZRDMN035.DLL:x64 ZRDVA035.DLL:x64
ZRUSB035.DLL:x64 ZRCLB035.DLL:x64 ZRDMN034.DLL:x86 ZRUSB030.DLL:x86 ZRCLB030.DLL:x86"

# The system DLLs a module may import from (lower case). msvcrt.dll is the C runtime mingw-w64's
# libraries are built on; winspool's file is WINSPOOL.DRV.
system_dlls=" gdi32.dll winspool.drv user32.dll comctl32.dll compstui.dll uxtheme.dll mscms.dll
 setupapi.dll winusb.dll ws2_32.dll wtsapi32.dll advapi32.dll shell32.dll kernel32.dll imm32.dll
 version.dll userenv.dll msimg32.dll comdlg32.dll msvcrt.dll "
system_dlls=$(echo $system_dlls)

# Functions that Windows XP (x86), XP x64 and Server 2003 do not export: every module's header
# names a system of major version 5 or below, whose loader refuses a module that imports one of
# them. A module that uses one on later systems looks it up at run time (GetProcAddress).
later_functions="
GetTickCount64 GetSystemTimePreciseAsFileTime GetErrorMode GetThreadErrorMode SetThreadErrorMode
InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
ReleaseSRWLockShared TryAcquireSRWLockExclusive TryAcquireSRWLockShared
InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
WakeConditionVariable WakeAllConditionVariable WaitOnAddress WakeByAddressSingle WakeByAddressAll
InitOnceInitialize InitOnceExecuteOnce InitOnceBeginInitialize InitOnceComplete
InitializeCriticalSectionEx InitializeSynchronizationBarrier EnterSynchronizationBarrier
CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW CreateSemaphoreExA CreateSemaphoreExW
CreateWaitableTimerExW CreateFile2 CreateRemoteThreadEx InitializeProcThreadAttributeList
UpdateProcThreadAttribute DeleteProcThreadAttributeList FlsAlloc FlsFree FlsGetValue FlsSetValue
InterlockedCompareExchange64 GetCurrentProcessorNumber GetActiveProcessorCount
GetLogicalProcessorInformationEx CreateThreadpool CloseThreadpool CreateThreadpoolWork
SubmitThreadpoolWork CloseThreadpoolWork WaitForThreadpoolWorkCallbacks TrySubmitThreadpoolCallback
CreateThreadpoolTimer SetThreadpoolTimer CloseThreadpoolTimer CreateThreadpoolWait
CancelIoEx GetQueuedCompletionStatusEx GetOverlappedResultEx SetFileCompletionNotificationModes
GetFileInformationByHandleEx SetFileInformationByHandle GetFinalPathNameByHandleA
GetFinalPathNameByHandleW CreateSymbolicLinkA CreateSymbolicLinkW QueryFullProcessImageNameA
QueryFullProcessImageNameW GetProductInfo AddDllDirectory RemoveDllDirectory
SetDefaultDllDirectories RaiseFailFastException RegisterApplicationRestart
GetLocaleInfoEx GetUserDefaultLocaleName GetSystemDefaultLocaleName LCIDToLocaleName
LocaleNameToLCID CompareStringEx LCMapStringEx GetDateFormatEx GetTimeFormatEx GetNumberFormatEx
GetCurrencyFormatEx EnumSystemLocalesEx ResolveLocaleName IsValidLocaleName GetCalendarInfoEx
GetUserPreferredUILanguages GetThreadPreferredUILanguages SetThreadPreferredUILanguages
GetSystemPreferredUILanguages GetFileMUIPath
RegGetValueA RegGetValueW RegDeleteTreeA RegDeleteTreeW RegSetKeyValueA RegSetKeyValueW
RegDeleteKeyValueA RegDeleteKeyValueW RegCopyTreeA RegCopyTreeW RegLoadMUIStringA RegLoadMUIStringW
RegDeleteKeyExA RegDeleteKeyExW RegCreateKeyTransactedA RegCreateKeyTransactedW
RegOpenKeyTransactedA RegOpenKeyTransactedW EventRegister EventUnregister EventWrite EventEnabled
SetProcessDPIAware IsProcessDPIAware GetDpiForWindow GetDpiForSystem SetProcessDpiAwarenessContext
ChangeWindowMessageFilter ChangeWindowMessageFilterEx ShutdownBlockReasonCreate
ShutdownBlockReasonDestroy AddClipboardFormatListener RemoveClipboardFormatListener
RegisterPowerSettingNotification GetWindowDisplayAffinity SetWindowDisplayAffinity
SHGetKnownFolderPath SHSetKnownFolderPath SHCreateItemFromParsingName SHGetStockIconInfo
BeginBufferedPaint EndBufferedPaint BufferedPaintInit BufferedPaintUnInit DrawThemeTextEx
TaskDialog TaskDialogIndirect LoadIconMetric LoadIconWithScaleDown
inet_pton inet_ntop InetPtonW InetNtopW WSAPoll GetAddrInfoExW WTSEnumerateSessionsExW
memcpy_s memmove_s strcpy_s strncpy_s strcat_s strncat_s sprintf_s vsprintf_s _snprintf_s
_vsnprintf_s wcscpy_s wcsncpy_s wcscat_s _snwprintf_s _vsnwprintf_s fopen_s _wfopen_s strtok_s
_localtime64_s _gmtime64_s _itoa_s _ultoa_s strerror_s _strerror_s _get_errno _set_errno
_fseeki64 _ftelli64 _create_locale _free_locale
"
declare -A later
for f in $later_functions; do later[$f]=1; done

failures=0
fail() { echo "windows-check: $*"; failures=$((failures + 1)); }

declare -A entry
for m in x64 x86; do
  [ -f "$dir/modules-$m.txt" ] || { fail "$dir/modules-$m.txt is missing (run make windows)"; continue; }
  while read -r file machine def rc peers; do
    entry[$file]="$machine $def $rc $peers"
  done < "$dir/modules-$m.txt"
done

for item in $expected; do
  file=${item%%:*}; want=${item##*:}
  path="$dir/$file"
  if [ -z "${entry[$file]:-}" ]; then fail "$file: not in the build's module list"; continue; fi
  read -r machine def rc peers <<< "${entry[$file]}"
  if [ ! -f "$path" ]; then fail "$file: not built"; continue; fi
  case $want in
    x64) objdump=x86_64-w64-mingw32-objdump; format=pei-x86-64; arch=i386:x86-64; magic="PE32\\+" ;;
    x86) objdump=i686-w64-mingw32-objdump; format=pei-i386; arch=i386; magic=PE32 ;;
  esac
  [ "$machine" = "$want" ] || fail "$file: built for $machine, wanted $want"
  command -v $objdump > /dev/null || { fail "$objdump is missing"; continue; }
  dump=$($objdump -p "$path") || { fail "$file: objdump cannot read it"; continue; }
  head=$($objdump -f "$path")

  grep -q "file format $format\$" <<< "$dump" || fail "$file: not a $format image"
  grep -q "^architecture: $arch," <<< "$head" || fail "$file: machine is not $arch"
  grep -qE "^Magic[[:space:]]+[0-9a-f]+[[:space:]]+\($magic\)" <<< "$dump" || fail "$file: optional header is not $magic"
  grep -qE "^Characteristics .*" <<< "$dump" && grep -qE "^[[:space:]]+DLL$" <<< "$dump" || fail "$file: not a DLL"

  # Exports: the name table, against the .def made from the module's export list.
  have=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^$/{on=0} on {print $NF}' <<< "$dump" | sort)
  want_exports=$(awk 'f && NF {print $1} /^EXPORTS/{f=1}' "$def" | sort)
  if [ "$have" != "$want_exports" ]; then
    fail "$file: exports differ from its list: $(diff <(echo "$want_exports") <(echo "$have") | grep '^[<>]' | tr '\n' ' ')"
  fi

  # Resources: the .rsrc directory of a module with an .rc script.
  if [ "$rc" = 1 ]; then
    grep -qE "Resource Directory \[\.rsrc\]" <<< "$dump" || fail "$file: has no .rsrc resource directory"
  fi

  # Version strings: InternalName is the module's name, OriginalFilename its file name. The value
  # is the UTF-16 string that follows its key in the resource.
  if [ "$rc" = 1 ]; then
    while IFS='=' read -r key value; do
      case $key in
        InternalName) want_value=${file%.*} ;;
        OriginalFilename) want_value=$file ;;
      esac
      [ "${value^^}" = "${want_value^^}" ] || fail "$file: its version resource's $key is \"$value\", not \"$want_value\""
    done < <(strings -el "$path" | awk 'key {print key "=" $0; key = ""; next} /^(InternalName|OriginalFilename)$/ {key = $0}')
  fi

  # Imports: system DLLs and the listed package modules only.
  imports=$(grep -E "^[[:space:]]+DLL Name:" <<< "$dump" | awk '{print $3}' | sort -fu)
  [ "$peers" = "-" ] && peers=""
  for imp in $imports; do
    lower=${imp,,}
    case " $system_dlls " in *" $lower "*) continue ;; esac
    case ",$peers," in *",$imp,"*) continue ;; esac
    fail "$file: imports $imp, which is neither a system DLL nor a module it links against"
  done
  # Imported functions: none that the systems the header names lack.
  version=$(awk '$1 == "MajorSubsystemVersion" {major = $2} $1 == "MinorSubsystemVersion" {minor = $2}
                 END {print major "." minor}' <<< "$dump")
  [ "${version%%.*}" -lt 6 ] 2>/dev/null || fail "$file: its header says subsystem $version, not a system of major version 5 or below"
  functions=$(awk '/DLL Name:/ {dll = $3; on = 1; next} on && NF == 0 {on = 0}
                   on && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll "!" $3}' <<< "$dump")
  for imp in $functions; do
    [ -n "${later[${imp#*!}]:-}" ] && fail "$file: imports $imp, which Windows XP, XP x64 and Server 2003 lack (subsystem $version)"
  done
  echo "$file ($want, $(stat -c %s "$path") bytes, subsystem $version, $(wc -w <<< "$functions") functions): exports $(echo $have | tr ' ' ','); imports $(echo $imports | tr ' ' ',')"
done

if [ $failures -ne 0 ]; then
  echo "windows-check: $failures failure(s)"
  exit 1
fi
echo "windows-check: 10 modules, their machine types, exports, imports (none that Windows XP, XP x64 or Server 2003 lacks) and version names as listed"
