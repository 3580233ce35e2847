#!/usr/bin/env bash
# The power-loss suite: an update is cut at chosen points and finished after the next boot, and the
# device must end as an uninterrupted update leaves it.
#
#   tests/powerloss/powerloss.sh BUILD_DIR [--checksum N] [--pages N] [--reads N] [--files N] [--keep DIR]
#
# --checksum N: N of the checksum's block reads; --pages N: N of the system image's page writes;
# --reads N: N of the archive's reads of the package; --files N: N of the archive's files, cut as
# each is made. Besides those, one point at each place between and inside the sections. --only RE
# keeps the points whose names match the extended regular expression RE; --keep DIR keeps the
# devices and their snapshots there.
#
# For each cut point: a fresh device with a package; boot; OK on the confirmation (AC on); the power
# goes at the point (a fault point armed with --cut-power, or `devsim cut-power` when a screen
# shows); `devsim boot` again and tap through every screen as a user would until the device is off;
# then its files, NAND pages, boot area, registry and settings are compared with those of a device
# that was updated without a cut. The points are reproducible: they count calls (reads of the
# package, page writes, files made), spread evenly over the counts an uninterrupted update makes.
#
# Each point ends in one of:
#   survived       the device ends as after an uninterrupted update
#   expected       it cannot end well because of what the device's software does; the line says why
#                  and what a user would see (the comparison's differences follow)
#   FAILED         anything else: a fault to mend
# The last line is "N passed, N failed" (expected ones count as passed); the exit status is 1 when
# any point FAILED.
set -uo pipefail

BUILD_DIR=${1:?usage: powerloss.sh BUILD_DIR [--checksum N] [--pages N] [--reads N] [--files N] [--only RE] [--keep DIR]}
shift
CHECKSUM=2
PAGES=3
READS=3
FILES=3
KEEP=""
ONLY=""
while (($#)); do
    case "$1" in
    --checksum) CHECKSUM=$2; shift 2 ;;
    --reads) READS=$2; shift 2 ;;
    --pages) PAGES=$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    --only) ONLY=$2; shift 2 ;;
    *) echo "powerloss.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

BIN="$(cd "$BUILD_DIR/bin" && pwd)"
DEVSIM="$BIN/devsim"
FWPKG="$BIN/fwpkg"
if [[ -n "$KEEP" ]]; then
    WORK="$KEEP"
    rm -rf "$WORK"
    mkdir -p "$WORK"
else
    WORK="$(mktemp -d /tmp/powerloss.XXXXXX)"
    trap 'rm -rf "$WORK"' EXIT
fi

PACKAGE='\NAND\TAVRO_Q8_FW.bin'
MAIN='\Program Files\TavroApp\TAVRO_MAIN.exe'
PAGE_WRITE='ioctl:DSK1:0x00222804'
BOOT_WRITE='ioctl:DSK1:0x0022280C'
TIMEOUT=90

