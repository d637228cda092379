#!/usr/bin/env bash
# Screenshots of the dialog checking and making signatures in a real module,
# saved beside the others in build/screenshots:
#   make-no-target.png  the button without a target file
#   check-unique.png    a precise conversion whose signature is unique
#   check-matches.png   one that matches several places
#   make-direct.png     the signature made for a function's address
#   make-inner.png      one that matches at a later instruction
#   make-anchored.png   one whose pattern matches several places, told apart by its anchors
#   make-refused.png    the maker's refusal of an address inside an instruction, with its reason
#   make-reference.png  one reached through a call
# The dialog is driven with the mouse and keyboard on the virtual display; the
# module is build/modules' 32-bit libvips-42.dll (scripts/fetch-modules.sh).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
module=$repo/build/modules/img-sharp-win32-ia32-0.33.4/package/lib/libvips-42.dll
if [ ! -f "$module" ]; then
  echo "error: $module is missing; run scripts/fetch-modules.sh" >&2
  exit 1
fi

# No usage tips over the pictures.
export WINEPREFIX=$repo/build/wine-prefix-display
"$repo/scripts/wine-prefix.sh" "$WINEPREFIX" x11 >/dev/null
WINEDEBUG=-all /usr/lib/wine/wine64 reg add 'HKCU\Software\Korvane' /v RuningTime /t REG_DWORD /d 100 /f \
  </dev/null >/dev/null 2>&1

# Where the controls are: the dialog is centred on the 1024 x 768 desktop,
# its client area starts at (226, 143), and a dialog unit is 1.75 pixels
# (9-point font). Arguments: x and y in dialog units.
at() { echo "$((226 + $1 * 7 / 4)) $((143 + $2 * 7 / 4))"; }
precise=$(at 12 133) target=$(at 150 147) module_address=$(at 260 162) code_address=$(at 96 162)
instructions=$(at 183 185) convert=$(at 293 254) make=$(at 293 273)
shots=$repo/build/screenshots
mkdir -p "$shots"

actions=$(cat <<SCRIPT
set -e
click() { xdotool mousemove \$1 \$2 click 1; sleep 0.3; }
line() { click \$1 \$2; xdotool key End shift+Home; xdotool type --delay 5 "\$3"; }
text() { click \$1 \$2; xdotool key ctrl+End ctrl+shift+Home; xdotool type --delay 5 "\$3"; }
shot() { sleep \$1; import -window root "$shots/\$2.png"; }
click $make; shot 3 make-no-target; xdotool key Return; sleep 1
click $precise
line $target 'Z:${module//\//\\}'
line $module_address 10000000
line $code_address 1018ECC4
text $instructions '53575683EC148B4424240F2805D005D3100F11442404890424E8646C000085C0742A89C78B44242883E0FE'
click $convert; shot 3 check-unique
text $instructions '53 57 56 83 EC 14'
click $convert; shot 3 check-matches
line $code_address 1019848C
click $make; shot 8 make-direct
line $code_address 10136486
click $make; shot 10 make-inner
line $code_address 1045161E
click $make; shot 8 make-anchored
line $code_address 1003F0BA
click $make; shot 6 make-refused; xdotool key Return; sleep 1
line $code_address 101790F8
click $make; sleep 10
SCRIPT
)
"$repo/scripts/run-windows.sh" --name make-reference --then "$actions"
