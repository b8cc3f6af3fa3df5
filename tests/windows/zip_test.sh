#!/usr/bin/env bash
# The ZIP for Windows, made with cpack from this build inside a folder of the
# test's own: both programs, each where its text says, and the text.
#
# usage: zip_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

cpack --config "$build/CPackWindowsConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
zip=$work/package/Blinkorb-$version-windows.zip
[[ -f $zip ]] || { echo "FAIL: no $zip" >&2; exit 1; }
python3 -m zipfile -e "$zip" "$work/contents"

top=$work/contents/Blinkorb-$version-windows
listing=$(cd "$work/contents" && find . -type f | sort)
expected="./Blinkorb-$version-windows/32-bit/Blinkorb.scr
./Blinkorb-$version-windows/64-bit/Blinkorb.scr
./Blinkorb-$version-windows/README.txt"
if [[ $listing != "$expected" ]]; then
  printf 'FAIL: contents\n  expected:\n%s\n  got:\n%s\n' "$expected" "$listing" >&2
  failures=$((failures + 1))
fi
for pair in 32-bit:windows-i686 64-bit:windows-x86_64; do
  cmp "$top/${pair%%:*}/Blinkorb.scr" "$build/${pair#*:}/Blinkorb.scr" || failures=$((failures + 1))
done
# Each line of the text ends as Windows' editors expect, and it names the
# folders the programs are in.
if grep -qv $'\r$' "$top/README.txt"; then
  echo "FAIL: README.txt has lines without CR LF" >&2
  failures=$((failures + 1))
fi
for folder in '32-bit\Blinkorb.scr' '64-bit\Blinkorb.scr'; do
  grep -qF "$folder" "$top/README.txt" ||
    { echo "FAIL: README.txt does not name $folder" >&2; failures=$((failures + 1)); }
done

exit $((failures > 0))