# ---- the package ------------------------------------------------------------------------------------
# A deletion list naming two files the device has, a boot loader, a system image of 1 MiB (256 page
# writes), and an in-place archive of folders and files with the main application last, as a maker
# would pack it: the launcher starts the main application as soon as it exists.
make_package() {
    local src="$WORK/src"
    mkdir -p "$src/app/Program Files/TavroApp/data" "$src/app/Windows/Fonts"
    printf '\\Windows\\old_player.dll\r\n\\NAND\\old_settings.dat\r\n' > "$src/delete.txt"
    head -c 70000 /dev/urandom > "$src/eboot.bin"
    head -c 1048576 /dev/urandom > "$src/nk.bin"
    local i
    for i in $(seq -w 1 24); do
        head -c $((3000 + 977 * 10#$i)) /dev/urandom > "$src/app/Program Files/TavroApp/data/clip$i.dat"
    done
    head -c 200000 /dev/urandom > "$src/app/Windows/Fonts/font.ttf"
    printf 'ProgramVersion=2.00\nProgramBuildDate=20101201\n' > "$src/app/Program Files/TavroApp/TR_PROGRAMVER.dat"
    # Programs without their debugging sections: the package is read whole at every run.
    strip -o "$src/TAVRO_MAIN.exe" "$BIN/devsim-standin"
    strip -o "$src/fwupgrader" "$BIN/fwupgrader"
    (cd "$src/app" && zip -q -r -X ../app.zip Windows 'Program Files')
    mkdir -p "$src/main/Program Files/TavroApp"
    mv "$src/TAVRO_MAIN.exe" "$src/main/Program Files/TavroApp/TAVRO_MAIN.exe"
    (cd "$src/main" && zip -q -X ../app.zip 'Program Files/TavroApp/TAVRO_MAIN.exe')
    "$FWPKG" create -o "$WORK/package.bin" --model "TAVRO Q8" --version 2.00 --updater "$src/fwupgrader" \
        --delete-list "$src/delete.txt" --bootloader "$src/eboot.bin" --system-image "$src/nk.bin" \
        --archive "$src/app.zip" >/dev/null || { echo "fwpkg failed" >&2; exit 1; }
    # The archive's files in the order the engine makes them.
    unzip -Z1 "$src/app.zip" | grep -v '/$' | sed 's|/|\\|g; s|^|\\|' > "$WORK/archive-files.txt"
}

# ---- a device and the user's hands ------------------------------------------------------------------
dv() { "$DEVSIM" -C "$DEV" "$@"; }

fresh_device() {
    DEV="$1"
    rm -rf "$DEV"
    "$DEVSIM" init "$DEV" --ac on >/dev/null 2>&1 || { echo "devsim init failed" >&2; exit 1; }
    printf 'old player\r\n' > "$WORK/old1"
    dv push "$WORK/old1" '\Windows\old_player.dll' >/dev/null
    dv push "$WORK/old1" '\NAND\old_settings.dat' >/dev/null
    dv push "$WORK/package.bin" "$PACKAGE" >/dev/null
}

running_programs() { dv ps | awk -F'\t' '$3 == "running"' | wc -l; }

# The centre of a text on screen, or nothing.
text_at() { dv texts 2>/dev/null | awk -F'\t' -v text="$1" '$6 == text { print int($2 + $4 / 2), int($3 + $5 / 2); exit }'; }

# Boots the device and goes through whatever the screens ask until the device is off and nothing
# runs. Prints what happened: "off", "main" (the main application started), "stuck" (nothing to do
# and the device still on), with the boxes seen on the way.
boot_and_finish() {
    dv boot >/dev/null 2>&1
    finish
}

finish() {
    local seen="" deadline=$((SECONDS + TIMEOUT)) last="" tapped=0
    while ((SECONDS < deadline)); do
        if dv windows 2>/dev/null | grep -q 'stand-in TAVRO_MAIN.exe'; then
            echo "main$seen"
            return
        fi
        local texts
        texts=$(dv texts 2>/dev/null | awk -F'\t' '{ print $6 }')
        local ok
        ok=$(text_at OK)
        if [[ -n "$ok" ]]; then
            local box
            box=$(grep -v -x -e OK -e Cancel <<<"$texts" | grep -v '%$' | tr '\n' ' ' | sed 's/ *$//')
            # One tap per box, as a person gives it: OK on the finished box starts a one-second
            # power-off timer that each further OK starts again, so tapping on while it runs would
            # hold the power-off back. The same box still there after 3 s gets another tap.
            if [[ "$box" != "$last" ]] || ((SECONDS - tapped >= 3)); then
                [[ "$box" != "$last" ]] && seen+=" [$box]" && last="$box"
                dv tap $ok >/dev/null
                tapped=$SECONDS
            fi
            sleep 0.3
            continue
        fi
        if [[ "$(dv get power)" == off && "$(running_programs)" == 0 ]]; then
            echo "off$seen"
            return
        fi
        sleep 0.2
    done
    echo "stuck$seen"
}

# Boots, confirms, and waits until the armed cut point has cut the power.
boot_until_cut() {
    dv boot >/dev/null 2>&1
    local deadline=$((SECONDS + TIMEOUT))
    while ((SECONDS < deadline)); do
        [[ "$(dv get power)" == off ]] && { sleep 0.2; return 0; }
        local ok
        ok=$(text_at OK)
        if [[ -n "$ok" ]] && dv texts | grep -q $'\tCancel$'; then
            dv tap $ok >/dev/null
        fi
        sleep 0.2
    done
    return 1
}

# What the comparison looks at: every file of fs/ with its bytes, the NAND medium and the boot area,
# the registry, the settings.
snapshot() {
    local dev="$1" out="$2"
    mkdir -p "$out"
    (cd "$dev/fs" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) > "$out/files"
    (cd "$dev/fs" && find . -type d | sort) > "$out/folders"
    { sha256sum < "$dev/hw/nand.img"; stat -c %s "$dev/hw/nand.img"; } > "$out/nand" 2>/dev/null
    sha256sum < "$dev/hw/boot.img" > "$out/boot" 2>/dev/null
    DEV="$dev" dv reg export > "$out/registry"
    DEV="$dev" dv get > "$out/settings"
}

# The parts of two snapshots that differ, one word each.
differences() {
    local a="$1" b="$2" part diffs=""
    for part in files folders nand boot registry settings; do
        cmp -s "$a/$part" "$b/$part" || diffs+=" $part"
    done
    echo "${diffs# }"
}

# ---- the cut points ---------------------------------------------------------------------------------
# One line each: NAME|FAULT POINT|NTH, or NAME|screen|TEXT for a cut made from the desk while TEXT is
# on screen.
# spread COUNT TOTAL: COUNT numbers from 1 to TOTAL, the middles of COUNT equal slices.
spread() {
    local count=$1 total=$2 i
    ((count > total)) && count=$total
    for ((i = 1; i <= count; i++)); do echo $(((2 * i - 1) * total / (2 * count) + 1)); done
}

# An uninterrupted update, counting the calls the cut points count: reads of the package before the
# user's OK (the launcher's and the updater's own checks) and in all, and system image page writes.
census() {
    fresh_device "$WORK/reference"
    dv fault add "read:$PACKAGE" --nth 1000000000 >/dev/null
    dv fault add "$PAGE_WRITE" --nth 1000000000 >/dev/null
    dv boot >/dev/null 2>&1
    dv wait-text Cancel --timeout $TIMEOUT >/dev/null || { echo "the confirmation never showed" >&2; exit 1; }
    READS_BEFORE_OK=$(seen_of 1)
    REF_OUTCOME=$(finish)
    TOTAL_READS=$(seen_of 1)
    TOTAL_PAGES=$(seen_of 2)
    dv fault clear
    snapshot "$WORK/reference" "$WORK/reference.snap"
}

seen_of() { dv fault list | awk -F'\t' -v id="$1" '$1 == id { sub("seen=", "", $5); print $5 }'; }

# The points, in the order of the update. The package's reads after the OK are: the checksum's
# blocks of 1 MiB, then per section its header and its data (the deletion list and the boot loader
# in one read each, the system image one read per page write), then the archive's reads.
cut_points() {
    local n blocks=$(( ($(stat -c %s "$WORK/package.bin") - 76 + 1048575) / 1048576 ))
    local checksum_end=$((READS_BEFORE_OK + blocks))
    local image_start=$((checksum_end + 5)) archive_start=$((checksum_end + 6 + TOTAL_PAGES + 1))
    echo "launcher, extracting the updater|read:$PACKAGE|1"
    for n in $(spread "$CHECKSUM" "$blocks"); do echo "checksum, block $n of $blocks|read:$PACKAGE|$((READS_BEFORE_OK + n))"; done
    echo "checksum done, reading the first section header|read:$PACKAGE|$((checksum_end + 1))"
    echo "deletion list, before its second file|delete:\\NAND\\old_settings.dat|1"
    echo "deletion list done, reading the next section header|read:$PACKAGE|$((checksum_end + 3))"
    echo "boot loader, staging EBOOT.rom|write:\\NAND\\EBOOT.rom|1"
    echo "boot loader, programming the boot area|$BOOT_WRITE|1"
    echo "boot loader programmed, EBOOT.rom not yet removed|delete:\\NAND\\EBOOT.rom|1"
    echo "boot loader done, reading the next section header|read:$PACKAGE|$image_start"
    echo "system image, first page write|$PAGE_WRITE|1"
    for n in $(spread "$PAGES" "$TOTAL_PAGES"); do echo "system image, page write $n of $TOTAL_PAGES|$PAGE_WRITE|$n"; done
    echo "system image done, reading the next section header|read:$PACKAGE|$((archive_start - 1))"
    local archive_reads=$((TOTAL_READS - archive_start + 1))
    for n in $(spread "$READS" "$archive_reads"); do echo "archive, package read $n of $archive_reads|read:$PACKAGE|$((archive_start + n - 1))"; done
    local total_files
    total_files=$(wc -l < "$WORK/archive-files.txt")
    for n in $(spread "$FILES" "$total_files"); do
        local file
        file=$(sed -n "${n}p" "$WORK/archive-files.txt")
        echo "archive, creating file $n of $total_files ($file)|create:$file|1"
    done
    echo "archive, writing the main application|write:$MAIN|2"
    echo "success, before the package is deleted|delete:$PACKAGE|1"
    echo "finished box on screen (package deleted)|screen|Turning off to complete upgrade."
}

# Where the update was when the power went, from the updater's own debug lines before the cut, and
# how many system image pages had been programmed (from the disk driver's journal).
phase_at_cut() {
    local dev="$1" marker
    marker=$(awk '/power: cut/ { exit } /^fwupgrader.exe: [0-9]+ (CFirmware::Firm_|Read ".*" File Done|DELETING FILE Done|EBOOT SPL Write Done|Kernel Write Done)/ { last = $0 } END { print last }' "$dev/log/debug.log")
    case "$marker" in
    "") echo "before the update started" ;;
    *Firm_Start* | *Firm_CheckSum*) echo "checksum" ;;
    *"File Done"*) echo "checksum done" ;;
    *Firm_DeleteFileFromList*) echo "deletion list" ;;
    *"DELETING FILE Done"*) echo "between deletion list and boot loader" ;;
    *Firm_Eboot_SPL*) echo "boot loader" ;;
    *"EBOOT SPL Write Done"*) echo "between boot loader and system image" ;;
    *Firm_Kernel*) echo "system image" ;;
    *"Kernel Write Done"*) echo "between system image and archive" ;;
    *Firm_Application*) echo "archive or after it" ;;
    *) echo "unknown" ;;
    esac
}

