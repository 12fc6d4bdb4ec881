#!/usr/bin/env bash
# Installs the built station into a temporary prefix and checks that it
# lands where the freedesktop conventions put a desktop program.
#   check-install.sh BUILD_DIR SOURCE_DIR BUILT_BINARY
set -euo pipefail
build=$1 source=$2 built=$3

prefix=$(mktemp -d /tmp/zembolt-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install: FAIL: $*" >&2; exit 1; }

# Installing twice must work too (an update over an older installation).
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null

bin=$prefix/bin/zembolt
[[ -x $bin ]] || fail "no executable $bin"
cmp -s "$bin" "$built" || fail "$bin is not the built station"
[[ ! -e $prefix/bin/fly-term ]] || fail "the fly-term stand-in was installed without being asked for"

entry=$prefix/share/applications/zembolt.desktop
[[ -f $entry ]] || fail "no desktop entry $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Type) == Application ]] || fail "Type=$(key Type)"
[[ ";$(key Categories)" == *";AudioVideo;"* ]] || fail "not in AudioVideo: $(key Categories)"
[[ $(key Name) == "Станция записи ОРНИ-7" ]] || fail "Name=$(key Name) (the window title)"
[[ $(key Terminal) == false ]] || fail "Terminal=$(key Terminal)"
# The command is found along PATH once the prefix's bin is on it.
exec_cmd=$(key Exec)
[[ $(PATH=$prefix/bin command -v "${exec_cmd%% *}") == "$bin" ]] || fail "Exec=$exec_cmd does not name the installed binary"

icon=$(key Icon)
[[ $icon == zembolt ]] || fail "Icon=$icon"
icons=$prefix/share/icons/hicolor
svg=$icons/scalable/apps/$icon.svg
[[ -f $svg ]] || fail "no scalable icon $svg"
for size in 48 96; do
  png=$icons/${size}x${size}/apps/$icon.png
  [[ -f $png ]] || fail "no ${size}x${size} icon"
  [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] || fail "$png: $(file -b "$png")"
done
# The window icon's drawing, on a square canvas.
[[ $(sed -n 's/.*<svg[^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1x\2/p' "$svg") == 96x96 ]] \
  || fail "the scalable icon is not square"
diff <(sed 1d "$source/images/icon.svg") <(sed 1d "$svg") >/dev/null \
  || fail "the desktop icon is not the window icon's drawing"

# The stand-in terminal goes along only when asked for.
cmake --install "$build" --prefix "$prefix" --component fly-term >/dev/null
[[ -x $prefix/bin/fly-term ]] || fail "the fly-term component did not install it"
cmp -s "$prefix/bin/fly-term" "$source/tools/fly-term" || fail "the installed fly-term is not tools/fly-term"

echo "install: PASS"
