#!/usr/bin/env bash
# Makes a 64-bit Wine prefix for the Windows programs, once:
#   scripts/wine-prefix.sh [PREFIX [null|x11]]
# PREFIX defaults to build/wine-prefix and the graphics driver to null (the
# headless one the tests use; x11 is for runs on a display). Chinese dialog
# text needs the fonts that the dialogs name mapped to a font with CJK glyphs.
# A prefix already made with the same settings is left as it is.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# Wine accepts only an absolute prefix path.
prefix=$(realpath -m "${1:-$repo/build/wine-prefix}")
driver=${2:-null}
case "$driver" in
  null|x11) ;;
  *) echo "usage: $0 [PREFIX [null|x11]]" >&2; exit 2 ;;
esac
cjk_font="WenQuanYi Micro Hei"
replaced_fonts=(SimSun "Segoe UI")
# Wine draws check marks, radio dots and caption buttons with its own Marlett
# font, but looks for it only in the prefix: it is copied there. Wine's other
# fonts stay out: its Tahoma would take caption text away from the fallback
# that finds the Chinese glyphs.
symbol_font=/usr/share/wine/fonts/marlett.ttf
settings="driver=$driver font=$cjk_font replaced=${replaced_fonts[*]} symbols=$symbol_font"
stamp=$prefix/.korvane-prefix

[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings" ] && exit 0

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

mkdir -p "$(dirname "$prefix")"
# ctest may start several Windows tests at once; one of them makes the prefix.
exec 9>"$prefix.lock"
flock 9
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings" ] && exit 0

log=$prefix.log
: >"$log"
# Wine's helper processes outlive wine64 and keep their output open: they must
# never hold a pipe of the caller, so everything goes to the log file.
run() { "$@" </dev/null >>"$log" 2>&1 || { echo "error: '$*' failed (log: $log)" >&2; exit 1; }; }

echo "Making the Wine prefix $prefix ($driver driver)"
run "$wine" wineboot -i
if [ "$driver" = null ]; then
  run "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
else
  "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f </dev/null >>"$log" 2>&1 || true
fi
for font in "${replaced_fonts[@]}"; do
  run "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "$cjk_font" /f
done
if [ -f "$symbol_font" ]; then
  cp "$symbol_font" "$prefix/drive_c/windows/Fonts/"
else
  echo "warning: $symbol_font is missing (package fonts-wine): check boxes will look wrong" >&2
fi
# The registry reaches user.reg only when the server has finished.
run "$wineserver" -w
echo "$settings" >"$stamp"
