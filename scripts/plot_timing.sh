#!/usr/bin/env bash
# Plots a timing file of `devsim play --timing FILE` as a PNG for a person to look at: the presentation
# error of every picture (ms, positive when it reached the screen after its time) against its
# presentation time (s), late pictures in red, with the figures in the title.
#
#   scripts/plot_timing.sh TIMING PNG [TITLE]
#
# gnuplot (Debian's gnuplot-nox, in scripts/packages.txt) draws it: its png terminal needs no display.
set -euo pipefail
if (($# < 2)); then
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
TIMING=$1
PNG=$2
TITLE=${3:-$(basename "$TIMING")}
[[ -r "$TIMING" ]] || { echo "plot_timing: cannot read $TIMING" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "plot_timing: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
# The figures, as devsim play prints them, for the title.
# (Errors sorted first: the 95th percentile is the nearest rank, as devsim play takes it.)
read -r pictures late average p95 worst < <(grep -v '^#' "$TIMING" |
    awk -F'\t' '{ e = $4 < 0 ? -$4 : $4; print e, ($5 == "late") }' | sort -g |
    awk '{ errors[++n] = $1; sum += $1; late += $2 }
        END {
            if (n == 0) { print 0, 0, 0, 0, 0; exit }
            rank = int((95 * n + 99) / 100); if (rank < 1) rank = 1
            printf "%d %d %.1f %.1f %.1f\n", n, late, sum / n, errors[rank], errors[n]
        }')
((pictures > 0)) || { echo "plot_timing: no pictures in $TIMING" >&2; exit 1; }
gnuplot <<GNUPLOT
set terminal png size 960,540 font "DejaVuSans,11"
set output "$PNG"
set title "$TITLE: $pictures pictures, error average $average ms, p95 $p95 ms, worst $worst ms, late $late"
set xlabel "presentation time (s)"
set ylabel "presentation error (ms)"
set grid
set key top right
set datafile separator "\t"
set datafile commentschars "#"
plot "$TIMING" using (\$2/1000):(strcol(5) eq "late" ? 1/0 : \$4) with linespoints pt 7 ps 0.6 lc rgb "#1f6fb2" title "on time", \
     "$TIMING" using (\$2/1000):(strcol(5) eq "late" ? \$4 : 1/0) with points pt 7 ps 1.0 lc rgb "#d62728" title "late (on screen after its stop time)"
GNUPLOT
echo "plot: $PNG"
