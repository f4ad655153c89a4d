#!/usr/bin/env bash
# Runs inside the test guest (see scripts/test-vm.sh): prepares the kernel
# parts the tests use, then runs the unit and netns tests, or the command
# given after "--", in the build tree.
set -uo pipefail
: "${QOS_BUILD:?}" "${QOS_VM_ARCH:?}"

now() { cut -d' ' -f1 /proc/uptime; }
start=$(now)

# Schedulers, classifiers, actions and firewall parts the agent and the tests
# use; the kernel would load most on demand, but a missing one is named here.
# (dummy and ifb without devices of their own: the tests make theirs)
modules=(
  sch_htb sch_tbf sch_fq_codel sch_prio sch_sfq sch_ingress
  cls_fw cls_cgroup cls_u32 cls_bpf cls_matchall act_mirred act_gact
  veth tun "dummy numdummies=0" "ifb numifbs=0"
  ip_tables ip6_tables iptable_mangle ip6table_mangle iptable_filter ip6table_filter
  xt_mark xt_connmark xt_cgroup xt_comment xt_multiport xt_conntrack
  nf_tables nft_compat nft_chain_nat
)
for m in "${modules[@]}"; do
  modprobe $m 2>/dev/null || echo "qos-vm: module $m is not available"
done

# cgroup v1 net_cls, as on the devices (the classifier of host processes)
mount -t tmpfs -o mode=755 cgroup /sys/fs/cgroup 2>/dev/null
mkdir -p /sys/fs/cgroup/net_cls
mount -t cgroup -o net_cls net_cls /sys/fs/cgroup/net_cls ||
  echo "qos-vm: cannot mount the net_cls hierarchy"
echo "qos-vm: prepared in $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s"

cd "$QOS_BUILD" || exit 125
if (($# > 0)) && [[ $1 == -- ]]; then
  shift
  "$@"
  exit $?
fi
start=$(now)
ctest --output-on-failure --timeout 600 -L 'unit|netns' -LE docker "$@"
status=$?
echo "qos-vm: tests ran in $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s"
exit $status
