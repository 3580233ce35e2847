#!/usr/bin/env bash
# The power-loss sweep: an update is cut at its I/O calls, one cut per fresh device, and finished
# through the real boot path; every device must end as an uninterrupted update leaves it, or, inside
# the flash window, refuse to start until the maker's recovery brings it back and finishes the update.
#
#   tests/powerloss/powerloss.sh BUILD_DIR prepare WORK [--stride N] [--read-stride R] [--only RE]
#   tests/powerloss/powerloss.sh BUILD_DIR shard WORK K N
#   tests/powerloss/powerloss.sh BUILD_DIR table WORK
#   tests/powerloss/powerloss.sh BUILD_DIR run [--stride N] [--only RE] [--keep DIR]
#
# prepare: the package (a deletion list, a boot loader, a system image and an in-place archive that
# lists the main application first, as a maker may zip it), a pristine device, and an uninterrupted
# update as the reference: every read, write, create, delete, request to "DSK1:" and registry change
# of the update is counted by a point armed never to fire (`read:*` ... `reg:*` with --nth 1000000000,
# their `seen`), from the first boot to the device off. Every one of those calls is a cut point, but
# reads: a read changes nothing, so a cut at it leaves the device as the cut at the next change does;
# every Rth read is tried (--read-stride R, default 100; the archive reader's thousands of small
# header reads would otherwise make the sweep hours long);
# --stride N keeps every Nth of them (spread over the kinds; POWERLOSS_STRIDE in the environment
# wins), --only RE those whose names match.
# shard K N: the points whose index is K modulo N, each on a fresh copy of the pristine device: armed
# with --cut-power, `devsim boot`, OK on the confirmation once OK is enabled (AC on), until the power
# goes; then `devsim boot` again and OK on every box a user is shown, again after every further boot,
# until the update has ended. A point lands in one class:
#   survived     the device ends equal to the reference: every file byte for byte and the folders,
#                NAND pages and boot area, the registry (but "OffType", which says how the player last
#                went down: by its own power-off or by a cut), the settings; no record of an update
#                left, no unfinished programming of "DSK1:".
#   flash window the cut came while the boot area or the system image was being programmed: the next
#                `devsim boot` must refuse in one line, start nothing and exit 1; `devsim recover` with
#                the package's image, then a boot, must finish the update, equal to the reference.
#   FAILED       anything else, with what differs.
# table: the one table of all shards (tried, survived, inside the flash window, failed) and the
# failures; exit status 1 when a point failed, when no point ran, or when a shard's results are
# missing. run: prepare, one shard of all, table (for a person at a desk; ctest shards it).
set -uo pipefail

usage() {
    echo "usage: powerloss.sh BUILD_DIR prepare WORK [--stride N] [--only RE] | shard WORK K N | table WORK | run [--stride N] [--only RE] [--keep DIR]" >&2
    exit 2
}

BUILD_DIR=${1:-}
MODE=${2:-}
[[ -n "$BUILD_DIR" && -n "$MODE" ]] || usage
BIN="$(cd "$BUILD_DIR/bin" && pwd)" || exit 2
DEVSIM="$BIN/devsim"
FWPKG="$BIN/fwpkg"

PACKAGE='\NAND\TAVRO_Q8_FW.bin'
MAIN='\Program Files\TavroApp\TAVRO_MAIN.exe'
TIMEOUT=120
# The kinds of call counted, each matching every call of its kind in every program of the device.
KINDS=('read:*' 'write:*' 'create:*' 'delete:*' 'ioctl:DSK1:*' 'reg:*')
NEVER=1000000000

dv() { "$DEVSIM" -C "$DEV" "$@"; }

