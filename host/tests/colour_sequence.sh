#!/bin/bash
# A printed document gets its colour transforms from the interface DLL's document events: the
# host installs the package in a fresh root and prints; both cache files of the colour management module appear in the user's application
# data, the renderer's colour module makes two transforms from whole blocks, a gamma table block
# follows, and the job decodes.
# A second document is served from the cache files, which stay as they were. Without the module
# nothing is sent and the job still prints.
set -euo pipefail
host=$1 job=$2 modules=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
root="$work/root"
fail() { echo "colour_sequence: $*"; exit 1; }

"$host" --root "$root" install --modules "$modules" --data "$data" > "$work/install.log"
print() {  # print LOG [options]
  local log=$1
  shift
  ZRKV_COLOUR_TRACE=1 "$host" --root "$root" print "$@" > "$work/$log" 2>&1 || { cat "$work/$log"; fail "print failed"; }
  "$job" "$root/C/Output/printer.prn" > "$work/$log.job" || { cat "$work/$log.job"; fail "the job of $log does not decode"; }
}
traced() { grep -c "ZRKVCMSU: transform from a 140864-byte block: 2 stages" "$work/$1" || true; }

print first.log --pages 2
[ "$(traced first.log)" = 2 ] || { cat "$work/first.log"; fail "the renderer's module did not make two transforms"; }

cache="$root/C/Users/$(id -un)/AppData/Roaming/ZRKV"
[ -d "$cache" ] || cache=$(dirname "$(find "$root/C/Users" -name ZRKVCMS0.BIN | head -1)")
stamps=""
for n in 0 1; do
  file="$cache/ZRKVCMS$n.BIN"
  [ -f "$file" ] || fail "no cache file ZRKVCMS$n.BIN"
  # The header (312 bytes) and then the block, whose first word is its size.
  [ "$(stat -c %s "$file")" = $((312 + 140864)) ] || fail "ZRKVCMS$n.BIN holds $(stat -c %s "$file") bytes"
  [ "$(od -An -tu4 -j312 -N4 "$file" | tr -d ' ')" = 140864 ] || fail "ZRKVCMS$n.BIN: the block's size word"
  [ "$(dd if="$file" bs=1 skip=288 count=9 status=none)" = "2.0.5.X_0" ] || fail "ZRKVCMS$n.BIN: version text"
  stamps+="$(stat -c '%i %y' "$file");"
done
[ -z "$(find "$cache" -name '*.tmp')" ] || fail "a temporary cache file was left behind"

# The same settings again: both files are hits (a block that did not validate would have been
# rebuilt and the file replaced).
print second.log --pages 1 --title "Again"
[ "$(traced second.log)" = 2 ] || { cat "$work/second.log"; fail "the second document has no transforms"; }
again=""
for n in 0 1; do again+="$(stat -c '%i %y' "$cache/ZRKVCMS$n.BIN");"; done
[ "$again" = "$stamps" ] || fail "a cache file was rewritten on a hit"

# Without the colour management module the document prints without transforms.
rm "$root/C/Windows/System32/spool/drivers/x64/3/ZRKWCMSC.DLL"
print without.log --pages 1
[ "$(traced without.log)" = 0 ] || fail "the renderer's module made transforms without any sent"
echo "colour_sequence: passed"
