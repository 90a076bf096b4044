#!/usr/bin/env bash
# End-to-end throughput of the batch tool: the fixture structures (one call, unreadable files
# skipped) and a 10,240-atom P1 grossular cell (Ca centres, O ligands, every model fitted), each
# with --jobs 1 and --jobs N (default: every core). Prints wall time, arrangements, environments
# per second, the speed-up over one job and the peak memory (/usr/bin/time -v). Per-model files
# are left out (--set output_minicart=False) so that the figures measure the run, not the disk.
#   bench/end_to_end.sh [path/to/kestrovan-batch] [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${1:-$root/build/kestrovan-batch}
jobs=${2:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/bench/make_garnet_cell.py" 4 "$work/grossular_4x4x4.cif" 2>/dev/null
structures=("$root"/tests/fixtures/structures/*.cif "$root"/tests/fixtures/structures/*.xyz)

# Runs one case; prints "wall_s arrangements peak_MB".
measure() {
  local out=$1
  shift
  /usr/bin/time -v -o "$work/time.txt" "$batch" --quiet --output-dir "$out" \
    --set output_minicart=False "$@" >/dev/null 2>&1 || [ $? -eq 3 ]
  python3 - "$work/time.txt" "$out/kestrovan_summary.json" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
wall = text.split("Elapsed (wall clock) time (h:mm:ss or m:ss): ")[1].split("\n")[0]
seconds = sum(float(p) * 60 ** i for i, p in enumerate(reversed(wall.split(":"))))
peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
summary = json.load(open(sys.argv[2]))
print(f"{seconds:.2f} {summary['counts']['n_arrangements']} {peak_kb / 1024:.0f}")
PY
}

printf '%-26s %5s %9s %13s %13s %9s %10s\n' case jobs wall_s arrangements env_per_s speed_up peak_MB
run_case() {
  local name=$1
  shift
  local base=""
  for j in 1 "$jobs"; do
    read -r wall n peak < <(measure "$work/$name-$j" --jobs "$j" "$@")
    [ -z "$base" ] && base=$wall
    python3 -c "import sys; w, n, b = map(float, sys.argv[1:4]); print(f'%-26s %5s %9.2f %13d %13.1f %9.2f %10s' % (sys.argv[4], sys.argv[5], w, n, n / w, b / w, sys.argv[6]))" \
      "$wall" "$n" "$base" "$name" "$j" "$peak"
  done
}
run_case fixture_structures "${structures[@]}"
run_case grossular_10240_atoms --central Ca --ligand O "$work/grossular_4x4x4.cif"
