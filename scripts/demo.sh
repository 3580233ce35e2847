#!/usr/bin/env bash
# The main job (./dev.sh demo): a player that boots, is upgraded through its launcher and boots
# again, then a report of what is on the device, checked against the package.
#
#   scripts/demo.sh [--build DIR] [--package FILE] [--device DIR] [--out DIR]
#
# Without options: a fresh device (devsim init) in OUT/device and a package made here with fwpkg —
# the real fwupgrader inside, a deletion list naming files the device has, a boot loader, a system
# image of several MiB, and an application archive of a few hundred files with Korean and Japanese
# names that carries the main application (a stand-in, tools/standin). --package uses your package
# instead; --device your device (made with devsim init when DIR does not exist yet).
#
# After the second boot a short film (made here with ffmpeg) plays on the booted player with
# `devsim play --timing --record`: screens while it plays, OUT/timing.txt and its plot OUT/timing.png,
# and a check that the recorded pictures are ffmpeg's decode scaled the same way.
#
# Every step is a devsim or fwpkg command a person can type; the report is OUT/report.txt, the
# screenshot of every screen the run passed through are in OUT/screens. Exit status 0 only when
# every check passed.
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-build}
OUT=${DEMO_DIR:-out/demo}
PACKAGE=""
DEVICE=""
while (($#)); do
    case "$1" in
    --build) BUILD_DIR=$2; shift 2 ;;
    --package) PACKAGE=$2; shift 2 ;;
    --device) DEVICE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option '$1' (--build DIR, --package FILE, --device DIR, --out DIR)" >&2; exit 2 ;;
    esac
done

BIN="$(cd "$BUILD_DIR/bin" && pwd)"
DEVSIM="$BIN/devsim"
FWPKG="$BIN/fwpkg"
rm -rf "$OUT"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
WORK="$OUT/work"
SCREENS="$OUT/screens"
REPORT="$OUT/report.txt"
mkdir -p "$WORK" "$SCREENS"
[[ -n "$PACKAGE" ]] && PACKAGE="$(cd "$(dirname "$PACKAGE")" && pwd)/$(basename "$PACKAGE")"
DEVICE=${DEVICE:-$OUT/device}
mkdir -p "$(dirname "$DEVICE")"
DEVICE="$(cd "$(dirname "$DEVICE")" && pwd)/$(basename "$DEVICE")"

# ---- helpers ------------------------------------------------------------------------------------

STEP=0
CURRENT="start"
step() {
    STEP=$((STEP + 1))
    CURRENT="$*"
    printf '[%2d] %s (%s s)\n' "$STEP" "$*" "$SECONDS" # seconds since the start
}
note() { printf '     %s\n' "$*"; }
fail() {
    printf 'main job FAILED at step %d (%s): %s\n' "$STEP" "$CURRENT" "$*" | tee -a "$REPORT" >&2
    exit 1
}
trap 'fail "command failed: $BASH_COMMAND"' ERR

dev() { "$DEVSIM" -C "$DEVICE" "$@"; }
texts() { dev texts | cut -f6; }
# Taps the middle of a text on screen, found with `devsim texts` (window, x, y, width, height, text).
tap_text() {
    local x y w h
    read -r x y w h < <(dev texts | TEXT=$1 awk -F'\t' '$6 == ENVIRON["TEXT"] && !found { found = 1; print $2, $3, $4, $5 }') ||
        return 1
    dev tap $((x + w / 2)) $((y + h / 2))
}
SHOTS=0
screen() { # NAME: the screen now, as SCREENS/NN-NAME.png
    SHOTS=$((SHOTS + 1))
    local file
    file=$(printf '%02d-%s.png' "$SHOTS" "$1")
    dev screencap "$SCREENS/$file"
    note "screen: screens/$file"
}
# The id of the running (or last) start of a device program, from `devsim ps -a`.
# (awk -v would take the backslashes of a device path for escapes: the values go by the environment.)
program_id() { dev ps -a | DEVICE_PATH=$1 awk -F'\t' '$5 == ENVIRON["DEVICE_PATH"] { id = $1 } END { print id }'; }
running() { dev ps | awk -F'\t' -v id="$1" '$1 == id { found = 1 } END { exit !found }'; }
host_path() { printf '%s/fs%s' "$DEVICE" "${1//\\//}"; }

# ---- the device ---------------------------------------------------------------------------------

