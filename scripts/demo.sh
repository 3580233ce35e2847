#!/usr/bin/env bash
# A walk through the simulated device: what a new user does first. Leaves the device and the
# package in out/demo for a look around afterwards.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
OUT="${DEMO_DIR:-out/demo}"
DEVSIM="$BIN/devsim"
FWPKG="$BIN/fwpkg"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

rm -rf "$OUT"
mkdir -p "$OUT"
DEVICE="$OUT/device"
WORK="$OUT/work"
mkdir -p "$WORK"

step "a new device: a Q8 (USB product 0x2201) in English, on battery"
show "$DEVSIM" init "$DEVICE" --product 0x2201 --lang 0x0409
show ls "$DEVICE" "$DEVICE/fs" "$DEVICE/fs/Windows"
export DEVSIM_ROOT="$DEVICE"

step "hardware settings"
show "$DEVSIM" get
show "$DEVSIM" set ac on
show "$DEVSIM" get ac

step "the registry"
show "$DEVSIM" reg get 'HKLM\Drivers\USB\FunctionDrivers\Mass_Storage_Class' idProduct
show "$DEVSIM" reg set 'HKLM\TAVRO\OEMSTRINGS' OEMBuildVersion sz 1.04
show "$DEVSIM" reg set 'HKLM\TAVRO\OEMSTRINGS' OEMBuildDate sz 20100104
show "$DEVSIM" reg get 'HKLM\TAVRO\OEMSTRINGS'
show "$DEVSIM" reg export 'HKCU\ControlPanel\Backlight'

step "files: push one onto the device and pull it back"
printf 'hello from the host\r\n' > "$WORK/hello.txt"
show "$DEVSIM" push "$WORK/hello.txt" '\NAND\hello.txt'
show "$DEVSIM" pull '\NAND\hello.txt' "$WORK/hello-back.txt"
show cmp "$WORK/hello.txt" "$WORK/hello-back.txt"
echo "a path cannot leave the device:"
show "$DEVSIM" push "$WORK/hello.txt" '\..\..\escape.txt'
show ls "$DEVICE/fs"

step "a fault point: the second read of the package will fail"
show "$DEVSIM" fault add 'read:\NAND\TAVRO_Q8_FW.bin' --nth 2
show "$DEVSIM" fault list

step "a firmware package"
mkdir -p "$WORK/app/Program Files/TavroApp"
printf 'ProgramVersion=2.00\nProgramBuildDate=20101201\n' > "$WORK/app/Program Files/TavroApp/TR_PROGRAMVER.dat"
(cd "$WORK/app" && zip -qr ../app.zip .)
head -c 3000 /dev/urandom > "$WORK/eboot.bin"   # a stand-in boot loader
head -c 20000 /dev/urandom > "$WORK/nk.bin"     # a stand-in system image
printf '\\Windows\\old.txt\r\n' > "$WORK/delete.txt"
UPDATER=()
[[ -x "$BIN/fwupgrader" ]] || { printf 'stand-in updater\n' > "$WORK/fwupgrader"; UPDATER=(--updater "$WORK/fwupgrader"); }
show "$FWPKG" create -o "$WORK/TAVRO_Q8_FW.bin" --model "TAVRO Q8" --version 2.00 "${UPDATER[@]}" \
    --delete-list "$WORK/delete.txt" --bootloader "$WORK/eboot.bin" --system-image "$WORK/nk.bin" \
    --archive "$WORK/app.zip"
show "$FWPKG" info "$WORK/TAVRO_Q8_FW.bin"
show "$FWPKG" verify "$WORK/TAVRO_Q8_FW.bin" --product 0x2201
echo "the same package on a Q8S (0x2205) is refused:"
"$FWPKG" verify "$WORK/TAVRO_Q8_FW.bin" --product 0x2205 || echo "(exit status $?)"
show "$DEVSIM" push "$WORK/TAVRO_Q8_FW.bin" '\NAND\TAVRO_Q8_FW.bin'

if [[ -f "$DEVICE/fs/Windows/linkplacer.exe" ]]; then
    step "a device program: linkplacer puts the launcher's shortcut on the desktop"
    ID=$("$DEVSIM" start '\Windows\linkplacer.exe')
    show "$DEVSIM" ps
    show "$DEVSIM" wait "$ID" --timeout 30 || true
    show ls "$DEVICE/fs/Windows/Desktop"
fi

step "the device's debug output"
show "$DEVSIM" log
echo
echo "The device is in $DEVICE (devsim -C $DEVICE --help shows what else it can do)."
