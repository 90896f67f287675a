#!/bin/sh
# Random access against its peers on the same gzip file, in the same run: building an index with
# about 1 MiB between access points, and random 4 KiB reads through it. Rounds are interleaved
# (each round runs every program once, the order rotating) and each figure is a median of rounds.
#   wrenfold      wrenfold-bench --index=FILE: build_index and indexed_reader on ISA-L, reads in
#                 process (also its two-thread read rate, and its index against a GZIDX file's size)
#   indexed_gzip  Python, in process: build_full_index at spacing 1 MiB, then seek + read; once
#                 with a 4 KiB read buffer (the same work as ours) and once with its default
#                 buffer (4 x spacing, which decodes 4 MiB a read)
#   gztool        gztool -i -s 1 to build; a process per read, gztool -W -v 0 -b OFF -r 4096
#   bgzip         on a BGZF copy of the data (bgzip -l 6): bgzip -r to build its .gzi; a process
#                 per read, bgzip -b OFF -s 4096
#   sh bench/index-peers.sh [BUILD_DIR [FILE.gz]]
# BUILD_DIR (default build-bench) must hold bench/wrenfold-bench built with ISA-L. FILE.gz (default
# /tmp/corpus/text.gz, which bench/peers.sh makes) is any gzip file; nothing is written beside it.
# Settings from the environment: ROUNDS=5 rounds, READS=20 reads a round for the programs that
# take a process per read (the in-process ones read 200 or more). Needs /usr/bin/python3 with
# indexed_gzip (Debian: python3-indexed-gzip), gztool and bgzip (Debian: tabix); a missing peer is
# skipped with a note.
set -eu

build=${1:-build-bench}
file=${2:-/tmp/corpus/text.gz}
rounds=${ROUNDS:-5}
reads=${READS:-20}
exe="$build/bench/wrenfold-bench"

if [ ! -x "$exe" ]; then
  echo "index-peers.sh: no $exe: configure with -DWRENFOLD_BUILD_BENCH=ON and build it" >&2
  exit 1
fi
if [ ! -s "$file" ]; then
  echo "index-peers.sh: no $file: name a gzip file, or run bench/peers.sh to make it" >&2
  exit 1
fi
if [ ! -x /usr/bin/python3 ]; then
  echo "index-peers.sh: needs /usr/bin/python3" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/index-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

exec /usr/bin/python3 - "$exe" "$file" "$work" "$rounds" "$reads" <<'EOF'
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

exe, source, work, rounds, reads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), \
    int(sys.argv[5])
data = os.path.join(work, "data.gz")
os.symlink(os.path.abspath(source), data)

# indexed_gzip in a process of its own each round, so that no round inherits another's state.
IGZIP = r'''
import os, random, statistics, sys, time
import indexed_gzip
path, seed, spacing, exported = sys.argv[1], int(sys.argv[2]), 1 << 20, sys.argv[3]
start = time.perf_counter()
f = indexed_gzip.IndexedGzipFile(path, spacing=spacing, buffer_size=4096)
f.build_full_index()
build = time.perf_counter() - start
f.export_index(exported)
size = f.seek(0, 2)
def latencies(g, count):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        at = rng.randrange(size - 4096)
        t = time.perf_counter()
        g.seek(at)
        if len(g.read(4096)) != 4096:
            sys.exit("indexed_gzip: a short read")
        out.append(time.perf_counter() - t)
    return sorted(out)
small = latencies(f, 201)
g = indexed_gzip.IndexedGzipFile(path, spacing=spacing, index_file=exported)
default = latencies(g, 41)
print("build_seconds", build)
print("read_median_ms", 1e3 * statistics.median(small))
print("read_p90_ms", 1e3 * small[int(0.9 * (len(small) - 1))])
print("default_buffer_read_median_ms", 1e3 * statistics.median(default))
print("index_bytes", os.path.getsize(exported))
print("points", len(list(f.seek_points())))
'''


def have(program):
    return shutil.which(program) is not None


def figures(text):
    out = {}
    for line in text.splitlines():
        name, _, value = line.partition(" ")
        try:
            out[name] = float(value)
        except ValueError:
            out[name] = value
    return out


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kwargs).stdout


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


ours = figures(run([exe, "--index=" + data]).decode())
size = int(ours["uncompressed_bytes"])
peers = ["wrenfold"]
if subprocess.run(["/usr/bin/python3", "-c", "import indexed_gzip"],
                  stderr=subprocess.DEVNULL).returncode == 0:
    peers.append("indexed_gzip")
else:
    print("index-peers.sh: skipped indexed_gzip: no Python module (python3-indexed-gzip)")
if have("gztool"):
    peers.append("gztool")
else:
    print("index-peers.sh: skipped gztool: not installed")
bgzf = os.path.join(work, "data.bgz")
if have("bgzip"):
    with open(bgzf, "wb") as out:
        plain = subprocess.Popen(["gzip", "-dc", data], stdout=subprocess.PIPE)
        subprocess.run(["bgzip", "-l", "6", "-c"], stdin=plain.stdout, stdout=out, check=True)
        if plain.wait() != 0:
            sys.exit("index-peers.sh: gzip -dc failed")
    peers.append("bgzip")
else:
    print("index-peers.sh: skipped bgzip: not installed (tabix)")