step "a device: $DEVICE"
FRESH=0
if [[ -f "$DEVICE/state.db" && -d "$DEVICE/fs" ]]; then
    note "your device, as it is"
    [[ -n "$(dev ps)" ]] && fail "programs are running on $DEVICE (devsim -C $DEVICE ps); the device must be idle"
else
    "$DEVSIM" init "$DEVICE" >/dev/null
    FRESH=1
    note "devsim init $DEVICE: a new Q8 (USB product $(dev reg get 'HKLM\Drivers\USB\FunctionDrivers\Mass_Storage_Class' idProduct)), English, on battery"
fi
PRODUCT=$(dev reg get 'HKLM\Drivers\USB\FunctionDrivers\Mass_Storage_Class' idProduct)
# A NAND that takes as long as the player's to program a page, so the progress can be followed.
PAGE_US_BEFORE=$(dev get nand-page-us)
dev set nand-page-us 300

# ---- the package --------------------------------------------------------------------------------

if [[ -z "$PACKAGE" ]]; then
    step "a package: fwupgrader, deletion list, boot loader, system image, application archive"
    # The programs go in stripped, as a player gets them.
    strip -o "$WORK/fwupgrader.exe" "$BIN/fwupgrader"
    head -c $((192 * 1024 + 100)) /dev/urandom > "$WORK/eboot.bin"
    head -c $((6 * 1024 * 1024 + 1234)) /dev/urandom > "$WORK/nk.bin"
    # Files the device has and the new firmware no longer wants. The list is 8-bit text; the Korean
    # name is in code page 949, which the device tries when its own code page finds nothing.
    {
        printf '\\Program Files\\TavroApp\\OldSkin.dll\r\n'
        printf '\\Windows\\oldcodec.dll\r\n'
        printf '\\NAND\\임시 파일.txt\r\n' | iconv -t CP949
    } > "$WORK/delete.txt"
    APP="$WORK/app"
    MAIN="$APP/Program Files/TavroApp"
    mkdir -p "$MAIN"
    strip -o "$MAIN/TAVRO_MAIN.exe" "$BIN/devsim-standin"
    printf 'ProgramVersion=2.00\nProgramBuildDate=20101201\n' > "$MAIN/TR_PROGRAMVER.dat"
    n=0
    add_files() { # FOLDER NAME-PREFIX EXTENSION COUNT
        mkdir -p "$1"
        local i
        for ((i = 1; i <= $4; i++)); do
            n=$((n + 1))
            head -c $(((n * 7919) % 6000 + 1)) /dev/urandom > "$1/$2$(printf '%02d' "$i").$3"
        done
    }
    add_files "$MAIN/Music/음악" "트랙_" mp3 40
    add_files "$MAIN/Music/ミュージック" "トラック_" mp3 40
    add_files "$MAIN/Photos/사진" "사진_" jpg 30
    add_files "$MAIN/Photos/写真" "写真_" jpg 30
    add_files "$MAIN/Skin/기본" "img_" bmp 40
    add_files "$MAIN/Skin/夜空" "img_" bmp 40
    add_files "$MAIN/Dictionary" "사전_" dat 25
    add_files "$MAIN/Dictionary" "辞書_" dat 25
    add_files "$APP/Windows/Fonts" "font_" ttf 10
    for lang in English 한국어 日本語; do
        mkdir -p "$MAIN/Lang/$lang"
        for ((i = 1; i <= 10; i++)); do
            printf 'message %d of the %s table\r\n' "$i" "$lang" > "$MAIN/Lang/$lang/msg_$i.txt"
        done
    done
    # Names marked as UTF-8 in the archive (zip flag bit 11).
    (cd "$APP" && bsdtar --format zip --options zip:hdrcharset=UTF-8 -cf "$WORK/app.zip" "Program Files" Windows)
    PACKAGE="$WORK/TAVRO_Q8_FW.bin"
    "$FWPKG" create -o "$PACKAGE" --model "TAVRO Q8" --version 2.00 --updater "$WORK/fwupgrader.exe" \
        --delete-list "$WORK/delete.txt" --bootloader "$WORK/eboot.bin" --system-image "$WORK/nk.bin" \
        --archive "$WORK/app.zip" >/dev/null
    note "$(find "$APP" -type f | wc -l) files in $(find "$APP" -mindepth 1 -type d | wc -l) folders; $(du -h "$PACKAGE" | cut -f1) package: $PACKAGE"
