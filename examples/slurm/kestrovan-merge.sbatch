#!/usr/bin/env bash
#SBATCH --job-name=kestrovan-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=kestrovan-merge_%j.out
# Merges the N shard folders OUT/shard_1 ... OUT/shard_N into OUT/merged/: the tables, the log
# and kestrovan_summary.json as one run over all inputs writes them. Submitted by submit.sh
# to start when every array task has ended well.
#   sbatch kestrovan-merge.sbatch N OUT
set -euo pipefail
n=$1
out=$2
dirs=()
for k in $(seq 1 "$n"); do dirs+=("$out/shard_$k"); done
status=0
"${KESTROVAN_BATCH:-kestrovan-batch}" --merge "${dirs[@]}" --output-dir "$out/merged" || status=$?
if [ "$status" -eq 3 ]; then status=0; fi
exit "$status"
