#!/bin/bash
# Masters a catalogue over a cluster: each task of the array takes its own
# slice of the manifest (orvo-render reads SLURM_ARRAY_TASK_ID and
# SLURM_ARRAY_TASK_COUNT), renders it on its CPUs and appends to a ledger of
# its own in LEDGER_DIR. Submitting it again after a failure, a cancel or a
# node lost masters only what the ledgers do not list as done.
#
#   sbatch --array=1-100 examples/slurm/master-catalogue.sbatch MANIFEST LEDGER_DIR [orvo-render options]
#   orvo-render ledger summary LEDGER_DIR
#
# The manifest, the audio and LEDGER_DIR must be on a file system every node
# sees at the same paths. ORVO_RENDER names the program where it is not on PATH.
#SBATCH --job-name=orvo-catalogue
#SBATCH --cpus-per-task=4
#SBATCH --mem-per-cpu=512M
#SBATCH --output=orvo-catalogue-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=1-N $0 MANIFEST LEDGER_DIR [orvo-render options]" >&2
    exit 2
fi
manifest=$1
ledgers=${2%/}/
shift 2

# The masters this task owns are its own: one left half-written by a cancelled
# task is replaced (-y); one the ledger lists as done is skipped, not replaced.
exec "${ORVO_RENDER:-orvo-render}" batch --manifest "$manifest" --ledger "$ledgers" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --overwrite "$@"
