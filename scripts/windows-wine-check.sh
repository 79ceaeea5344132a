#!/usr/bin/env bash
# The x64 modules that need no printer, run under Wine (headless, in a prefix of its own that is
# removed afterwards): every module is loaded and each export of its list found; the colour
# management module's transform, the common library's reply parsing and the graphics DLL's entry
# points (its driver information query, its driver entry with the hook table, its release) are
# compared with the Linux build's, byte for byte and line by line; the transports and the
# dispatcher fail an open of a port that does not exist with "device not found"; the language
# monitor fills its table. The graphics DLL imports engine services of gdi32 for user-mode printer
# drivers, some of which Wine's gdi32 does not have: Wine's loader binds those to stubs that fail
# only when called, and nothing this check calls reaches them (the check names them). A new
# prefix that Wine left without its DLLs is made again once; a Wine that cannot start even its own
# programs is reported and the modules are not run, as where Wine is not installed.
#
#   scripts/windows-wine-check.sh <windows module folder> <Linux release build folder>
# WINE_TIMEOUT (seconds, 240 by default) bounds the Wine run, whose first start in a new prefix
# takes some seconds.
set -uo pipefail
dir=$(cd "${1:?usage: windows-wine-check.sh <windows folder> <linux build>}" && pwd)
linux=$(cd "${2:?usage: windows-wine-check.sh <windows folder> <linux build>}" && pwd)
timeout_s=${WINE_TIMEOUT:-240}

wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" > /dev/null 2>&1; then wine=$(command -v "$w"); break; fi
done
if [ -z "$wine" ]; then
  echo "windows-wine-check: Wine is not installed (Debian's wine and wine64): the modules were not run"
  exit 0
fi

program="$dir/x64/platform/windows/tests/ZRWINCHK.exe"
reference="$linux/platform/windows/tests/zrkv_windows_reference"
for f in "$program" "$reference" "$linux/modules/ZRKWCMSC.DLL" "$linux/modules/ZRCLB035.DLL" \
         "$linux/modules/ZRKV_UM.DLL" "$dir/modules-x64.txt"; do
  [ -f "$f" ] || { echo "windows-wine-check: $f is missing (make windows-check builds it)"; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
  WINEPREFIX="$work/prefix" timeout 20 "$(dirname "$wine")/wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/out"

"$reference" "$linux/modules/ZRKWCMSC.DLL" "$linux/modules/ZRCLB035.DLL" "$linux/modules/ZRKV_UM.DLL" "$work/out" ||
  { echo "windows-wine-check: the Linux reference run failed"; cat "$work/out/linux.txt" 2>/dev/null; exit 1; }

# Each module, with the names of its export list.
specs=()
while read -r file machine def rc peers; do
  specs+=("$file=$(awk 'f && NF {print $1} /^EXPORTS/{f=1}' "$def" | paste -sd,)")
done < "$dir/modules-x64.txt"

windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
cp "$program" "$work/"
# A new prefix is made by Wine's first start. One whose making was cut short (a loaded machine,
# a full disk) lacks Wine's own DLLs, and every program then fails to load kernel32 (Wine's exit
# 53) before a line of the check runs: that says nothing of the modules, so the prefix is made
# again, once, from nothing.
run_check() {
  timeout "$timeout_s" "$wine" "$work/ZRWINCHK.exe" "$(windows_path "$dir/")" "$(windows_path "$work/out/printer.icc")" \
    "$(windows_path "$work/out/")" "${specs[@]}" > "$work/run.txt" 2> "$work/wine.log"
}
start=$(date +%s)
run_check
status=$?
if [ $status -eq 53 ] && grep -q 'could not load kernel32.dll' "$work/wine.log"; then
  echo "windows-wine-check: Wine's first start left a prefix without its DLLs (free on $work: $(df -h --output=avail "$work" | tail -1 | tr -d ' ')):"
  sed 's/^/  wine: /' "$work/wine.log"
  echo "windows-wine-check: the prefix is made again"
  WINEPREFIX="$work/prefix" timeout 20 "$(dirname "$wine")/wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$work/prefix"
  rm -f "$work/out/wine.txt" "$work/out/wine-block.bin"
  run_check
  status=$?
  # Still no kernel32: when Wine cannot start a program of its own either, Wine does not run on
  # this machine, and the modules were not run, as where it is not installed.
  if [ $status -eq 53 ] && grep -q 'could not load kernel32.dll' "$work/wine.log" &&
     ! timeout "$timeout_s" "$wine" cmd.exe /c exit 0 > /dev/null 2>&1; then
    sed 's/^/  wine: /' "$work/wine.log"
    echo "windows-wine-check: Wine cannot start its own programs here (a new prefix has no kernel32): the modules were not run"
    exit 0
  fi
fi
echo "windows-wine-check: $(basename "$wine") ran the check program in $(( $(date +%s) - start )) s"
if [ $status -eq 124 ]; then
  echo "windows-wine-check: Wine did not finish within $timeout_s s"; cat "$work/wine.log"; exit 1
fi
# Every line but the export look-ups, which are counted.
grep -v '^ok   export ' "$work/run.txt" | sed 's/^/  /'
echo "  ok   $(grep -c '^ok   export ' "$work/run.txt") exports found by GetProcAddress in $(grep -c '^ok   load ' "$work/run.txt") modules"
failures=0
if [ $status -ne 0 ]; then
  echo "windows-wine-check: the check program failed under Wine (exit $status)"; sed 's/^/  wine: /' "$work/wine.log"
  failures=$((failures + 1))
fi
if ! diff -u "$work/out/linux.txt" "$work/out/wine.txt" > "$work/diff.txt"; then
  echo "windows-wine-check: the Windows modules' results differ from the Linux build's:"; cat "$work/diff.txt"
  failures=$((failures + 1))
else
  echo "windows-wine-check: transform, reply and graphics entry results equal the Linux build's ($(grep -c . "$work/out/linux.txt") lines)"
fi
if ! cmp -s "$work/out/linux-block.bin" "$work/out/wine-block.bin"; then
  echo "windows-wine-check: the copied transform block differs from the Linux build's"
  failures=$((failures + 1))
else
  echo "windows-wine-check: the copied transform block equals the Linux build's ($(stat -c %s "$work/out/linux-block.bin") bytes)"
fi
# The graphics DLL's gdi32 imports that Wine's gdi32 does not export, which it loaded without.
wine_gdi32=$(find "$(dirname "$(readlink -f "$wine")")/.." /usr/lib/x86_64-linux-gnu/wine -path '*x86_64-windows/gdi32.dll' 2>/dev/null | head -1)
if [ -n "$wine_gdi32" ]; then
  has=$(x86_64-w64-mingw32-objdump -p "$wine_gdi32" | awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^$/{on=0} on {print $NF}' | sort)
  wants=$(x86_64-w64-mingw32-objdump -p "$dir/ZRKV_UM.DLL" |
          awk '/DLL Name:/{on = tolower($3) == "gdi32.dll"; next} on && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort -u)
  lacking=$(comm -23 <(echo "$wants") <(echo "$has"))
  echo "windows-wine-check: ZRKV_UM.DLL loaded with $(echo "$lacking" | grep -c .) of its $(echo "$wants" | grep -c .)" \
       "gdi32 imports bound to Wine's stubs: $(echo $lacking)"
fi
[ $failures -eq 0 ] || exit 1
echo "windows-wine-check: the modules that need no printer and the graphics DLL's entry points ran under Wine"
