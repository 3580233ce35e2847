#!/usr/bin/env bash
# The tour (./dev.sh tour): the simulated device's tools one by one — registry, files, fault points,
# a package, an upgrade run by hand, the launcher's reinstall warning, a boot attached to a computer,
# and every screen of the updater and the launcher in every language. Leaves the devices, the
# package, the screenshots and the galleries in out/tour for a look around afterwards.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
OUT="${TOUR_DIR:-out/tour}"
DEVSIM="$BIN/devsim"
FWPKG="$BIN/fwpkg"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }
# Taps the middle of a text on screen, found by `devsim texts` (window, x, y, width, height, text).
tap_text() {
    local x y w h
    read -r x y w h < <("$DEVSIM" texts | awk -F'\t' -v text="$1" '$6 == text { print $2, $3, $4, $5; exit }')
    show "$DEVSIM" tap $((x + w / 2)) $((y + h / 2))
}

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
show "$DEVSIM" fault clear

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

if [[ -x "$BIN/fwupgrader" ]]; then
    step "the upgrade as the owner sees it: confirmation, external power, OK, progress, power-off"
    printf 'old firmware file\r\n' > "$WORK/old.txt"
    show "$DEVSIM" push "$WORK/old.txt" '\Windows\old.txt'
    show "$DEVSIM" push "$BIN/fwupgrader" '\Program Files\TavroApp\fwupgrader.exe'
    show "$DEVSIM" set ac off
    ID=$("$DEVSIM" start '\Program Files\TavroApp\fwupgrader.exe' '\NAND\TAVRO_Q8_FW.bin')
    show "$DEVSIM" wait-text Cancel --timeout 30
    show "$DEVSIM" texts
    show "$DEVSIM" screencap "$OUT/screen-1-confirm.png"
    echo "OK stays disabled until external power is connected:"
    show "$DEVSIM" set ac on
    sleep 1
    show "$DEVSIM" screencap "$OUT/screen-2-confirm-with-power.png"
    tap_text OK
    show "$DEVSIM" wait-text "Turning off to complete upgrade." --timeout 120
    show "$DEVSIM" screencap "$OUT/screen-3-finished.png"
    tap_text OK
    show "$DEVSIM" wait "$ID" --timeout 30
    show "$DEVSIM" get power
    echo "the package's files are installed, the old file and the package are gone:"
    show ls "$DEVICE/fs" "$DEVICE/fs/Program Files/TavroApp" "$DEVICE/fs/NAND"
    show ls "$DEVICE/fs/Windows"
    show head -3 "$DEVICE/hw/dsk1.journal"
    if [[ -x "$BIN/fwupgrader-gallery" ]]; then
        step "every screen of the updater in every language"
        show "$BIN/fwupgrader-gallery" "$OUT/gallery"
    fi
fi

if [[ -f "$DEVICE/fs/Windows/linkplacer.exe" ]]; then
    step "a device program: linkplacer puts the launcher's shortcut on the desktop"
    ID=$("$DEVSIM" start '\Windows\linkplacer.exe')
    show "$DEVSIM" ps
    show "$DEVSIM" wait "$ID" --timeout 30 || true
    show ls "$DEVICE/fs/Windows/Desktop"
fi

if [[ -x "$BIN/TAVRO_LAUNCHER" && -x "$BIN/fwupgrader" ]]; then
    step "a device that boots: the launcher hands the package to fwupgrader"
    BOOTED="$OUT/booted"
    show "$DEVSIM" init "$BOOTED"
    show "$DEVSIM" -C "$BOOTED" reg get 'HKLM\Init'
    show "$DEVSIM" -C "$BOOTED" push "$WORK/TAVRO_Q8_FW.bin" '\NAND\TAVRO_Q8_FW.bin'
    show "$DEVSIM" -C "$BOOTED" boot || true
    DEVSIM_ROOT="$BOOTED" show "$DEVSIM" wait-text Cancel --timeout 30
    show "$DEVSIM" -C "$BOOTED" windows
    echo "Cancel: fwupgrader tells the launcher, which shows the reinstall warning:"
    DEVSIM_ROOT="$BOOTED" tap_text Cancel
    DEVSIM_ROOT="$BOOTED" show "$DEVSIM" wait-text "Please reinstall firmware to run system properly." --timeout 30
    show "$DEVSIM" -C "$BOOTED" texts
    show "$DEVSIM" -C "$BOOTED" screencap "$OUT/screen-4-reinstall-warning.png"
    DEVSIM_ROOT="$BOOTED" tap_text OK
    sleep 1
    show "$DEVSIM" -C "$BOOTED" ps -a

    step "booting attached to a computer (MTP): the USB program's stand-in starts with /L"
    show "$DEVSIM" -C "$BOOTED" install-standin '\Windows\TAVRO_USB.exe'
    show "$DEVSIM" -C "$BOOTED" set cable on
    show "$DEVSIM" -C "$BOOTED" set usb-client MtpClient
    show "$DEVSIM" -C "$BOOTED" boot || true
    DEVSIM_ROOT="$BOOTED" show "$DEVSIM" wait-text Close --timeout 30
    show "$DEVSIM" -C "$BOOTED" screencap "$OUT/screen-5-usb-stand-in.png"
    DEVSIM_ROOT="$BOOTED" tap_text Close
    show "$DEVSIM" -C "$BOOTED" log
    if [[ -x "$BIN/launcher-gallery" ]]; then
        step "the launcher's warning in every language"
        show "$BIN/launcher-gallery" "$OUT/launcher-gallery"
    fi
fi

step "the device's debug output"
show "$DEVSIM" log
echo
echo "The device is in $DEVICE (devsim -C $DEVICE --help shows what else it can do)."