else
    step "your package: $PACKAGE"
fi
"$FWPKG" verify "$PACKAGE" --product "$PRODUCT" >/dev/null || fail "fwpkg verify $PACKAGE --product $PRODUCT refuses it"
"$FWPKG" info "$PACKAGE" > "$WORK/package-info.txt"
MODEL=$(sed -n 's/^model: "\(.*\)"$/\1/p' "$WORK/package-info.txt")
DEVICE_PACKAGE="\\NAND\\${MODEL// /_}_FW.bin"

# The sections as the device will carry them out, taken out of the package for the checks.
SECTIONS="$WORK/sections"
mkdir -p "$SECTIONS"
BOOTLOADER="" SYSTEM_IMAGE="" ARCHIVES=() DELETE_LISTS=()
while read -r number offset size type; do
    file="$SECTIONS/$number"
    case "$type" in
    0|2|3|6) dd if="$PACKAGE" of="$file" bs=1M iflag=skip_bytes,count_bytes skip=$((offset + 8)) count="$size" status=none ;;
    7) dd if="$PACKAGE" of="$file" bs=1M iflag=skip_bytes skip=$((offset + 8)) status=none ;;
    esac
    case "$type" in
    0) DELETE_LISTS+=("$file") ;;
    2) BOOTLOADER=$file ;;
    3) SYSTEM_IMAGE=$file ;;
    6|7) ARCHIVES+=("$file") ;;
    esac
done < <(grep '^section ' "$WORK/package-info.txt" | grep -v 'beyond the section count' |
    sed -n 's/^section \([0-9]*\): offset \([0-9]*\), size \([0-9]*\), type \([0-9]*\).*/\1 \2 \3 \4/p')
note "model \"$MODEL\" for product $PRODUCT; ${#DELETE_LISTS[@]} deletion list(s), boot loader: $([[ -n $BOOTLOADER ]] && echo yes || echo no), system image: $([[ -n $SYSTEM_IMAGE ]] && echo yes || echo no), ${#ARCHIVES[@]} archive(s)"

# Every listed file by its name on the device. The device tries its ANSI code page (1252 on a new
# device) and then code page 949; a line beyond ASCII is taken as 949 where it reads as such (the
# maker's lists name Korean files), else as 1252.
LISTED="$WORK/listed.txt"
: > "$LISTED"
for list in "${DELETE_LISTS[@]}"; do
    # A zero byte ends the list.
    IFS= read -r -d '' content < "$list" || true
    tr -d '\r' <<<"$content" | while IFS= read -r line; do
        [[ -z "$line" ]] && continue
        if LC_ALL=C grep -q '^[ -~]*$' <<<"$line"; then
            printf '%s\n' "$line"
        else
            korean=$(iconv -f CP949 -t UTF-8 <<<"$line" 2>/dev/null) || korean=""
            western=$(iconv -f CP1252 -t UTF-8 <<<"$line" 2>/dev/null) || western=""
            printf '%s\n' "${korean:-$western}"
        fi
    done >> "$LISTED"
done

# ---- before the upgrade -------------------------------------------------------------------------

step "the device before the upgrade: the old files, its version, its configuration"
if ((FRESH)); then
    # The files the package deletes, so that their deletion shows.
    while IFS= read -r path; do
        printf 'a file of the old firmware\r\n' > "$WORK/old-file"
        dev push "$WORK/old-file" "$path" >/dev/null
        note "devsim push ... '$path'"
    done < "$LISTED"
    dev reg set 'HKLM\TAVRO\OEMSTRINGS' OEMBuildVersion sz 1.04
    dev reg set 'HKLM\TAVRO\OEMSTRINGS' OEMBuildDate sz 20100104
    dev reg set 'HKLM\TAVRO\CONFIG' Mode dword 3
    note "installed version 1.04 (20100104); configuration key HKLM\\TAVRO\\CONFIG"
fi
BACKLIGHT='HKCU\ControlPanel\Backlight'
TIMEOUTS='HKLM\System\CurrentControlSet\Control\Power\TimeOuts'
{ dev reg export "$BACKLIGHT"; dev reg export "$TIMEOUTS"; } > "$WORK/settings-before.reg"
dev set ac off
dev push "$PACKAGE" "$DEVICE_PACKAGE" >/dev/null
note "devsim push $(basename "$PACKAGE") '$DEVICE_PACKAGE'; AC off"

