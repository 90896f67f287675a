#!/bin/sh
# Compresses the project's own sources (repeated to a few MB) to gzip with wrenfold-pipe on each
# engine it has (zlib, and ISA-L and libdeflate when built in), checks each result with the system gzip and the
# zlib engine, decompresses it back and prints sizes, ratios and speeds; then compresses the same
# input on 1 thread and on every core with --threads, and checks that the bytes are the same; then
# writes independent members (and BGZF) on every core with each engine; decodes members, BGZF and
# an indexed gzip file on every core (-d --threads), checked against the input; and last reads a range
# from the middle of a gzip file through an index, made while decompressing it and while
# compressing it, checked against the same bytes of the input.
#
#   sh examples/demo.sh BUILD_DIR
set -eu

build=${1:?usage: sh examples/demo.sh BUILD_DIR}
pipe=$build/examples/wrenfold-pipe
root=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$pipe" ] || { echo "demo: $pipe not found; build first (make build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The input: every source file of the project, concatenated and repeated up to 4 MB.
sources=$(cd "$root" && { git ls-files src contract tests examples 2>/dev/null ||
  find src contract tests examples -type f; } | sort)
[ -n "$sources" ] || { echo "demo: no sources found under $root" >&2; exit 1; }
(cd "$root" && cat $sources) > "$work/sources"
: > "$work/input"
while [ "$(wc -c < "$work/input")" -lt 4000000 ]; do cat "$work/sources" >> "$work/input"; done

# Nanoseconds since the epoch, or seconds padded out where date knows no %N.
now() {
  t=$(date +%s%N)
  case $t in *N) echo "$(date +%s)000000000" ;; *) echo "$t" ;; esac
}
# mb_per_s BYTES START_NS END_NS
mb_per_s() {
  awk -v b="$1" -v s="$2" -v e="$3" \
    'BEGIN { d = (e - s) / 1e9; if (d <= 0) print "-"; else printf "%.1f", b / 1e6 / d }'
}
fail() { echo "demo: FAILED: $*" >&2; exit 1; }

# compress ENGINE LEVEL: the input to gzip and back with one engine at its default level (LEVEL,
# in the engine's own numbering, is only printed), checked by the system gzip and the zlib
# engine; prints the engine's line of the table.
compress() {
  engine=$1
  gz=$work/input.$engine.gz
  t0=$(now)
  "$pipe" --engine "$engine" < "$work/input" > "$gz"
  t1=$(now)
  "$pipe" --engine "$engine" -d < "$gz" > "$work/output"
  t2=$(now)
  gzip -t "$gz" || fail "gzip -t rejects the $engine engine's file"
  cmp -s "$work/input" "$work/output" || fail "wrenfold-pipe --engine $engine -d does not give the input back"
  gzip -dc "$gz" | cmp -s "$work/input" - || fail "gzip -dc does not give the $engine engine's input back"
  "$pipe" -d < "$gz" | cmp -s "$work/input" - || fail "the zlib engine does not read the $engine engine's file"
  gz_size=$(wc -c < "$gz")
  printf '  %-10s %5s %11d %7s %14s %16s\n' "$engine" "$2" "$gz_size" \
    "$(awk -v a="$in_size" -v b="$gz_size" 'BEGIN { printf "%.2f:1", a / b }')" \
    "$(mb_per_s "$in_size" "$t0" "$t1")" "$(mb_per_s "$in_size" "$t1" "$t2")"
}

in_size=$(wc -c < "$work/input")
files=$(echo "$sources" | wc -l)
echo "wrenfold-pipe demo: $files source files of this project, repeated to $in_size bytes, to gzip"
printf '  %-10s %5s %11s %7s %14s %16s\n' engine level "gzip bytes" ratio "compress MB/s" \
  "decompress MB/s"
compress zlib 6
engines="zlib"
if "$pipe" --engine isal < /dev/null > /dev/null 2>&1; then
  compress isal 3
  engines="$engines, isal"
else
  echo "  isal   skipped: wrenfold-pipe is built without ISA-L (Debian: libisal-dev)"
fi
if "$pipe" --engine libdeflate < /dev/null > /dev/null 2>&1; then
  compress libdeflate 6
  engines="$engines, libdeflate"
else
  echo "  libdeflate skipped: wrenfold-pipe is built without libdeflate (Debian: libdeflate-dev)"
fi
echo "  checks: gzip -t ok; wrenfold-pipe -d and gzip -dc give the input back, for: $engines"

# The zlib engine on 1 thread and on every core: the speed-up, and the same bytes either way.
cores=$(nproc 2>/dev/null || echo 1)
t0=$(now)
"$pipe" --threads 1 < "$work/input" > "$work/threads.1.gz"
t1=$(now)
"$pipe" --threads "$cores" < "$work/input" > "$work/threads.n.gz"
t2=$(now)
cmp -s "$work/threads.1.gz" "$work/threads.n.gz" || fail "--threads 1 and --threads $cores differ"
gzip -dc "$work/threads.n.gz" | cmp -s "$work/input" - || fail "gzip -dc does not give the input of --threads $cores back"
one=$(mb_per_s "$in_size" "$t0" "$t1")
all=$(mb_per_s "$in_size" "$t1" "$t2")
echo "parallel compression (zlib level 6, gzip, $(wc -c < "$work/threads.n.gz") bytes either way):"
echo "  1 thread: $one MB/s; $cores threads: $all MB/s ($(awk -v a="$one" -v b="$all" \
  'BEGIN { if (a > 0) printf "%.2fx", b / a; else print "-" }')); the same bytes, and gzip -dc reads them"

