#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, from Debian's slurm-wlm and
# munge, run as root, for the tests of the scheduler path:
#   bash scripts/slurm.sh start   # munged, slurmctld and slurmd; waits for the node
#   bash scripts/slurm.sh stop
#   bash scripts/slurm.sh test    # start, run tests/slurm/run.R against the installed package, stop
# The configuration and logs go to $QUILLMAR_SLURM_DIR (build/slurm), and
# every Slurm command finds them through SLURM_CONF. `test` exits 0 and
# says why where it cannot start Slurm (not root, packages missing, a
# daemon that will not start); 1 when the tests fail.
set -u
cd "$(dirname "$0")/.."
dir=${QUILLMAR_SLURM_DIR:-$PWD/build/slurm}
export SLURM_CONF=$dir/slurm.conf
# batchtools asks squeue for the jobs of --user=$USER, which a container's
# shell may leave unset: its jobs would then look expired.
export USER=${USER:-$(id -un)}
node=$(hostname -s)

cannot() {
  echo "Slurm not started: $*"
  exit "${2:-0}"
}

write_conf() {
  mkdir -p "$dir/state" "$dir/spool"
  # Memory Slurm may hand out: most of what the machine has.
  local memory=$(( $(awk '/MemTotal/ { print int($2 / 1024) }' /proc/meminfo) * 3 / 4 ))
  cat >"$SLURM_CONF" <<EOF
ClusterName=quillmar
SlurmctldHost=$node
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
SlurmctldPort=6817
SlurmdPort=6818
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SwitchType=switch/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MinJobAge=3600
NodeName=$node CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
}

start() {
  [ "$(id -u)" = 0 ] || cannot "this needs root (the daemons run as root here)"
  for daemon in munged slurmctld slurmd; do
    command -v "$daemon" >/dev/null || [ -x "/usr/sbin/$daemon" ] ||
      cannot "$daemon is missing (Debian's slurm-wlm and munge)"
  done
  write_conf
  # munged runs as its own user, with its socket in /run/munge.
  mkdir -p /run/munge /var/log/munge /var/lib/munge
  chown munge:munge /run/munge /var/log/munge /var/lib/munge
  if [ ! -S /run/munge/munge.socket.2 ]; then
    runuser -u munge -- /usr/sbin/munged || cannot "munged did not start"
    for _ in $(seq 1 20); do [ -S /run/munge/munge.socket.2 ] && break; sleep 0.5; done
  fi
  rm -f "$dir"/slurmctld.log "$dir"/slurmd.log
  /usr/sbin/slurmctld -f "$SLURM_CONF" || cannot "slurmctld did not start (see $dir/slurmctld.log)"
  /usr/sbin/slurmd -f "$SLURM_CONF" || cannot "slurmd did not start (see $dir/slurmd.log)"
  for _ in $(seq 1 60); do
    if timeout 5 sinfo -h -o '%t' 2>/dev/null | grep -qx 'idle'; then
      echo "Slurm: node $node idle ($(sinfo -h -o '%c CPUs, %m MB'))"
      return 0
    fi
    sleep 1
  done
  sinfo 2>&1
  tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" 2>/dev/null
  stop
  cannot "the node did not come up within 60 s"
}

stop() {
  scontrol shutdown >/dev/null 2>&1
  for pid_file in "$dir/slurmd.pid" "$dir/slurmctld.pid"; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null
  done
  pkill -x munged 2>/dev/null
  # Gone before the next start looks for them.
  for _ in $(seq 1 20); do
    pgrep -x slurmctld >/dev/null || pgrep -x slurmd >/dev/null || pgrep -x munged >/dev/null ||
      break
    sleep 0.5
  done
  return 0
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  test)
    start || exit 0
    trap stop EXIT
    R_LIBS=${R_LIBS:-$PWD/build/rlib} Rscript tests/slurm/run.R "$dir"
    ;;
  *) echo "usage: bash scripts/slurm.sh start|stop|test"; exit 2 ;;
esac
