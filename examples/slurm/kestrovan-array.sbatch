#!/usr/bin/env bash
#SBATCH --job-name=kestrovan-shard
#SBATCH --cpus-per-task=2
#SBATCH --output=kestrovan-shard_%A_%a.out
# One shard of a structure sweep per array task: task i (0-based) runs shard i+1 of N into
# OUT/shard_<i+1>/. Submit with --array=0-<N-1>; a failed task can be resubmitted alone
# (--array=<i>) and replaces exactly its shard's folder.
#   sbatch --array=0-3 kestrovan-array.sbatch 4 LIST OUT [kestrovan-batch options...]
# LIST holds the structure files, one path a line. KESTROVAN_BATCH names the tool when it is not
# on the PATH.
set -euo pipefail
n=$1
list=$2
out=$3
shift 3
k=$((SLURM_ARRAY_TASK_ID + 1))
status=0
"${KESTROVAN_BATCH:-kestrovan-batch}" --files-from "$list" --shard "$k/$n" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" --output-dir "$out/shard_$k" --quiet "$@" || status=$?
# Exit 3 means unreadable input files were skipped; they are listed in the shard's summary, and
# the merge still has to run.
if [ "$status" -eq 3 ]; then status=0; fi
exit "$status"
