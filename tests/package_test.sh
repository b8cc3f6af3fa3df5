#!/usr/bin/env bash
# What this build installs, and the Debian package made from it, checked with
# dpkg-deb without installing it. Both are made inside a folder of the test's
# own.
#
# usage: package_test.sh BUILD_DIR VERSION MAN_SOURCE_DIR
set -euo pipefail
build=$1 version=$2 man_sources=$3
# A plain install makes its directories as the umask says.
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect WHAT EXPECTED ACTUAL
expect() {
  if [[ $2 != "$3" ]]; then
    printf 'FAIL: %s\n  expected:\n%s\n  got:\n%s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

# The files, with their modes, as one sorted line each.
listing() {
  (cd "$1" && find . -mindepth 1 -printf '%M %p\n' | sort -k2)
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
expect "files installed" "\
drwxr-xr-x ./bin
-rwxr-xr-x ./bin/blinkorb
-rwxr-xr-x ./bin/blinkorb-preview
drwxr-xr-x ./share
drwxr-xr-x ./share/applications
-rw-r--r-- ./share/applications/blinkorb.desktop
drwxr-xr-x ./share/man
drwxr-xr-x ./share/man/man1
-rw-r--r-- ./share/man/man1/blinkorb-preview.1
-rw-r--r-- ./share/man/man1/blinkorb.1" "$(listing "$work/prefix")"
for page in blinkorb.1 blinkorb-preview.1; do
  cmp "$man_sources/$page" "$work/prefix/share/man/man1/$page" || failures=$((failures + 1))
done

# The grant of KWin's screenshots names the executable where it was installed:
# KWin compares the path with the caller's.
# desktop_entry FILE EXECUTABLE
desktop_entry() {
  expect "$1" "\
[Desktop Entry]
Type=Application
Name=Blinkorb
Comment=Screen saver with a spinning figure bouncing over the screen
Exec=$2
NoDisplay=true
X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" "$(cat "$1")"
}
desktop_entry "$work/prefix/share/applications/blinkorb.desktop" "$work/prefix/bin/blinkorb"

# The package's directories are readable by all, whoever makes it.
(umask 077 && cpack --config "$build/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
architecture=$(dpkg --print-architecture)
expect "package made" "blinkorb_${version}_$architecture.deb" \
  "$(find "$work/package" -maxdepth 1 -name '*.deb' -printf '%f\n')"
deb=$work/package/blinkorb_${version}_$architecture.deb
[[ -f $deb ]] || exit 1

expect "package contents" "\
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/blinkorb
-rwxr-xr-x root/root ./usr/bin/blinkorb-preview
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/blinkorb.desktop
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/blinkorb-preview.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/blinkorb.1.gz" \
  "$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }' | sort -k3)"
expect "package fields" "\
Package: blinkorb
Version: $version
Architecture: $architecture
Section: x11" "$(dpkg-deb --field "$deb" Package Version Architecture Section)"

# The man pages are the ones written, compressed as Debian does.
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work" ./usr/share/man/man1 ./usr/share/applications
desktop_entry "$work/usr/share/applications/blinkorb.desktop" /usr/bin/blinkorb
for page in blinkorb.1 blinkorb-preview.1; do
  gzip -dc "$work/usr/share/man/man1/$page.gz" | cmp - "$man_sources/$page" ||
    failures=$((failures + 1))
done

# Only dpkg-shlibdeps gives each library's package with the oldest version
# that has every symbol the programs use.
depends=$(dpkg-deb --field "$deb" Depends)
for library in 'libc6 (>= ' 'libx11-6' 'libwayland-client0 (>= ' 'libxkbcommon0 (>= ' 'libsystemd0 (>= ' 'libpng16-16 (>= ' 'libgif7 (>= ' 'libstdc++6 (>= '; do
  [[ ", $depends" == *", $library"* ]] ||
    { echo "FAIL: Depends lacks '$library': $depends" >&2; failures=$((failures + 1)); }
done

exit $((failures > 0))
