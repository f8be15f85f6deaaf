#!/bin/bash
# slurm-array.sh ORVO_RENDER BUNDLE
# A one-node Slurm of its own (munged, slurmctld and slurmd on loopback, every
# file in a folder of the test's own) runs examples/slurm/master-catalogue.sbatch
# as a 4-task array over 40 short files; one running task is cancelled with
# scancel, then the array is submitted again. Every file must be mastered
# exactly once, the merged ledger must list 40 tracks and no temporary may remain.
set -uo pipefail
render=$1
bundle=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$here/../../examples/slurm/master-catalogue.sbatch"

for program in munged mungekey slurmctld slurmd sbatch squeue scancel python3; do
    command -v "$program" >/dev/null 2>&1 || { echo "skipped: $program is not installed (./test.sh installs slurm-wlm and munge)"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipped: slurmd runs jobs as their users, which needs root"; exit 77; }

work=$(mktemp -d /tmp/orvo-slurm.XXXXXX)
pids=()
finish() {
    [ -n "${SLURM_CONF:-}" ] && scancel --quiet --full "${job:-0}" 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    sleep 1
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    if [ "${failed:-1}" -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}
trap finish EXIT
fail() { echo "FAILED: $*"; failed=1; exit 1; }

ports=$(python3 -c 'import socket
s=[socket.socket() for _ in range(2)]
[x.bind(("127.0.0.1",0)) for x in s]
print(*[x.getsockname()[1] for x in s])')
read -r ctldPort slurmdPort <<<"$ports"

mkdir -p "$work"/{munge,state,spool,log,audio,masters,ledgers}
mungekey -c -k "$work/munge/key" -b 1024 >/dev/null 2>&1 || fail "mungekey"
chmod 600 "$work/munge/key"
munged -F --force -S "$work/munge/socket" --key-file="$work/munge/key" --pid-file="$work/munge/pid" \
    --log-file="$work/munge/log" --seed-file="$work/munge/seed" >"$work/log/munged.out" 2>&1 &
pids+=($!)

export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=orvotest
SlurmctldHost=localhost
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
KillWait=10
NodeName=orvonode NodeHostname=$(hostname -s) NodeAddr=127.0.0.1 CPUs=4 RealMemory=4000 State=UNKNOWN
PartitionName=orvo Nodes=orvonode Default=YES MaxTime=INFINITE State=UP
CONF
sleep 1
slurmctld -D -i -f "$SLURM_CONF" >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N orvonode -f "$SLURM_CONF" >"$work/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 60); do
    sinfo -h -o %T 2>/dev/null | grep -qx idle && break
    sleep 0.5
done
sinfo -h -o %T 2>/dev/null | grep -qx idle || { echo "skipped: Slurm did not start here:"; tail -5 "$work/log/"*.log; failed=0; exit 77; }

# 40 short, different files, and their manifest.
export HOME="$work/home"
mkdir -p "$HOME"
echo "input,output,target_lufs" >"$work/catalogue.csv"
for i in $(seq 1 40); do
    "$render" --make-demo "$work/audio/t$i.wav" --seconds $((4 + i % 5)) >/dev/null || fail "make-demo"
    echo "audio/t$i.wav,masters/t$i.flac,-$((14 + i % 6))" >>"$work/catalogue.csv"
done

submit() {
    ORVO_RENDER="$render" sbatch --parsable --array=1-4 --cpus-per-task=1 --output="$work/log/task-%A_%a.log" \
        "$script" "$work/catalogue.csv" "$work/ledgers/" --plugin "$bundle"
}
wait_for_job() {
    for _ in $(seq 600); do
        [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
        sleep 0.5
    done
    fail "job $1 did not end within 5 minutes"
}

job=$(submit) || fail "sbatch"
# Cancel task 2 once it has finished a track or two, while it still has more.
for _ in $(seq 600); do
    done2=$(cat "$work/ledgers/"ledger-2-4.jsonl 2>/dev/null | wc -l)
    [ "$done2" -ge 1 ] && break
    sleep 0.2
done
scancel "${job}_2" || fail "scancel"
wait_for_job "$job"
first=$(cat "$work/ledgers/"*.jsonl | wc -l)
echo "first run: $first tracks recorded before and around the cancel"
[ "$first" -lt 40 ] || echo "note: the cancelled task had finished its slice before the cancel reached it"

job=$(submit) || fail "sbatch again"
wait_for_job "$job"

"$render" ledger merge "$work/merged.jsonl" "$work/ledgers/" || fail "ledger merge"
"$render" ledger summary "$work/merged.jsonl" || fail "ledger summary"
python3 - "$work" <<'PY' || fail "ledger check"
import json, os, sys, glob, collections
work = sys.argv[1]
records = [json.loads(l) for f in glob.glob(work + "/ledgers/*.jsonl") for l in open(f)]
done = collections.Counter(r["output"] for r in records if r["verdict"] == "done")
merged = [json.loads(l) for l in open(work + "/merged.jsonl")]
assert len(merged) == 40, f"the merged ledger lists {len(merged)} tracks"
assert all(r["verdict"] == "done" for r in merged), [r for r in merged if r["verdict"] != "done"]
twice = [o for o, n in done.items() if n != 1]
assert not twice, f"mastered more than once: {twice}"
assert len(done) == 40, f"{len(done)} tracks mastered"
masters = sorted(os.listdir(work + "/masters"))
assert masters == sorted(f"t{i}.flac" for i in range(1, 41)), masters
print("40 tracks, each mastered once")
PY
leftovers=$(find "$work/masters" "$work/ledgers" -mindepth 1 ! -name '*.flac' ! -name '*.jsonl')
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"
failed=0
echo "passed"
