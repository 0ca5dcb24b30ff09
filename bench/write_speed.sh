#!/usr/bin/env bash
# Times the engine's threaded image build against xorriso, genisoimage and a
# plain cat of the same bytes, on one generated tree (about 2,000 files,
# 1 GiB in all) in a temporary folder. Prints the median of each tool and the
# engine's ratios. Run by hand:
#
#   bash bench/write_speed.sh [RUNS] [FILES] [MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
files=${2:-2000}
mib=${3:-1024}

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON \
      -DVT_BUILD_GUI=OFF -DVT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target write_image >/dev/null
engine=$PWD/$build/bench/write_image

work=$(mktemp -d "${TMPDIR:-/tmp}/write-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/tree
echo "generating $files files, $mib MiB, in $src"
/usr/bin/python3 - "$src" "$files" "$mib" <<'PY'
import os, random, sys
root, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
total = mib << 20
# Sizes spread from a few bytes to a few MiB, scaled to the total.
weights = [rng.paretovariate(1.2) for _ in range(files)]
scale = total / sum(weights)
sizes = [max(1, int(w * scale)) for w in weights]
sizes[-1] += total - sum(sizes)
chunk = os.urandom(1 << 20)
for i, size in enumerate(sizes):
    d = os.path.join(root, "dir%02d" % (i % 40), "sub%d" % (i % 3))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%04d.bin" % i), "wb") as f:
        left, off = size, i * 4099 % len(chunk)
        while left > 0:
            n = min(left, len(chunk) - off)
            f.write(chunk[off:off + n])
            left -= n
            off = 0
PY

out=$work/out.iso
list=$work/list
(cd "$src" && find . -type f | LC_ALL=C sort) > "$list"

engine_run()   { "$engine" "$src" "$out"; }
xorriso_run()  { xorriso -as mkisofs -quiet -J -o "$out" "$src" 2>/dev/null; }
genisoimage_run() { genisoimage -quiet -J -o "$out" "$src" 2>/dev/null; }
cat_run()      { (cd "$src" && tr '\n' '\0' < "$list" | xargs -0 cat) > "$out"; }

declare -A times median size
tools=(engine xorriso genisoimage cat)
(cd "$src" && tr '\n' '\0' < "$list" | xargs -0 cat) > /dev/null  # warm the page cache
# Rounds take the tools in turn, so a busy moment of the machine hits all alike.
for ((r = 0; r < runs; r++)); do
  for tool in "${tools[@]}"; do
    rm -f "$out"
    sync
    t0=$(date +%s.%N)
    "${tool}_run"
    t1=$(date +%s.%N)
    times[$tool]+="$(echo "$t1 - $t0" | bc -l) "
    size[$tool]=$(stat -c %s "$out")
  done
done
for tool in "${tools[@]}"; do
  m=$(printf '%s\n' ${times[$tool]} | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
  median[$tool]=$m
  printf '%-12s median %.3f s   runs: %s  image %s bytes\n' "$tool" "$m" "${times[$tool]}" "${size[$tool]}"
done
for peer in xorriso genisoimage cat; do
  printf 'engine / %-12s %.3f\n' "$peer" "$(echo "${median[engine]} / ${median[$peer]}" | bc -l)"
done
