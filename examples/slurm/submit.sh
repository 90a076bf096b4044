#!/usr/bin/env bash
# Submits a sweep as a job array of N shards and a merge job that waits for all of them.
#   examples/slurm/submit.sh N LIST OUT [kestrovan-batch options...]
# Prints the two job ids (array, merge). The merged results end up in OUT/merged/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
n=$1
list=$2
out=$3
shift 3
mkdir -p "$out"
array=$(sbatch --parsable --array=0-$((n - 1)) --chdir="$out" \
  "$here/kestrovan-array.sbatch" "$n" "$list" "$out" "$@")
merge=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes --chdir="$out" \
  "$here/kestrovan-merge.sbatch" "$n" "$out")
echo "$array $merge"