# Each program's reads checked once, at one offset, against gzip's own decoding.
probe = size // 3
with subprocess.Popen(["gzip", "-dc", data], stdout=subprocess.PIPE) as plain:
    plain.stdout.read(probe)
    expected = plain.stdout.read(4096)
    plain.kill()
if "gztool" in peers:
    run(["gztool", "-v", "0", "-i", "-s", "1", data])
    if run(["gztool", "-W", "-v", "0", "-b", str(probe), "-r", "4096", data]) != expected:
        sys.exit("index-peers.sh: gztool read other bytes")
if "bgzip" in peers:
    run(["bgzip", "-r", bgzf])
    if run(["bgzip", "-b", str(probe), "-s", "4096", bgzf]) != expected:
        sys.exit("index-peers.sh: bgzip read other bytes")

results = {name: [] for name in peers}
read_times = {"gztool": [], "bgzip": []}
index_sizes = {}
for r in range(rounds):
    order = peers[r % len(peers):] + peers[:r % len(peers)]
    draw = random.Random(100 + r)
    offsets = [draw.randrange(size - 4096) for _ in range(reads)]
    for name in order:
        if name == "wrenfold":
            results[name].append(figures(run([exe, "--index=" + data]).decode()))
        elif name == "indexed_gzip":
            exported = os.path.join(work, "data.gzidx")
            results[name].append(figures(run(["/usr/bin/python3", "-c", IGZIP, data, str(r),
                                              exported]).decode()))
        elif name == "gztool":
            index = os.path.join(work, "data.gzi")
            if os.path.exists(index):
                os.remove(index)
            build = timed(["gztool", "-v", "0", "-i", "-s", "1", data])
            index_sizes[name] = os.path.getsize(index)
            for at in offsets:
                read_times[name].append(timed(["gztool", "-W", "-v", "0", "-b", str(at), "-r",
                                               "4096", data]))
            results[name].append({"build_seconds": build})
        elif name == "bgzip":
            index = bgzf + ".gzi"
            if os.path.exists(index):
                os.remove(index)
            build = timed(["bgzip", "-r", bgzf])
            index_sizes[name] = os.path.getsize(index)
            for at in offsets:
                read_times[name].append(timed(["bgzip", "-b", str(at), "-s", "4096", bgzf]))
            results[name].append({"build_seconds": build})


def med(name, key):
    return statistics.median(result[key] for result in results[name])


def p90(values):
    values = sorted(values)
    return values[int(0.9 * (len(values) - 1))]


print(f"random access on {source}: {os.path.getsize(data)} bytes, {size} uncompressed; "
      f"{rounds} interleaved rounds, medians")
print(f"{'program':<38} {'build s':>8} {'MB/s':>7} {'read ms':>8} {'p90 ms':>7} "
      f"{'index bytes':>12} {'build x':>8} {'read x':>7}")
rows = []
ours_build, ours_read = med("wrenfold", "build_seconds"), med("wrenfold", "read_median_ms")
rows.append(("wrenfold (ISA-L, in process)", ours_build, ours_read,
             med("wrenfold", "read_p90_ms"), int(med("wrenfold", "index_bytes"))))
if "indexed_gzip" in results:
    rows.append(("indexed_gzip (4K buffer, in process)", med("indexed_gzip", "build_seconds"),
                 med("indexed_gzip", "read_median_ms"), med("indexed_gzip", "read_p90_ms"),
                 int(med("indexed_gzip", "index_bytes"))))
    rows.append(("indexed_gzip (default buffer)", None,
                 med("indexed_gzip", "default_buffer_read_median_ms"), None, None))
for name, label in (("gztool", "gztool (a process per read)"),
                    ("bgzip", "bgzip on BGZF (a process per read)")):
    if name in results:
        times = read_times[name]
        rows.append((label, med(name, "build_seconds"), 1e3 * statistics.median(times),
                     1e3 * p90(times), index_sizes[name]))
for label, build, read, read_p90, index_bytes in rows:
    cells = [f"{label:<38}"]
    cells.append(f"{build:8.3f} {size / 1e6 / build:7.0f}" if build else f"{'-':>8} {'-':>7}")
    cells.append(f"{read:8.3f}")
    cells.append(f"{read_p90:7.3f}" if read_p90 else f"{'-':>7}")
    cells.append(f"{index_bytes:12d}" if index_bytes else f"{'-':>12}")
    cells.append(f"{build / ours_build:8.2f}" if build else f"{'-':>8}")
    cells.append(f"{read / ours_read:7.2f}")
    print(" ".join(cells))
print("build x, read x: the program's time over wrenfold's (above 1, wrenfold is faster)")
print(f"wrenfold: build {med('wrenfold', 'build_speed_over_decode'):.3f}x the speed of plain "
      f"ISA-L decoding ({med('wrenfold', 'decode_seconds'):.3f} s); two threads "
      f"{med('wrenfold', 'two_thread_rate_ratio'):.3f}x one thread's read rate; "
      f"{int(med('wrenfold', 'points'))} points; index {med('wrenfold', 'index_over_gzidx'):.4f}x "
      f"a GZIDX file of its points ({int(med('wrenfold', 'gzidx_bytes'))} bytes)")
if "indexed_gzip" in results:
    print(f"indexed_gzip: {int(med('indexed_gzip', 'points'))} points, its GZIDX export "
          f"{int(med('indexed_gzip', 'index_bytes'))} bytes")
EOF