pages_programmed() { { tr -d '\0' < "$1/hw/dsk1.journal"; } 2>/dev/null | grep -c '^code=0x00222804 .* ok$'; }

# Why a point cannot end well, from where it lies; empty when it should survive.
expected_reason() {
    local phase="$1" pages="$2" outcome="$3" fault="$4"
    if [[ "$phase" == "system image" && "$pages" -gt 0 ]]; then
        echo "the new boot loader is programmed and the system image half-written ($pages of $TOTAL_PAGES page writes): a real player cannot start its system, so it never reaches the launcher to run the update again; the user sees a player that does not start and needs the maker's recovery (the simulated device starts its programs without an image, so here the update finished)"
        return
    fi
    if [[ "$fault" == screen ]]; then
        echo "the package is deleted and the finished box waits for OK: the backlight and idle time-outs are written back, and \"OffType\" set, only by that OK; after the cut the main application starts and the player keeps the updater's values (the screen never dims, the player never sleeps) until they are set again"
        return
    fi
    case "$outcome" in
    main*)
        echo "the main application was whole when the power went: the launcher starts it at every boot and never looks for the package again, so the update is not finished: the package stays (and the configuration key, when the cut came before its deletion), and so do the updater's backlight and idle time-outs (the screen never dims, the player never sleeps); the user sees the new software start"
        return ;;
    esac
}