# A device whose programs outlive its folder runs on for good: whatever way this script ends, the
# device it was working on has its power cut, and so has every device of a run before it.
DEV=""
end_device() { [[ -n "$DEV" && -f "$DEV/state.db" ]] && "$DEVSIM" -C "$DEV" cut-power >/dev/null 2>&1; return 0; }
trap end_device EXIT
trap 'exit 143' TERM INT
cut_power_under() {
    local root="$1" db
    [[ -d "$root" ]] || return 0
    for db in "$root"/*/state.db; do
        [[ -f "$db" ]] && "$DEVSIM" -C "${db%/state.db}" cut-power >/dev/null 2>&1
    done
    return 0
}

# ---- the package ------------------------------------------------------------------------------------
make_package() {
    local work="$1" src="$1/src"
    mkdir -p "$src/app/Program Files/TavroApp/data" "$src/app/Windows/Fonts"
    printf '\\Windows\\old_player.dll\r\n\\NAND\\old_settings.dat\r\n' > "$src/delete.txt"
    head -c 6000 /dev/urandom > "$work/eboot.bin"
    # Ten blocks of 4096 bytes, the last padded in the package.
    head -c 40000 /dev/urandom > "$work/nk.bin"
    local i
    for i in 1 2 3; do
        head -c $((3000 + 977 * i)) /dev/urandom > "$src/app/Program Files/TavroApp/data/clip$i.dat"
    done
    head -c 20000 /dev/urandom > "$src/app/Windows/Fonts/font.ttf"
    printf 'ProgramVersion=2.00\nProgramBuildDate=20101201\n' > "$src/app/Program Files/TavroApp/TR_PROGRAMVER.dat"
    # Programs without their debugging sections: the package is read whole at every run.
    strip -o "$src/app/Program Files/TavroApp/TAVRO_MAIN.exe" "$BIN/devsim-standin"
    strip -o "$src/fwupgrader" "$BIN/fwupgrader"
    # The main application first, the rest after it: a cut anywhere later leaves it whole.
    (cd "$src/app" && zip -q -X ../app.zip 'Program Files/TavroApp/TAVRO_MAIN.exe' &&
        zip -q -r -X ../app.zip Windows 'Program Files' -x 'Program Files/TavroApp/TAVRO_MAIN.exe')
    "$FWPKG" create -o "$work/package.bin" --model "TAVRO Q8" --version 2.00 --updater "$src/fwupgrader" \
        --delete-list "$src/delete.txt" --bootloader "$work/eboot.bin" --system-image "$work/nk.bin" \
        --archive "$src/app.zip" >/dev/null || { echo "fwpkg failed" >&2; exit 1; }
}

# A device as the sweep starts each point: AC on, two files the deletion list names, the package on
# the NAND. Only the launcher boots: the shortcut installer's calls would interleave with the
# launcher's at an order of their own, and a count would not name one call.
make_pristine() {
    DEV="$1"
    "$DEVSIM" init "$DEV" --ac on >/dev/null 2>&1 || { echo "devsim init failed" >&2; exit 1; }
    dv reg delete 'HKLM\Init' Launch90 >/dev/null
    printf 'old player\r\n' > "$WORK/old1"
    dv push "$WORK/old1" '\Windows\old_player.dll' >/dev/null
    dv push "$WORK/old1" '\NAND\old_settings.dat' >/dev/null
    dv push "$WORK/package.bin" "$PACKAGE" >/dev/null
}

fresh_device() {
    DEV="$1"
    rm -rf "$DEV"
    cp -a "$WORK/pristine" "$DEV"
}

running_programs() { dv ps | awk -F'\t' '$3 == "running"' | wc -l; }

# The centre of a text on screen, or nothing.
text_at() { dv texts 2>/dev/null | awk -F'\t' -v text="$1" '$6 == text { print int($2 + $4 / 2), int($3 + $5 / 2); exit }'; }

# Goes through whatever the screens ask until the update has ended. Prints "off" (the device powered
# itself off, nothing runs), "main" (the main application started), or "stuck" (nothing to do and
# neither), with the boxes seen on the way.
finish() {
    local seen="" deadline=$((SECONDS + TIMEOUT)) last="" tapped=0
    while ((SECONDS < deadline)); do
        if dv windows 2>/dev/null | grep -q 'stand-in TAVRO_MAIN.exe'; then
            echo "main$seen"
            return
        fi
        local ok
        ok=$(text_at OK)
        if [[ -n "$ok" ]]; then
            local box
            box=$(dv texts 2>/dev/null | awk -F'\t' '{ print $6 }' | grep -v -x -e OK -e Cancel | grep -v '%$' | tr '\n' ' ' | sed 's/ *$//')
            # One tap per box, as a person gives it: OK on the finished box starts a one-second
            # power-off timer that each further OK starts again. The same box still there after 3 s
            # gets another tap (the confirmation's OK is enabled by a poll of the AC line).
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

# Boots and gives OK on every box (the confirmation, the finished box) until the armed cut point has
# cut the power; fails when the device went off, or stopped, without it.
boot_until_cut() {
    dv boot >/dev/null 2>&1
    local deadline=$((SECONDS + TIMEOUT)) last="" tapped=0
    while ((SECONDS < deadline)); do
        if [[ "$(dv get power)" == off && "$(running_programs)" == 0 ]]; then
            dv fault list | grep -q $'\tfired=1' && return 0
            return 1
        fi
        local ok
        ok=$(text_at OK)
        if [[ -n "$ok" ]]; then
            local box
            box=$(dv texts 2>/dev/null | awk -F'\t' '{ print $6 }' | tr '\n' ' ')
            if [[ "$box" != "$last" ]] || ((SECONDS - tapped >= 3)); then
                dv tap $ok >/dev/null
                last="$box"
                tapped=$SECONDS
            fi
        fi
        sleep 0.2
    done
    return 1
}

# What the comparison looks at.
snapshot() {
    local out="$1"
    mkdir -p "$out"
    (cd "$DEV/fs" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) > "$out/files"
    (cd "$DEV/fs" && find . -type d | sort) > "$out/folders"
    { sha256sum < "$DEV/hw/nand.img"; stat -c %s "$DEV/hw/nand.img"; } > "$out/nand" 2>/dev/null
    sha256sum < "$DEV/hw/boot.img" > "$out/boot" 2>/dev/null
    (cd "$DEV/hw" && ls -- *.programming 2>/dev/null) > "$out/programming"
    # "OffType" says how the player last went down; the registry export writes a value per line.
    dv reg export | grep -v -i '^"OffType"=' > "$out/registry"
    dv get > "$out/settings"
}

differences() {
    local a="$1" b="$2" part diffs=""
    for part in files folders nand boot programming registry settings; do
        cmp -s "$a/$part" "$b/$part" || diffs+=" $part"
    done
    echo "${diffs# }"
}

seen_of() { dv fault list | awk -F'\t' -v point="$1" '$2 == point { sub("seen=", "", $5); print $5 }'; }

# ---- prepare ----------------------------------------------------------------------------------------
prepare() {
    local stride=1 only="" read_stride=100
    while (($#)); do
        case "$1" in
        --stride) stride=$2; shift 2 ;;
        --read-stride) read_stride=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        *) usage ;;
        esac
    done
    # The whole sweep on demand, without another configuration of the build.
    stride=${POWERLOSS_STRIDE:-$stride}
    cut_power_under "$WORK"
    rm -rf "$WORK"
    mkdir -p "$WORK/results"
    make_package "$WORK"
    make_pristine "$WORK/pristine"

    fresh_device "$WORK/reference"
    local kind
    for kind in "${KINDS[@]}"; do dv fault add "$kind" --nth $NEVER >/dev/null || exit 1; done
    local started=$SECONDS
    dv boot >/dev/null 2>&1
    local outcome
    outcome=$(finish)
    if [[ "${outcome%% *}" != off ]]; then
        echo "the uninterrupted update did not end with the device off: $outcome" >&2
        dv cut-power >/dev/null
        exit 1
    fi
    echo "an uninterrupted update: $((SECONDS - started)) s" > "$WORK/reference.txt"
    : > "$WORK/all-points"
    for kind in "${KINDS[@]}"; do
        local total n
        total=$(seen_of "$kind")
        echo "$kind: $total calls" >> "$WORK/reference.txt"
        # A read changes nothing on the device: a cut at it leaves the device as a cut at the next
        # change does, and the archive's reader reads its headers a few bytes a call (thousands of
        # calls). Every read_stride-th read is tried, the first and the last of them always.
        local step=1
        [[ "$kind" == 'read:*' ]] && step=$read_stride
        for ((n = 1; n <= total; n++)); do
            if ((step == 1 || n == 1 || n == total || n % step == 0)); then echo "$kind|$n|$total" >> "$WORK/all-points"; fi
        done
    done
    dv fault clear >/dev/null
    dv cut-power >/dev/null
    snapshot "$WORK/reference.snap"
    rm -rf "$WORK/reference"
    DEV=""
    # Every Nth, from the middle of the first stride, so that a coarse stride still reaches each kind.
    awk -v stride="$stride" 'NR % stride == int((stride + 1) / 2) % stride' "$WORK/all-points" \
        | grep -E -- "${only:-.}" > "$WORK/points"
    echo "package: $(stat -c %s "$WORK/package.bin") bytes; $(wc -l < "$WORK/all-points") cut points (every call but reads, every ${read_stride}th read), $(wc -l < "$WORK/points") chosen (stride $stride)" >> "$WORK/reference.txt"
    cat "$WORK/reference.txt"
}

# ---- one point --------------------------------------------------------------------------------------
# Where the update was when the power went, from the upgrade program's debug lines before the cut.
phase_at_cut() {
    local marker
    marker=$(awk '/power: cut/ { exit } /^(fwupgrader.exe|TAVRO_LAUNCHER.exe): / { last = $0 } END { print last }' "$DEV/log/debug.log")
    case "$marker" in
    "") echo "before the upgrade program" ;;
    *Launcher*) echo "launcher" ;;
    *Firm_Start* | *Firm_CheckSum*) echo "checksum" ;;
    *"File Done"*) echo "checksum done" ;;
    *Firm_DeleteFileFromList*) echo "deletion list" ;;
    *"DELETING FILE Done"*) echo "after the deletion list" ;;
    *Firm_Eboot_SPL*) echo "boot loader" ;;
    *"EBOOT SPL Write Done"*) echo "after the boot loader" ;;
    *Firm_Kernel*) echo "system image" ;;
    *"Kernel Write Done"*) echo "after the system image" ;;
    *Firm_Application*) echo "archive" ;;
    *"~CFirmware"* | *"Close()"*) echo "after the update" ;;
    *) echo "confirmation" ;;
    esac
}

# Boots once more after the cut; inside the flash window the boot must refuse and the maker's
# recovery bring the player back. Prints the class and what happened.
run_point() {
    local index="$1" point="$2" nth="$3" total="$4"
    local name="$point $nth of $total"
    fresh_device "$WORK/point$index"
    dv fault add "$point" --nth "$nth" --cut-power >/dev/null
    if ! boot_until_cut; then
        dv cut-power >/dev/null
        echo "FAILED|$name|the power was never cut (the call was not reached)"
        return
    fi
    dv fault clear >/dev/null
    local phase class=survived
    phase=$(phase_at_cut)
    local booted
    booted=$(dv boot 2>&1 >/dev/null)
    if [[ $? -ne 0 ]]; then
        # Inside the flash window: one line, nothing started, then the factory download.
        if [[ "$booted" != *"incomplete: the player does not start; recovery needed"* || $(wc -l <<<"$booted") -ne 1 ]]; then
            dv cut-power >/dev/null
            echo "FAILED|$name [$phase]|the boot after the cut failed: $booted"
            return
        fi
        if [[ "$(running_programs)" != 0 ]]; then
            dv cut-power >/dev/null
            echo "FAILED|$name [$phase]|the refused boot started programs"
            return
        fi
        class=flash
        [[ "$booted" == *"boot loader"* ]] && dv recover --boot-loader "$WORK/eboot.bin" >/dev/null
        [[ "$booted" == *"system image"* ]] && dv recover --system-image "$WORK/nk.bin" >/dev/null
        if ! dv boot >/dev/null 2>&1; then
            dv cut-power >/dev/null
            echo "FAILED|$name [$phase]|the boot after the recovery failed"
            return
        fi
    fi
    local outcome
    outcome=$(finish)
    dv cut-power >/dev/null
    snapshot "$WORK/point$index.snap"
    local diffs
    diffs=$(differences "$WORK/reference.snap" "$WORK/point$index.snap")
    if [[ "${outcome%% *}" == stuck || -n "$diffs" ]]; then
        echo "FAILED|$name [$phase]|after the next boot: $outcome${diffs:+; differs in: $diffs}"
        return
    fi
    echo "$class|$name [$phase]|${outcome%% *}"
}

shard() {
    local k="$1" n="$2" index=0 point nth total
    [[ -f "$WORK/points" ]] || { echo "no points: run prepare first" >&2; exit 1; }
    local out="$WORK/results/shard$k-of-$n.txt"
    : > "$out"
    while IFS='|' read -r point nth total; do
        index=$((index + 1))
        ((index % n == k)) || continue
        local line
        # Known here too (run_point runs in a subshell), for the cut on the way out.
        DEV="$WORK/point$index"
        line=$(run_point "$index" "$point" "$nth" "$total")
        echo "$index|$line" >> "$out"
        echo "${line%%|*}  ${line#*|}"
        if [[ -z "$KEEP" ]]; then
            rm -rf "$WORK/point$index" "$WORK/point$index.snap"
            DEV=""
        fi
    done < "$WORK/points"
    echo "done" > "$out.done"
}

# ---- the table --------------------------------------------------------------------------------------
table() {
    local expected shards_ok=1 file
    expected=$(wc -l < "$WORK/points" 2>/dev/null || echo 0)
    for file in "$WORK"/results/shard*.txt; do
        [[ -e "$file" ]] || continue
        [[ -e "$file.done" ]] || { echo "shard ${file##*/} did not finish"; shards_ok=0; }
    done
    local tried survived flash failed
    tried=$(cat "$WORK"/results/shard*.txt 2>/dev/null | wc -l)
    survived=$(cat "$WORK"/results/shard*.txt 2>/dev/null | awk -F'|' '$2 == "survived"' | wc -l)
    flash=$(cat "$WORK"/results/shard*.txt 2>/dev/null | awk -F'|' '$2 == "flash"' | wc -l)
    failed=$(cat "$WORK"/results/shard*.txt 2>/dev/null | awk -F'|' '$2 == "FAILED"' | wc -l)
    {
        cat "$WORK/reference.txt" 2>/dev/null
        printf '| points tried | survived | inside the flash window | failed |\n|---|---|---|---|\n'
        printf '| %d | %d | %d | %d |\n' "$tried" "$survived" "$flash" "$failed"
        cat "$WORK"/results/shard*.txt 2>/dev/null | awk -F'|' '$2 == "flash" { print "flash window: " $3 }' | sort -u | head -40
        cat "$WORK"/results/shard*.txt 2>/dev/null | awk -F'|' '$2 == "FAILED" { print "FAILED: " $3 ": " $4 }'
    } | tee "$WORK/table.txt"
    local bad=$failed
    if ((tried == 0)); then
        echo "no cut point ran"
        bad=$((bad + 1))
    elif ((tried != expected)); then
        echo "$tried of $expected chosen points have a result"
        bad=$((bad + 1))
    fi
    ((shards_ok)) || bad=$((bad + 1))
    echo "$((tried - failed)) passed, $bad failed"
    ((bad == 0))
}

KEEP=""
case "$MODE" in
prepare)
    WORK=${3:-}; [[ -n "$WORK" ]] || usage
    prepare "${@:4}" ;;
shard)
    WORK=${3:-}; [[ -n "$WORK" && $# -eq 5 ]] || usage
    shard "$4" "$5" ;;
table)
    WORK=${3:-}; [[ -n "$WORK" ]] || usage
    table ;;
run)
    args=()
    shift 2
    while (($#)); do
        case "$1" in
        --keep) KEEP=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
        esac
    done
    WORK=${KEEP:-$(mktemp -d /tmp/powerloss.XXXXXX)}
    prepare "${args[@]}" || exit 1
    shard 0 1
    table
    status=$?
    if [[ -z "$KEEP" ]]; then
        cut_power_under "$WORK"
        rm -rf "$WORK"
    fi
    exit $status ;;
*) usage ;;
esac
