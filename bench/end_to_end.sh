#!/usr/bin/env bash
# End-to-end throughput of the batch tool with every output file on (reports, mini-CIFs, tables,
# log, summary): a folder of real structure files in one call (unreadable files skipped), and a
# 10,240-atom P1 grossular cell (Ca centres, O ligands, every model fitted). Each case runs with
# --jobs 1, 2 and N, several times; printed are the median wall time (with the fastest and the
# slowest), arrangements, files written, environments per second, the speed-up of the median
# over one job and the peak memory (/usr/bin/time -v). Every run's output folder must equal the
# one-job folder byte for byte (diff -r), and its summary must equal the one-job summary but for
# elapsed_s. The load average before and after is printed, since a shared machine skews the
# figures.
#   bench/end_to_end.sh [path/to/kestrovan-batch] [N] [REPEATS]
# N defaults to min(cores, 8), REPEATS to 5. Environment:
#   BENCH_CIFS     folders of real structure files, separated by ":" (default:
#                  tests/fixtures/structures)
#   BENCH_CENTRAL  --central of that case (default: common cations)
#   BENCH_LIGAND   --ligand of that case (default: "O, N, Cl, S")
#   BENCH_OUT      where the output folders go (default: a temporary folder in TMPDIR); the
#                  file system there is part of what is measured
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${1:-$root/build/kestrovan-batch}
cores=$(nproc)
jobs=${2:-$((cores < 8 ? cores : 8))}
repeats=${3:-5}
cifs=${BENCH_CIFS:-$root/tests/fixtures/structures}
central=${BENCH_CENTRAL:-Fe, Co, Cu, Ni, Mn, Zn, Si, Al, Ti, Ca, Na, K, Mg}
ligand=${BENCH_LIGAND:-O, N, Cl, S}
work=$(mktemp -d "${BENCH_OUT:-${TMPDIR:-/tmp}}/kestrovan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/bench/make_garnet_cell.py" 4 "$work/grossular_4x4x4.cif" 2>/dev/null
IFS=: read -ra cif_dirs <<<"$cifs"
find "${cif_dirs[@]}" -maxdepth 1 -type f \( -iname '*.cif' -o -iname '*.xyz' \) | sort >"$work/real.txt"

# Runs one case into folder $1; prints "wall_s peak_MB arrangements files".
measure() {
  local out=$1
  shift
  rm -rf "$out"
  /usr/bin/time -v -o "$work/time.txt" "$batch" --quiet --output-dir "$out" "$@" \
    >/dev/null 2>"$work/stderr.txt" || [ $? -eq 3 ]
  python3 - "$work/time.txt" "$out" <<'PY'
import json, os, re, sys
text = open(sys.argv[1]).read()
wall = text.split("Elapsed (wall clock) time (h:mm:ss or m:ss): ")[1].split("\n")[0]
seconds = sum(float(p) * 60 ** i for i, p in enumerate(reversed(wall.split(":"))))
peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
summary = json.load(open(os.path.join(sys.argv[2], "kestrovan_summary.json")))
print(f"{seconds:.3f} {peak_kb / 1024:.0f} {summary['counts']['n_arrangements']} "
      f"{len(os.listdir(sys.argv[2]))}")
PY
}

# Whole folders equal, summaries equal but for elapsed_s.
same_outputs() {
  diff -r -q -x kestrovan_summary.json "$1" "$2" >/dev/null &&
    python3 - "$1/kestrovan_summary.json" "$2/kestrovan_summary.json" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
a.pop("elapsed_s"); b.pop("elapsed_s")
sys.exit(a != b)
PY
}

echo "machine: $cores cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %4s %8s %17s %8s %7s %10s %8s %7s %9s\n' case jobs median_s "min-max_s" \
  arr files env_per_s speed_up peak_MB identical
status=0
run_case() {
  local name=$1
  shift
  local base=""
  for j in 1 2 "$jobs"; do
    local walls=() peak=0 n=0 files=0 identical=yes
    for ((r = 0; r < repeats; r++)); do
      local out="$work/$name-$j-$r"
      read -r wall peak n files < <(measure "$out" --jobs "$j" "$@")
      walls+=("$wall")
      if [ "$j" != 1 ] || [ "$r" != 0 ]; then
        same_outputs "$work/$name-1-0" "$out" || identical=NO
        rm -rf "$out"
      fi
    done
    [ "$identical" = yes ] || status=1
    python3 - "$name" "$j" "$n" "$files" "$peak" "$identical" "${base:-0}" "${walls[@]}" <<'PY'
import statistics, sys
name, j, n, files, peak, identical, base = sys.argv[1:8]
walls = sorted(map(float, sys.argv[8:]))
median = statistics.median(walls)
base = float(base) or median
print(f"{name:<22} {j:>4} {median:8.3f} {walls[0]:8.3f}-{walls[-1]:<8.3f} {int(n):8d} "
      f"{int(files):7d} {int(n) / median:10.1f} {base / median:8.2f} {peak:>7} {identical:>9}")
PY
    [ -n "$base" ] || base=$(python3 -c "import statistics, sys; print(statistics.median(map(float, sys.argv[1:])))" "${walls[@]}")
  done
  rm -rf "$work/$name-1-0"
}
mapfile -t real_files <"$work/real.txt"
run_case real_structures --central "$central" --ligand "$ligand" "${real_files[@]}"
run_case grossular_10240_atoms --central Ca --ligand O "$work/grossular_4x4x4.cif"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