# Independent members on every core with each engine: the same bytes for 1 thread and for every
# core, read back by gzip; and BGZF, checked by bgzip where it is installed.
echo "member compression (--members, 1 MiB members, every core):"
for engine in $(echo "$engines" | tr -d ,); do
  t0=$(now)
  "$pipe" --members --engine "$engine" --threads "$cores" < "$work/input" > "$work/members.gz"
  t1=$(now)
  "$pipe" --members --engine "$engine" --threads 1 < "$work/input" > "$work/members.1.gz"
  gzip -dc "$work/members.gz" | cmp -s "$work/input" - || fail "gzip -dc does not read --members --engine $engine back"
  # ISA-L's choice of matches depends on where its state lies in memory: its members are the
  # same on 1 thread, their bytes need not be.
  same="the same bytes on 1 thread"
  if [ "$engine" = isal ]; then
    gzip -dc "$work/members.1.gz" | cmp -s "$work/input" - || fail "--members --engine isal on 1 thread"
    same="the same members on 1 thread"
  else
    cmp -s "$work/members.gz" "$work/members.1.gz" || fail "--members --engine $engine differs by thread count"
  fi
  printf '  %-10s %11d bytes %8s MB/s; %s, and gzip -dc reads them\n' \
    "$engine" "$(wc -c < "$work/members.gz")" "$(mb_per_s "$in_size" "$t0" "$t1")" "$same"
done
"$pipe" --bgzf --engine "${engines##*, }" --threads "$cores" < "$work/input" > "$work/input.bgzf.gz"
if command -v bgzip > /dev/null 2>&1; then
  bgzip -t "$work/input.bgzf.gz" || fail "bgzip -t rejects the --bgzf file"
  echo "  --bgzf: $(wc -c < "$work/input.bgzf.gz") bytes; bgzip -t passes"
else
  gzip -t "$work/input.bgzf.gz" || fail "gzip -t rejects the --bgzf file"
  echo "  --bgzf: $(wc -c < "$work/input.bgzf.gz") bytes; gzip -t passes (bgzip is not installed: Debian's tabix)"
fi

# Decompression on every core: the member compressor's members (each header gives its length),
# a BGZF file, and a plain gzip file through its index, each decoded with --threads and checked
# against the input; the one-thread member decoder's time beside it.
"$pipe" --members --block-size 262144 < "$work/input" > "$work/members.gz"
"$pipe" -d --index "$work/plain.idx" --spacing 262144 < "$work/input.zlib.gz" > /dev/null
echo "parallel decompression (-d --threads $cores against -d):"
for made in members bgzf indexed; do
  case $made in
    members) gz=$work/members.gz index="" ;;
    bgzf) gz=$work/input.bgzf.gz index="" ;;
    *) gz=$work/input.zlib.gz index="--index $work/plain.idx" ;;
  esac
  t0=$(now)
  "$pipe" -d < "$gz" > "$work/output"
  t1=$(now)
  # shellcheck disable=SC2086  # the index option is split on purpose
  "$pipe" -d --threads "$cores" $index < "$gz" > "$work/output.threads"
  t2=$(now)
  cmp -s "$work/output.threads" "$work/input" || fail "-d --threads $cores does not give the $made file's input back"
  printf '  %-8s 1 thread %8s MB/s; %d threads %8s MB/s; the input back\n' "$made" \
    "$(mb_per_s "$in_size" "$t0" "$t1")" "$cores" "$(mb_per_s "$in_size" "$t1" "$t2")"
done

# Random access: an index of the zlib engine's gzip file made while decompressing it (-d --index),
# and one made while compressing (--members --index); a range from the middle read through each,
# decoding from the access point before it only, equal to the same bytes cut from the input.
offset=$((in_size / 2 + 12345))
length=10000
tail -c +$((offset + 1)) "$work/input" | head -c $length > "$work/range.expected"
"$pipe" -d --index "$work/decoded.idx" --spacing 262144 < "$work/input.zlib.gz" > /dev/null
"$pipe" --members --block-size 262144 --index "$work/members.idx" < "$work/input" > "$work/members.gz"
echo "random access (a $length-byte range from offset $offset):"
for made in decoded members; do
  case $made in decoded) gz=$work/input.zlib.gz ;; *) gz=$work/members.gz ;; esac
  t0=$(now)
  "$pipe" -d --index "$work/$made.idx" --offset $offset --length $length "$gz" > "$work/range"
  t1=$(now)
  cmp -s "$work/range" "$work/range.expected" || fail "the range read through the $made index differs"
  printf '  %-8s index %7d bytes; range read in %s ms, equal to the input'"'"'s bytes\n' "$made" \
    "$(wc -c < "$work/$made.idx")" "$(awk -v s="$t0" -v e="$t1" 'BEGIN { printf "%.1f", (e - s) / 1e6 }')"
done
