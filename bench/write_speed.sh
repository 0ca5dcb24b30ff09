#!/usr/bin/env bash
# Times the engine's image build (threaded and synchronous) against
# genisoimage, xorriso and a plain cat of the same file data, on three
# generated trees in a temporary folder, and prints per tree the median time
# and peak memory of each tool and the engine's ratios. Run by hand:
#
#   bash bench/write_speed.sh [-b BASELINE] [RUNS] [TREE...]
#
# BASELINE is another build of write_image (of an earlier commit, say): the
# image it makes of each tree must be the engine's, byte for byte.
#
# Trees (all by default):
#   large   2,000 files, 1 GiB of data in all, in 120 folders
#   medium  20,000 files, 512 MiB in all, in 2,000 folders
#   small   8,190 folders in two levels and 57,345 one-byte files: 65,535
#           entries, the engine's limit
# The sizes are totals: an image stays below 2 GiB. The data is real (not
# sparse), so the script needs about 2 GiB free under $TMPDIR (or /tmp) for
# the largest tree and its image; each tree is removed before the next.
#
# Each round takes the tools in turn, so a busy moment of the machine hits
# all alike; note the load (uptime) that the script prints with the figures.
# The engine's threaded and synchronous images are compared with each other,
# and their checksum is printed (every tree has fixed dates, so the checksum
# of one tree's image is the same from run to run).
set -euo pipefail
baseline=
if [ "${1:-}" = -b ]; then
  baseline=$(realpath "$2")
  shift 2
fi
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
runs=${1:-5}
shift || true
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(large medium small)

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON \
      -DVT_BUILD_GUI=OFF -DVT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target write_image >/dev/null
engine=$PWD/$build/bench/write_image

work=$(mktemp -d "${TMPDIR:-/tmp}/write-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT

# generate KIND ROOT
generate() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, random, sys
kind, root = sys.argv[1], sys.argv[2]
rng = random.Random(1)
chunk = random.Random(2).randbytes(1 << 20)  # the same data in every run

def write(path, size, seed):
    with open(path, "wb") as f:
        left, off = size, seed * 4099 % len(chunk)
        while left > 0:
            n = min(left, len(chunk) - off)
            f.write(chunk[off:off + n])
            left -= n
            off = 0

def spread(files, total):
    # Sizes from a few bytes to a few MiB, scaled to the total.
    weights = [rng.paretovariate(1.2) for _ in range(files)]
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[-1] += total - sum(sizes)
    return sizes

if kind == "large":
    for i, size in enumerate(spread(2000, 1 << 30)):
        d = os.path.join(root, "dir%02d" % (i % 40), "sub%d" % (i % 3))
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "file%04d.bin" % i), size, i)
elif kind == "medium":
    for i, size in enumerate(spread(20000, 512 << 20)):
        d = os.path.join(root, "dir%02d" % (i % 40), "sub%02d" % (i // 40 % 50))
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "file%05d.bin" % i), size, i)
else:
    dirs = []
    for a in range(90):
        for b in range(91):
            d = os.path.join(root, "top%02d" % a, *(["sub%02d" % b] if b < 90 else []))
            os.makedirs(d, exist_ok=True)
            dirs.append(d)
    for i in range(57345):
        with open(os.path.join(dirs[i % len(dirs)], "file%05d.dat" % i), "wb") as f:
            f.write(bytes([i & 0xFF]))
# One date for everything: the images don't depend on when the tree was made.
for top, dirs, files in os.walk(root, topdown=False):
    for name in files:
        os.utime(os.path.join(top, name), (1700000000, 1700000000))
    os.utime(top, (1700000000, 1700000000))
PY
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

tools=(engine engine_sync genisoimage xorriso cat)
for tree in "${trees[@]}"; do
  src=$work/$tree
  out=$work/out.iso
  generate "$tree" "$src"
  list=$work/list
  (cd "$src" && find . -type f | LC_ALL=C sort) > "$list"
  echo "== $tree: $(find "$src" -type d | wc -l) folders, $(wc -l < "$list") files, $(du -sh --apparent-size "$src" | cut -f1)"

  engine_run()      { "$engine" "$src" "$out"; }
  engine_sync_run() { "$engine" --sync "$src" "$out"; }
  genisoimage_run() { genisoimage -quiet -J -o "$out" "$src" 2>/dev/null; }
  xorriso_run()     { xorriso -as mkisofs -quiet -J -joliet-long -o "$out" "$src" 2>/dev/null; }
  cat_run()         { (cd "$src" && tr '\n' '\0' < "$list" | xargs -0 cat) > "$out"; }

  (cd "$src" && tr '\n' '\0' < "$list" | xargs -0 cat) > /dev/null  # warm the page cache
  declare -A times=() mems=() med=() mem=()
  for ((r = 0; r < runs; r++)); do
    for tool in "${tools[@]}"; do
      rm -f "$out"
      sync
      t0=$(date +%s.%N)
      /usr/bin/time -f %M -o "$work/mem" bash -c "$(declare -f "${tool}_run"); engine=$engine src=$src out=$out list=$list; ${tool}_run"
      t1=$(date +%s.%N)
      times[$tool]+="$(echo "$t1 - $t0" | bc -l) "
      mems[$tool]+="$(cat "$work/mem") "
      case $tool in
        engine) sum_thr=$(cksum < "$out") ;;
        engine_sync) sum_sync=$(cksum < "$out") ;;
      esac
    done
  done
  echo "   load: $(uptime | sed 's/.*load average: //')"
  for tool in "${tools[@]}"; do
    med[$tool]=$(median ${times[$tool]})
    mem[$tool]=$(median ${mems[$tool]})
    printf '   %-12s median %7.3f s  min %7.3f s  peak %7.1f MiB   runs: %s\n' "$tool" "${med[$tool]}" \
           "$(printf '%s\n' ${times[$tool]} | sort -g | head -1)" \
           "$(echo "${mem[$tool]} / 1024" | bc -l)" "${times[$tool]}"
  done
  for e in engine engine_sync; do
    for peer in genisoimage xorriso cat; do
      printf '   %-11s / %-12s time %.3f  memory %.3f\n' "$e" "$peer" \
             "$(echo "${med[$e]} / ${med[$peer]}" | bc -l)" "$(echo "${mem[$e]} / ${mem[$peer]}" | bc -l)"
    done
  done
  printf '   engine_sync / engine       time %.3f\n' "$(echo "${med[engine_sync]} / ${med[engine]}" | bc -l)"
  if [ "$sum_thr" = "$sum_sync" ]; then
    echo "   engine image (threaded = synchronous): cksum $sum_thr"
  else
    echo "   ENGINE IMAGES DIFFER: threaded $sum_thr, synchronous $sum_sync"
  fi
  if [ -n "$baseline" ]; then
    rm -f "$out"
    "$baseline" "$src" "$out"
    if [ "$(cksum < "$out")" = "$sum_thr" ]; then
      echo "   baseline image: the same"
    else
      echo "   BASELINE IMAGE DIFFERS: cksum $(cksum < "$out")"
    fi
  fi
  unset times mems med mem
  rm -rf "$src" "$out"
done
