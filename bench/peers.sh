#!/bin/sh
# Whole-program speed of wrenfold-pipe against the programs users run (igzip, libdeflate-gzip,
# pigz, bgzip), on the wall clock, output to /dev/null. Rounds are interleaved (each round runs
# every case once, the two programs of a case back to back, their order swapped every other
# round) so that a noisy machine slows both sides alike; each figure is the median of its rounds.
#   sh bench/peers.sh [BUILD_DIR [CORPUS_DIR]]
# BUILD_DIR (default build) must hold examples/wrenfold-pipe built with ISA-L and libdeflate.
# CORPUS_DIR (default /tmp/corpus) holds `text` and `bin`, about 100 MB each of real text and real
# binaries; any that is missing is made from the files of this system, and so are text.gz and
# bin.gz (gzip -6 -n) and, when python3 is there, text.raw and bin.raw (the same data as raw
# deflate). Delete the directory after the system's files change, to make them afresh.
# Settings from the environment:
#   ROUNDS=5           rounds per case
#   CORPORA="text bin" the corpus files to use
#   CASES="d raw c1"   which cases (see the table below), e.g. CASES="m6 m6p m6b bgzf6 bgzf7 m1 m6t"
#                      for the member compressor
#   WF_ARGS=""         more wrenfold-pipe arguments for every case, e.g. "--buffer 1048576"
#   THREADS=2          threads of the parallel decompression cases (pd*)
# Speeds are MB/s of uncompressed data (10^6 bytes); ratio is wrenfold's speed over the peer's:
# above 1, wrenfold-pipe is faster. For compression cases the sizes are printed too, with each
# side's size over gzip -6's. A case whose peer program is not installed is skipped.
set -eu

build=${1:-build}
corpus=${2:-/tmp/corpus}
rounds=${ROUNDS:-5}
corpora=${CORPORA:-text bin}
cases=${CASES:-d raw c1}
wf_args=${WF_ARGS:-}
threads=${THREADS:-2}
pipe="$build/examples/wrenfold-pipe"
size_mb=100

if [ ! -x "$pipe" ]; then
  echo "peers.sh: no $pipe: build the wrenfold-pipe target (-DWRENFOLD_BUILD_EXAMPLES=ON)" >&2
  exit 1
fi
if ! "$pipe" --engine isal </dev/null >/dev/null 2>&1; then
  echo "peers.sh: $pipe has no ISA-L engine (build with libisal-dev)" >&2
  exit 1
fi
case $(date +%N) in
  *[!0-9]*) echo "peers.sh: needs a date that knows +%N (GNU coreutils)" >&2; exit 1 ;;
esac

# ---- the corpus ----

mkdir -p "$corpus"
bytes=$((size_mb * 1024 * 1024))

# Every regular file under a root whose name matches the find tests, in a fixed order,
# concatenated. (GNU find, sort and xargs: file names may hold any byte.)
cat_files() {  # cat_files ROOT [find tests...]
  root=$1
  shift
  [ -d "$root" ] || return 0
  find "$root" -type f "$@" -print0 2>/dev/null | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null || true
}

make_text() {  # 70% headers, then scripts, then more headers should the scripts run short
  echo "peers.sh: making $corpus/text" >&2
  {
    cat_files /usr/include | head -c $((bytes * 7 / 10))
    cat_files /usr/share \( -name '*.py' -o -name '*.pl' -o -name '*.pm' -o -name '*.sh' \)
    cat_files /usr/include
  } | head -c "$bytes" >"$corpus/text.tmp"
  mv "$corpus/text.tmp" "$corpus/text"
}

make_bin() {  # shared libraries, then programs
  echo "peers.sh: making $corpus/bin" >&2
  {
    cat_files /usr/lib/x86_64-linux-gnu -name '*.so*'
    cat_files /usr/lib -name '*.so*'
    cat_files /usr/bin
  } | head -c "$bytes" >"$corpus/bin.tmp"
  mv "$corpus/bin.tmp" "$corpus/bin"
}

for name in $corpora; do
  file="$corpus/$name"
  if [ ! -s "$file" ]; then
    case $name in
      text) make_text ;;
      bin) make_bin ;;
      *) echo "peers.sh: no corpus file $file" >&2; exit 1 ;;
    esac
  fi
  if [ ! -s "$file.gz" ]; then
    gzip -6 -n -c "$file" >"$file.gz.tmp" && mv "$file.gz.tmp" "$file.gz"
  fi
  if [ ! -s "$file.raw" ] && command -v python3 >/dev/null 2>&1; then
    python3 -c '
import sys, zlib
c = zlib.compressobj(6, zlib.DEFLATED, -15)
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as dst:
    for chunk in iter(lambda: src.read(1 << 20), b""):
        dst.write(c.compress(chunk))
    dst.write(c.flush())