# ---- the run ----------------------------------------------------------------------------------------
make_package
census
if [[ "${REF_OUTCOME%% *}" != off ]]; then
    echo "the uninterrupted update did not end with the device off: $REF_OUTCOME" >&2
    exit 1
fi
echo "package: $(stat -c %s "$WORK/package.bin") bytes; an uninterrupted update reads it $TOTAL_READS times and writes $TOTAL_PAGES system image pages"

passed=0 failed=0 survived=0 expected=0 index=0
while IFS='|' read -r name fault nth; do
    index=$((index + 1))
    fresh_device "$WORK/point$index"
    if [[ "$fault" == screen ]]; then
        dv boot >/dev/null 2>&1
        deadline=$((SECONDS + TIMEOUT))
        while ((SECONDS < deadline)); do
            ok=$(text_at OK)
            if [[ -n "$ok" ]] && dv texts | grep -q $'\tCancel$'; then dv tap $ok >/dev/null; fi
            dv texts | grep -qF "$nth" && break
            sleep 0.2
        done
        dv cut-power >/dev/null
    else
        dv fault add "$fault" --nth "$nth" --cut-power >/dev/null
        if ! boot_until_cut; then
            echo "FAILED    $name: the power was never cut (the point was not reached)"
            failed=$((failed + 1))
            continue
        fi
        dv fault clear
    fi
    phase=$(phase_at_cut "$DEV")
    pages=$(pages_programmed "$DEV")
    outcome=$(boot_and_finish)
    snapshot "$DEV" "$WORK/point$index.snap"
    diffs=$(differences "$WORK/reference.snap" "$WORK/point$index.snap")
    reason=$(expected_reason "$phase" "$pages" "$outcome" "$fault")
    if [[ -n "$reason" ]]; then
        echo "expected  $name [$phase]: $reason; after the next boot: ${outcome%% *}${diffs:+, differs in: $diffs}"
        expected=$((expected + 1))
        passed=$((passed + 1))
    elif [[ "${outcome%% *}" == off && -z "$diffs" ]]; then
        echo "survived  $name [$phase]"
        survived=$((survived + 1))
        passed=$((passed + 1))
    else
        echo "FAILED    $name [$phase]: after the next boot: $outcome${diffs:+; differs in: $diffs}"
        failed=$((failed + 1))
    fi
done < <(cut_points | grep -E -- "${ONLY:-.}")

echo "cut points: $index tried, $survived survived, $expected expected-unsurvivable, $failed failed"
echo "$passed passed, $failed failed"
((failed == 0))
