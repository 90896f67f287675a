#!/bin/sh
# Runs the benchmark of a build directory and prints its tables, draws the chart of its figures
# (bench/chart.gp, with gnuplot) into BUILD_DIR/bench/engines.svg, then prints the parallel
# compressor's scaling report. Without gnuplot the chart is skipped with a note.
#   sh bench/run.sh [BUILD_DIR] [wrenfold-bench arguments...]
# With arguments, only the one run of wrenfold-bench they ask for. WRENFOLD_BENCH_QUICK=1 runs a
# short version (smaller corpus, fewer rounds); WRENFOLD_BENCH_ROUNDS=N sets the number of
# interleaved rounds; WRENFOLD_BENCH_THREADS=1,2,4 the scaling report's thread counts (by default
# 1 up to the machine's cores).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
exe="$build/bench/wrenfold-bench"
if [ ! -x "$exe" ]; then
  echo "no $exe: configure with -DWRENFOLD_BUILD_BENCH=ON" >&2
  exit 1
fi
[ $# -gt 0 ] && exec "$exe" "$@"
figures="$build/bench/figures.dat"
chart="$build/bench/engines.svg"
"$exe" --figures="$figures"
if command -v gnuplot >/dev/null 2>&1; then
  subtitle=""
  case "${WRENFOLD_BENCH_QUICK:-0}" in "" | 0) ;; *) subtitle=" (quick run)" ;; esac
  if gnuplot -e "figures='$figures'; output='$chart'; subtitle='$subtitle'" \
    "$(dirname "$0")/chart.gp"; then
    echo "chart: $chart"
  else
    echo "the chart failed: gnuplot could not draw $chart from $figures" >&2
  fi
else
  echo "no chart: gnuplot is not installed (Debian: gnuplot-nox)"
fi
echo
exec "$exe" --scaling