' "$file" "$file.raw.tmp" && mv "$file.raw.tmp" "$file.raw"
  fi
  # For the parallel decompression cases: a BGZF copy, the member compressor's members on ISA-L
  # (the length in every header) and an index of X.gz, made only when a pd case asks for them.
  case " $cases " in
    *" pd"*)
      if [ ! -s "$file.bgz" ] && command -v bgzip >/dev/null 2>&1; then
        bgzip -@ 2 -c "$file" >"$file.bgz.tmp" && mv "$file.bgz.tmp" "$file.bgz"
      fi
      if [ ! -s "$file.wf" ]; then
        "$pipe" --members --engine isal <"$file" >"$file.wf.tmp" && mv "$file.wf.tmp" "$file.wf"
      fi
      if [ ! -s "$file.idx" ]; then
        "$pipe" -d --engine isal --index "$file.idx.tmp" <"$file.gz" >/dev/null &&
          mv "$file.idx.tmp" "$file.idx"
      fi
      ;;
  esac
done

# ---- the cases ----
# Each case is a line: name and corpus, the wrenfold-pipe arguments, its input, the peer's
# command line, its input. Compression cases (c1 and the member ones) read back with gzip -dc.
#   d      -d on X.gz                                     igzip -dc
#   raw    -d --format raw on X.raw (the gzip framing's cost) igzip -dc on X.gz
#   c1     --engine isal -1                               igzip -1
#   m6     --members --engine libdeflate -6 --threads 2   libdeflate-gzip -6
#   m6p    the same                                       pigz -p 2 -6
#   m6b    the same                                       bgzip -l 6 -@ 2
#   bgzf6  --bgzf --engine libdeflate -6 --threads 2      bgzip -l 6 -@ 2
#   bgzf7  --bgzf --engine libdeflate -7 --threads 2      bgzip -l 6 -@ 2 (the same bytes)
#   m1     --members --engine isal -1 --threads 2         igzip -1
#   m6t    m6                                             m6 on one thread (the speed-up)
#   pdb    -d --engine isal --threads T on X.bgz          bgzip -dc -@ T
#   pdb1   the same                                       -d --engine isal (the member decoder)
#   pdm    -d --engine isal --threads T on X.wf           -d --engine isal (the member decoder)
#   pdi    -d --engine isal --threads T --index X.idx     igzip -dc on X.gz
#          on X.gz
#   pdg    -d --engine isal --threads T on X.gz (no       -d --engine isal (the member decoder)
#          index, no lengths: decoded in order)

work=$(mktemp -d "${TMPDIR:-/tmp}/peers.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

members="--members --engine libdeflate -6"
: >"$work/cases"
for name in $corpora; do
  file="$corpus/$name"
  for c in $cases; do
    case $c in
      d) echo "d $name|-d --engine isal $wf_args|$file.gz|igzip -dc|$file.gz" ;;
      raw)
        [ -s "$file.raw" ] || continue
        echo "raw $name|-d --engine isal --format raw $wf_args|$file.raw|igzip -dc|$file.gz" ;;
      c1) echo "c1 $name|--engine isal -1 $wf_args|$file|igzip -1 -c|$file" ;;
      m6) echo "m6 $name|$members --threads 2 $wf_args|$file|libdeflate-gzip -6 -c|$file" ;;
      m6p) echo "m6p $name|$members --threads 2 $wf_args|$file|pigz -p 2 -6 -c|$file" ;;
      m6b) echo "m6b $name|$members --threads 2 $wf_args|$file|bgzip -l 6 -@ 2 -c|$file" ;;
      bgzf6)
        echo "bgzf6 $name|--bgzf --engine libdeflate -6 --threads 2 $wf_args|$file|bgzip -l 6 -@ 2 -c|$file" ;;
      bgzf7)
        echo "bgzf7 $name|--bgzf --engine libdeflate -7 --threads 2 $wf_args|$file|bgzip -l 6 -@ 2 -c|$file" ;;
      m1) echo "m1 $name|--members --engine isal -1 --threads 2 $wf_args|$file|igzip -1 -c|$file" ;;
      m6t)
        echo "m6t $name|$members --threads 2 $wf_args|$file|$pipe $members --threads 1 $wf_args|$file" ;;
      pdb) echo "pdb $name|-d --engine isal --threads $threads $wf_args|$file.bgz|bgzip -dc -@ $threads|$file.bgz" ;;
      pdb1)
        echo "pdb1 $name|-d --engine isal --threads $threads $wf_args|$file.bgz|$pipe -d --engine isal $wf_args|$file.bgz" ;;
      pdm)
        echo "pdm $name|-d --engine isal --threads $threads $wf_args|$file.wf|$pipe -d --engine isal $wf_args|$file.wf" ;;
      pdi)
        echo "pdi $name|-d --engine isal --threads $threads --index $file.idx $wf_args|$file.gz|igzip -dc|$file.gz" ;;
      pdg)
        echo "pdg $name|-d --engine isal --threads $threads $wf_args|$file.gz|$pipe -d --engine isal $wf_args|$file.gz" ;;
      *) echo "peers.sh: unknown case $c" >&2; exit 1 ;;
    esac
  done >>"$work/cases"