# ---- the first boot: the upgrade ----------------------------------------------------------------

step "devsim boot: the launcher finds the package and hands it to fwupgrader; linkplacer runs"
dev boot | while IFS=$'\t' read -r id path; do note "started $id $path"; done
dev wait-text Cancel --timeout 30 >/dev/null || fail "fwupgrader's confirmation did not come up ($(dev log | tail -3 | tr '\n' ' '))"
UPDATER_ID=$(program_id '\Program Files\TavroApp\fwupgrader.exe')
[[ -n "$UPDATER_ID" ]] || fail "fwupgrader was not started"
note "fwupgrader $(dev ps | awk -F'\t' -v id="$UPDATER_ID" '$1 == id { print $6 }') shows: $(texts | paste -sd'|' | sed 's/|/ | /g')"
screen confirm-on-battery

step "connect AC: OK can be pressed"
dev set ac on
sleep 1 # the upgrade program looks at the adaptor every 600 ms
screen confirm-with-ac

step "tap OK: the upgrade runs"
tap_text OK || fail "no OK on screen"
deadline=$((SECONDS + 30))
while grep -qx Cancel <<<"$(texts)"; do
    ((SECONDS < deadline)) || fail "OK did not start the upgrade"
    sleep 0.1
done

step "follow the progress"
FINISHED="Turning off to complete upgrade."
last=0 seen=() messages=()
deadline=$((SECONDS + 120))
while :; do
    now=$(texts)
    grep -qxF "$FINISHED" <<<"$now" && break
    percent=$(grep -m1 -x '[0-9]*%' <<<"$now") || percent=""
    # A screen every ten percent at most: a fast machine would otherwise take one per percent.
    if [[ -n "$percent" ]] && ((${#seen[@]} == 0 || ${percent%\%} >= last + 10)); then
        # The bar moves on while the screen is taken: the picture shows a value from the one read
        # before it to the one read after it.
        screen "progress-$((${#seen[@]} + 1))"
        last=${percent%\%}
        if after=$(grep -m1 -x '[0-9]*%' <<<"$(texts)"); then
            [[ "$after" != "$percent" ]] && percent="$percent..$after"
            note "progress $percent"
            seen+=("$percent")
        else
            # The bar was gone already: that picture is the next screen, taken below by its name.
            rm "$SCREENS/$(printf '%02d' "$SHOTS")-progress-$((${#seen[@]} + 1)).png"
            SHOTS=$((SHOTS - 1))
            note "(the bar ended while the screen was taken; picture dropped)"
        fi
    elif [[ -z "$percent" ]] && grep -qx OK <<<"$now"; then
        # A message of the engine that waits for OK: the user reads it and goes on.
        message=$(grep -vx OK <<<"$now" | paste -sd' ')
        messages+=("$message")
        note "message: $message"
        screen message
        tap_text OK || true
        sleep 0.5
    fi
    running "$UPDATER_ID" || fail "fwupgrader ended before the finished box$( ((${#messages[@]})) && printf ' (messages: %s)' "${messages[*]}")"
    ((SECONDS < deadline)) || fail "no finished box within 120 s"
done
note "finished: $FINISHED"
screen finished

step "tap OK on the finished box: the device turns off"
tap_text OK || fail "no OK on the finished box"
dev wait "$UPDATER_ID" --timeout 30 >/dev/null || true
UPDATER_EXIT=$(dev ps -a | awk -F'\t' -v id="$UPDATER_ID" '$1 == id { print $3 }')
POWER_AFTER=$(dev get power)
note "fwupgrader: $UPDATER_EXIT; power: $POWER_AFTER"
screen device-off

# ---- the second boot ----------------------------------------------------------------------------

step "devsim boot again: the launcher starts the main application from the archive"
deadline=$((SECONDS + 15))
while [[ -n "$(dev ps)" ]]; do # linkplacer quits two seconds after it started
    ((SECONDS < deadline)) || fail "programs still running before the second boot: $(dev ps | cut -f5 | paste -sd' ')"
    sleep 0.2
done
MAIN_PATH='\Program Files\TavroApp\TAVRO_MAIN.exe'
BEFORE_SECOND=$(dev ps -a | wc -l)
dev boot | while IFS=$'\t' read -r id path; do note "started $id $path"; done
MAIN_ID=""
deadline=$((SECONDS + 15))
# Until the main application starts, or the launcher shows its reinstall warning (with an OK).
while [[ -z "$MAIN_ID" ]] && ((SECONDS < deadline)) && ! grep -qx OK <<<"$(texts)"; do
    MAIN_ID=$(dev ps -a | tail -n +$((BEFORE_SECOND + 1)) | DEVICE_PATH=$MAIN_PATH awk -F'\t' '$5 == ENVIRON["DEVICE_PATH"] && !id { id = $1 } END { print id }')
    [[ -z "$MAIN_ID" ]] && sleep 0.2
done
if [[ -n "$MAIN_ID" ]]; then
    dev wait-text "Stand-in for $MAIN_PATH" --timeout 10 >/dev/null || sleep 1
    note "started: $MAIN_PATH (id $MAIN_ID); on screen: $(texts | paste -sd'|' | sed 's/|/ | /g')"
fi
screen second-boot

# ---- the checks ---------------------------------------------------------------------------------

step "check the device against the package"
RESULTS=()
FAILED=0
check() { # RESULT TEXT
    local mark="ok"
    if [[ "$1" != ok ]]; then
        mark="FAILED"
        FAILED=$((FAILED + 1))
    fi
    RESULTS+=("$(printf '%-7s %s' "$mark" "$2")")
}

[[ "$POWER_AFTER" == off ]] && r=ok || r=no
check $r "device off after the upgrade (power $POWER_AFTER; fwupgrader $UPDATER_EXIT)"

if [[ -n "$SYSTEM_IMAGE" ]]; then
    line=$(dev nand compare "$SYSTEM_IMAGE") && r=ok || r=no
    check $r "NAND pages equal the system image: $line"
else
    check ok "NAND pages: the package has no system image, nothing to compare"
fi
if [[ -n "$BOOTLOADER" ]]; then
    line=$(dev nand compare --boot "$BOOTLOADER") && r=ok || r=no
    check $r "boot area equals the boot loader: $line"
else
    check ok "boot area: the package has no boot loader, nothing to compare"
fi

ARCHIVE_TREE="$WORK/archive"
mkdir -p "$ARCHIVE_TREE"
for archive in "${ARCHIVES[@]}"; do
    unzip -qq -o "$archive" -d "$ARCHIVE_TREE"
done
files=$(find "$ARCHIVE_TREE" -type f | wc -l)
folders=$(find "$ARCHIVE_TREE" -mindepth 1 -type d | wc -l)
# Files the device has besides the archive's are fine; missing or different ones are not.
problems=$(diff -rq "$ARCHIVE_TREE" "$DEVICE/fs" 2>&1 | grep -v "^Only in $DEVICE/fs" || true)
if [[ -z "$problems" ]]; then
    check ok "files installed: the archive's $files files in $folders folders, byte for byte"
else
    check no "files installed: $(wc -l <<<"$problems") of the archive's $files files missing or different, first: $(head -1 <<<"$problems" | sed "s|$ARCHIVE_TREE|archive|; s|$DEVICE/fs|device|")"
fi

listed=0 kept=()
while IFS= read -r path; do
    listed=$((listed + 1))
    relative=${path//\\//}
    if [[ -e "$DEVICE/fs$relative" && ! -e "$ARCHIVE_TREE$relative" ]]; then
        kept+=("$path")
    fi
done < "$LISTED"
if ((${#kept[@]} == 0)); then
    check ok "listed files deleted: $listed of $listed"
else
    check no "listed files deleted: ${#kept[@]} of $listed still there: ${kept[*]}"
fi

gone=()
[[ -e "$(host_path "$DEVICE_PACKAGE")" ]] || gone+=("package")
dev reg get 'HKLM\TAVRO\CONFIG' >/dev/null 2>&1 || gone+=("configuration key")
((${#gone[@]} == 2)) && r=ok || r=no
check $r "package and configuration key gone: $DEVICE_PACKAGE $([[ " ${gone[*]} " == *" package "* ]] && echo gone || echo "still there"), HKLM\\TAVRO\\CONFIG $([[ "${gone[*]}" == *configuration* ]] && echo gone || echo "still there")"

{ dev reg export "$BACKLIGHT"; dev reg export "$TIMEOUTS"; } > "$WORK/settings-after.reg"
if cmp -s "$WORK/settings-before.reg" "$WORK/settings-after.reg"; then
    check ok "settings as before: backlight and power time-outs ($(grep -c '^"' "$WORK/settings-after.reg") values)"
else
    check no "settings as before: changed: $(diff "$WORK/settings-before.reg" "$WORK/settings-after.reg" | grep '^>' | cut -c3- | paste -sd' ')"
fi

if cmp -s "$DEVICE/fs/Windows/TAVRO Launcher.lnk" "$DEVICE/fs/Windows/Desktop/TAVRO Launcher.lnk"; then
    check ok "shortcut on the desktop: \\Windows\\Desktop\\TAVRO Launcher.lnk"
else
    check no "shortcut on the desktop: \\Windows\\Desktop\\TAVRO Launcher.lnk missing or not the launcher's"
fi

dev log > "$WORK/debug.log"
if [[ -n "$MAIN_ID" ]] && grep -qF "TAVRO_LAUNCHER.exe: start \"$MAIN_PATH\"" "$WORK/debug.log"; then
    check ok "second boot started the main application: $MAIN_PATH (id $MAIN_ID, started by the launcher)"
else
    check no "second boot started the main application: $MAIN_PATH was not started ($(texts | paste -sd' ') on screen)"
fi

# ---- a film on the booted player ----------------------------------------------------------------

step "play a film on the booted player: devsim play, screens while it plays, the timing plot"
# Three seconds of a zoom into the Mandelbrot set, made here: H.264 with B pictures, as films come.
FILM="$WORK/film.mp4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "mandelbrot=size=480x270:rate=25:end_scale=0.05" -t 3 \
    -c:v libx264 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p "$FILM"
PLAYED="$WORK/film-record"
TIMING="$OUT/timing.txt"
dev play "$FILM" --timing "$TIMING" --record "$PLAYED" > "$WORK/play.txt" 2>&1 &
PLAY_PID=$!
# Playing until devsim play prints the graph's last event (its process may linger a moment after).
playing() { kill -0 "$PLAY_PID" 2>/dev/null && ! grep -q '^event ' "$WORK/play.txt"; }
# Screens while it plays: one a second from shortly after the start (the graph fills up first).
FILM_SHOTS=0
for n in 1 2 3; do
    sleep 1
    playing || break
    screen "film-$n"
    FILM_SHOTS=$((FILM_SHOTS + 1))
done
wait "$PLAY_PID" && PLAY_STATUS=0 || PLAY_STATUS=$?
note "devsim play $(basename "$FILM") --timing ... --record ...: status $PLAY_STATUS"
FIGURES=$(grep '^frames received ' "$WORK/play.txt" || true)
note "${FIGURES:-no figures: $(tail -1 "$WORK/play.txt")}"
PLOT_LINE=""
if [[ -s "$TIMING" ]]; then
    "$(dirname "$0")/plot_timing.sh" "$TIMING" "$OUT/timing.png" "film" >/dev/null && PLOT_LINE="plot $OUT/timing.png"
    note "timing: $TIMING${PLOT_LINE:+, $PLOT_LINE}"
fi

# The presented pictures against ffmpeg's decode of the film scaled the same way (bilinear, into
# RGB565, as the display device's scaler does, then widened to RGB as the screen is): the layer's
# rectangle cut out of each recorded screen. Which picture a recorded screen shows follows from the
# times: the recorder notes when it saw the layer change (it copies the layer's memory then and
# writes the screen behind), the timing file when each picture went on the layer; the offset between
# the two clocks is the least difference over all recorded pictures (the recorder looks every half
# millisecond, so it sees a change a little after it, more on a busy machine).
read -r presented late average p95 worst < <(sed -n \
    's/^frames received [0-9]* presented \([0-9]*\) late \([0-9]*\) error average \([0-9.]*\) ms p95 \([0-9.]*\) ms worst \([0-9.]*\) ms$/\1 \2 \3 \4 \5/p' \
    "$WORK/play.txt") || presented=""
PICTURES=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$FILM" || true)
recorded=0 equal=0 min_psnr="" matched=""
missed=$(sed -n 's/^recorded [0-9]* pictures in .*, \([0-9]*\) missed$/\1/p' "$WORK/play.txt")
if [[ -n "$presented" && -s "$PLAYED/record.txt" && -s "$TIMING" ]]; then
    # position=0xTTTTLLLL size=0xHHHHWWWW of the layer, from the first recorded picture.
    read -r position size < <(sed -n '1s/.*position=0x\([0-9a-f]*\) size=0x\([0-9a-f]*\).*/\1 \2/p' "$PLAYED/record.txt")
    left=$((16#${position:4:4})) top=$((16#${position:0:4})) width=$((16#${size:4:4})) height=$((16#${size:0:4}))
    # One line per recorded screen: its file and the index of the picture it shows. The renderer
    # has two display buffers and takes them in turn, and the first recorded screen is the first
    # picture (the layer was off before), so a screen's base address tells even pictures from odd
    # ones; its time, less the first screen's offset, picks the nearest picture of that parity.
    awk -F'\t' 'BEGIN { n = 0; m = 0 }
        NR == FNR { if (!/^#/) on_screen[n++] = $3; next }
        { seen[m] = $1 * 1000; file[m] = $2; match($3, /base0=0x[0-9a-f]+/); base[m++] = substr($3, RSTART + 6, RLENGTH - 6) }
        END {
            offset = seen[0] - on_screen[0]
            for (j = 0; j < m; j++) {
                best = 1e18
                for (i = base[j] == base[0] ? 0 : 1; i < n; i += 2) {
                    d = seen[j] - offset - on_screen[i]; d = d < 0 ? -d : d
                    if (d < best) { best = d; index_of = i }
                }
                print file[j], index_of
            }
        }' "$TIMING" "$PLAYED/record.txt" > "$WORK/film-matches.txt"
    recorded=$(wc -l < "$WORK/film-matches.txt")
    # PSNR of each recorded screen against the pictures named, in order, one line per screen.
    film_sequence() { # MATCHES: the recorded screens it names as WORK/film-sequence/00000.png ...
        local sequence="$WORK/film-sequence" k=0 file index
        rm -rf "$sequence"
        mkdir -p "$sequence"
        while read -r file index; do
            ln -s "$PLAYED/$file" "$sequence/$(printf '%05d' $k).png"
            k=$((k + 1))
        done < "$1"
    }
    film_psnr() { # MATCHES OUT
        local select
        film_sequence "$1"
        select=$(cut -d' ' -f2 "$1" | sed 's/.*/eq(n\\,&)/' | paste -sd+)
        ffmpeg -nostdin -hide_banner -loglevel error -framerate 25 -i "$WORK/film-sequence/%05d.png" -i "$FILM" -lavfi \
            "[0:v]crop=$width:$height:$left:$top,format=rgb24,settb=1/25,setpts=N[shown];
             [1:v]select='$select',scale=$width:$height:flags=bilinear,format=rgb565le,format=rgb24,settb=1/25,setpts=N[reference];
             [shown][reference]psnr=shortest=1:stats_file=$2" -f null - 2>/dev/null || true
        sed -n 's/.* psnr_avg:\([0-9.inf]*\).*/\1/p' "$2" 2>/dev/null
    }
    # First by content: a recorded picture identical to a reference picture is that picture (the
    # scaler's model rounds as ffmpeg's does); the others by PSNR against the picture their time
    # names, then against its neighbours of the same buffer.
    cut -d' ' -f1 "$WORK/film-matches.txt" | sed 's/.*/& 0/' > "$WORK/film-all.txt"
    film_sequence "$WORK/film-all.txt"
    ffmpeg -nostdin -loglevel error -framerate 25 -i "$WORK/film-sequence/%05d.png" \
        -vf "crop=$width:$height:$left:$top,format=rgb24" -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F', *' '{ print $6 }' > "$WORK/film-shown.md5" || true
    ffmpeg -nostdin -loglevel error -i "$FILM" -fps_mode passthrough \
        -vf "scale=$width:$height:flags=bilinear,format=rgb565le,format=rgb24" -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F', *' '{ print $6 }' > "$WORK/film-reference.md5" || true
    paste -d' ' "$WORK/film-matches.txt" "$WORK/film-shown.md5" | awk 'NR == FNR { if (!($1 in at)) at[$1] = NR - 1; next }
        { print $1, ($3 in at ? at[$3] : $2), ($3 in at ? "identical" : "?") }' "$WORK/film-reference.md5" - > "$WORK/film-compared.txt"
    matched=yes
    while read -r file index value; do
        if [[ "$value" != identical ]]; then
            value=0
            for other in "$index" $((index - 2)) $((index + 2)); do
                ((other >= 0)) || continue
                echo "$file $other" > "$WORK/film-one.txt"
                again=$(film_psnr "$WORK/film-one.txt" "$WORK/film-psnr-again.txt")
                [[ "$again" == inf ]] || awk -v p="${again:-0}" 'BEGIN { exit !(p >= 40) }' || continue
                value=$again index=$other
                break
            done
        fi
        echo "$file $index $value"
    done < "$WORK/film-compared.txt" > "$WORK/film-checked.txt"
    # Each picture found at most once, in order.
    awk '$3 == "identical" || $3 == "inf" || $3 + 0 >= 40' "$WORK/film-checked.txt" > "$WORK/film-equal.txt"
    sort -n -k2 -c "$WORK/film-equal.txt" 2>/dev/null && [[ -z "$(cut -d' ' -f2 "$WORK/film-equal.txt" | uniq -d)" ]] || matched=""
    # Every recorded screen must be its picture: the recorder copies a picture only while the
    # registers stay as they were, so a screen showing parts of two is a fault.
    equal=$(awk '$3 == "identical" || $3 == "inf" || $3 + 0 >= 40' "$WORK/film-checked.txt" | wc -l)
    min_psnr=$(awk '$3 == "identical" || $3 == "inf" || $3 + 0 >= 40 { v = ($3 == "identical" || $3 == "inf") ? 1e9 : $3 + 0
        if (!seen++ || v < least) { least = v; text = $3 } } END { print text }' "$WORK/film-checked.txt")
    [[ "$min_psnr" == identical ]] && min_psnr=inf
    note "$recorded of the $presented pictures recorded, at $left,$top ${width}x$height; $equal equal to their reference pictures, the least PSNR among them ${min_psnr:-none} dB"
fi
# Passed: the graph completed, every picture of the film was presented (the decoder drains the
# codec at the end), and the recorded ones are their reference pictures, in order.
if ((PLAY_STATUS == 0)) && [[ -n "$presented" && -n "$min_psnr" && -n "$matched" && -n "$PICTURES" ]] &&
    ((presented == PICTURES && recorded > 0 && equal == recorded)); then
    r=ok
else
    r=no
fi
check $r "film played: ${presented:-no} of its ${PICTURES:-?} pictures presented, ${equal:-0} of the $recorded recorded equal to their reference pictures (least PSNR ${min_psnr:-none} dB, 40 needed; every one must be; ${missed:-?} missed by the recorder); presentation error worst ${worst:-?} ms (average ${average:-?}, p95 ${p95:-?}), late ${late:-?}"

# What the second boot put on screen is closed as a user would (the stand-in's Close, the warning's
# OK), so that the device ends idle; a main application of your own is left running.
now=$(texts)
if grep -qx Close <<<"$now"; then
    tap_text Close
elif grep -qx OK <<<"$now"; then
    tap_text OK
fi
deadline=$((SECONDS + 10))
while [[ -n "$(dev ps)" ]] && ((SECONDS < deadline)); do
    sleep 0.2
done
dev set nand-page-us "$PAGE_US_BEFORE"

{
    echo "main job report"
    echo "device:  $DEVICE"
    echo "package: $PACKAGE ($MODEL, at $DEVICE_PACKAGE on the device)"
    printf '%s\n' "${RESULTS[@]}"
    echo "progress screens: ${#seen[@]} (at ${seen[*]:-none})"
    ((${#messages[@]})) && printf 'message shown: %s\n' "${messages[@]}"
    echo "screens: $SCREENS ($SHOTS screenshots: $(cd "$SCREENS" && ls | paste -sd' '))"
    echo "film: $FILM_SHOTS screens while it played; timing $TIMING${PLOT_LINE:+, $PLOT_LINE}"
    running_now=$(dev ps | cut -f5 | paste -sd' ')
    [[ -n "$running_now" ]] && echo "still running on the device: $running_now"
    if ((FAILED)); then
        echo "main job FAILED: $FAILED of ${#RESULTS[@]} checks failed (the FAILED lines above)"
    else
        echo "main job passed: all ${#RESULTS[@]} checks, in $SECONDS s"
    fi
} > "$REPORT"
echo
cat "$REPORT"
echo "(report: $REPORT)"
if ((FAILED)); then
    exit 1
fi