done

# Drops the cases whose peer is not installed.
while IFS='|' read -r label wf wf_in peer peer_in; do
  if command -v "${peer%% *}" >/dev/null 2>&1; then
    echo "$label|$wf|$wf_in|$peer|$peer_in"
  else
    echo "peers.sh: skipped $label: ${peer%% *} is not installed" >&2
  fi
done <"$work/cases" >"$work/cases.found"
mv "$work/cases.found" "$work/cases"

# Checks each case once before timing: decompression gives back the corpus, compression gives
# what gzip reads back as the corpus. Also the compressed sizes for the report.
n=0
while IFS='|' read -r label wf wf_in peer peer_in; do
  n=$((n + 1))
  # shellcheck disable=SC2086  # the label is the case and the corpus name
  set -- $label
  original="$corpus/$2"
  # shellcheck disable=SC2086  # the argument lists are split on purpose
  case $1 in
    d | raw | pd*)
      "$pipe" $wf <"$wf_in" | cmp -s - "$original" || {
        echo "peers.sh: $label: wrenfold-pipe's output is not the corpus" >&2
        exit 1
      }
      ;;
    *)
      "$pipe" $wf <"$wf_in" >"$work/out"
      gzip -dc <"$work/out" | cmp -s - "$original" || {
        echo "peers.sh: $label: wrenfold-pipe's output does not decompress to the input" >&2
        exit 1
      }
      wc -c <"$work/out" | tr -d ' ' >"$work/size.wf.$n"
      $peer <"$peer_in" | wc -c | tr -d ' ' >"$work/size.peer.$n"
      ;;
  esac
  rm -f "$work/out"
done <"$work/cases"

now() { date +%s%N; }

# Appends the wall time of one run, in nanoseconds, to a file.
time_run() {  # time_run RESULT_FILE COMMAND_LINE INPUT
  result=$1 command=$2 input=$3
  start=$(now)
  # shellcheck disable=SC2086
  $command <"$input" >/dev/null
  end=$(now)
  echo $((end - start)) >>"$result"
}

round=1
while [ "$round" -le "$rounds" ]; do
  n=0
  while IFS='|' read -r label wf wf_in peer peer_in; do
    n=$((n + 1))
    if [ $((round % 2)) -eq 1 ]; then
      time_run "$work/t.wf.$n" "$pipe $wf" "$wf_in"
      time_run "$work/t.peer.$n" "$peer" "$peer_in"
    else
      time_run "$work/t.peer.$n" "$peer" "$peer_in"
      time_run "$work/t.wf.$n" "$pipe $wf" "$wf_in"
    fi
  done <"$work/cases"
  round=$((round + 1))
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "wrenfold-pipe against its peers, $rounds interleaved rounds, medians; MB/s of uncompressed data"
[ -n "$wf_args" ] && echo "wrenfold-pipe arguments added: $wf_args"
printf '%-11s %-52s %8s %8s %7s  %s\n' case wrenfold-pipe "wf MB/s" "peer" ratio "peer command"
n=0
while IFS='|' read -r label wf wf_in peer peer_in; do
  n=$((n + 1))
  # shellcheck disable=SC2086  # the label is the case and the corpus name
  set -- $label
  original=$(wc -c <"$corpus/$2" | tr -d ' ')
  wf_ns=$(median "$work/t.wf.$n")
  peer_ns=$(median "$work/t.peer.$n")
  awk -v l="$label" -v a="$wf" -v w="$wf_ns" -v p="$peer_ns" -v b="$original" -v c="${peer#"$pipe" }" 'BEGIN {
    printf "%-11s %-52s %8.0f %8.0f %7.2f  %s\n", l, a, b * 1e3 / w, b * 1e3 / p, p / w, c
  }'
  if [ -f "$work/size.wf.$n" ]; then
    gz=$(wc -c <"$corpus/$2.gz" | tr -d ' ')
    awk -v w="$(cat "$work/size.wf.$n")" -v p="$(cat "$work/size.peer.$n")" -v g="$gz" 'BEGIN {
      printf "            bytes: wrenfold-pipe %d (%.4f x gzip -6), peer %d (%.4f x gzip -6), wf/peer %.4f\n", w, w / g, p, p / g, w / p
    }'
  fi
done <"$work/cases"
