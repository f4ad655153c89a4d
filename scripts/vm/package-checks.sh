#!/bin/bash
# The checks of the package guest, run by systemd (PID 1) once the guest is
# up: installs the agent's package and shows that the service shapes a veth
# line inside a WAN-line namespace, reloads, stops, restarts, and that
# removal and purge do what they should. Prints one line per check and the
# figures; the exit status is the number of failed checks (0: all passed).
#
#   package-checks.sh DEB
set -u
deb=$1
failed=0
passed=0
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8

say() { printf 'pkg-guest: %s\n' "$*"; }
check() { # check TEXT CMD...: runs CMD, prints the result
  local text=$1
  shift
  if "$@" >/tmp/check.out 2>&1; then
    say "ok    $text"
    passed=$((passed + 1))
  else
    say "FAIL  $text"
    sed 's/^/pkg-guest:       /' /tmp/check.out | head -n 20
    failed=$((failed + 1))
  fi
}
figure() { say "figure $*"; }
now_ms() { date +%s%3N; }
# wait_for SECONDS CMD...: until CMD succeeds
wait_for() {
  local end=$(($(date +%s) + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    (($(date +%s) < end)) || return 1
    sleep 0.05
  done
}
main_pid() { systemctl show -p MainPID --value qos; }
line_qdisc() { ip netns exec wanlink tc qdisc show dev wan0 root; }
line_sent() { ip netns exec wanlink tc -s qdisc show dev wan0 root | awk '/Sent/ { print $2; exit }'; }
has_tbf_100() { line_qdisc | grep -q 'qdisc tbf ffee: root .*rate 100Mbit'; }
status_ceil() { grep -q '"ceil": 100' /tmp/qos-status.json; }
# pass: SIGHUP through systemd, then waits for the status file that ends the pass
pass() {
  rm -f /tmp/qos-status.json
  systemctl reload qos && wait_for 60 test -s /tmp/qos-status.json
}
mode_of() { stat -c '%a %U:%G %F' "$1"; }
is() { [[ "$1" == "$2" ]] || { echo "got '$1', want '$2'"; return 1; }; }

say "kernel $(uname -r) $(uname -m), $(systemctl --version | head -n1)"
is "$(ps -p 1 -o comm=)" systemd && say "PID 1 is systemd"

# --- the device around the agent -------------------------------------------
# cgroup v1 net_cls, where the agent keeps its groups of host processes
mkdir -p /sys/fs/cgroup/net_cls && mount -t cgroup -o net_cls net_cls /sys/fs/cgroup/net_cls
# A WAN-line "container": a process in its own network namespace holding the
# line wan0, a veth whose peer sits in a second namespace.
ip netns add wanlink
ip netns add wanpeer
# A quiet line: without IPv6 the kernel sends nothing on it by itself
# (router solicitations, reports), so its counter moves only with the pings.
for ns in wanlink wanpeer; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.all.disable_ipv6=1
done
ip -n wanlink link add wan0 type veth peer name wan0p netns wanpeer
ip -n wanlink addr add 192.0.2.1/24 dev wan0
ip -n wanpeer addr add 192.0.2.2/24 dev wan0p
ip -n wanlink link set wan0 up
ip -n wanpeer link set wan0p up
ip -n wanlink link set lo up
ip netns exec wanlink sleep infinity &
holder=$!
# $! is ip's PID before it has entered the namespace: the holder's namespace
# is the line's only once it has, so the inode comes from the name.
inode=$(stat -L -c %i /run/netns/wanlink)
holder_in_line_ns() { [[ $(stat -L -c %i /proc/$holder/ns/net 2>/dev/null) == "$inode" ]]; }
if ! wait_for 10 holder_in_line_ns; then
  say "FAIL  the holder $holder never entered namespace wanlink (inode $inode)"
  exit 125
fi
# the dialler's status file: line 1 is wan0 in that namespace
printf '{"runmode":"container","multidial":[{"practicnic":"wan0","lineid":1,"netns":"NS(net:%s)"}]}' \
  "$inode" >/tmp/multidialstatus.json
# the Engine: a stand-in on the Engine's socket that knows that container
QOS_WANLINKER_PID=$holder socat UNIX-LISTEN:/run/docker.sock,fork,unlink-early,mode=660 \
  EXEC:"/bin/bash /mnt/qos/fake-engine.sh" &
wait_for 10 test -S /run/docker.sock
say "line wan0 in namespace of pid $holder (inode $inode); Engine stand-in on /run/docker.sock"

# --- install ----------------------------------------------------------------
# The root file system was made without manual pages; a device has them.
grep -l 'path-exclude' /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | xargs -r rm -f
start=$(now_ms)
check "apt-get install ./$(basename "$deb")" bash -c "cd $(dirname "$deb") && apt-get install -y ./$(basename "$deb")"
figure "install: $(($(now_ms) - start)) ms"
check "service active after install" is "$(systemctl is-active qos)" active
check "service enabled after install" is "$(systemctl is-enabled qos)" enabled
check "/opt/qos/bin/qos and tcdump executable" test -x /opt/qos/bin/qos -a -x /opt/qos/bin/tcdump
check "qos -v runs" /opt/qos/bin/qos -v
say "$(/opt/qos/bin/qos -v 2>&1 | head -n1)"
check "/opt/qos/conf root only 0700" is "$(mode_of /opt/qos/conf)" "700 root:root directory"
check "manual pages qos(8) and tcdump(8)" test -s /usr/share/man/man8/qos.8.gz -a -s /usr/share/man/man8/tcdump.8.gz
unit=$(systemctl show -p FragmentPath --value qos)
check "unit in $unit" test -s "$unit"
check "no conffiles" is "$(dpkg-query -W -f='${Conffiles}' qos)" ""
figure "installed size: $(dpkg-query -W -f='${Installed-Size}' qos) KiB"
say "$(systemd-analyze security qos 2>/dev/null | tail -n1)"

# --- a request and a reload ---------------------------------------------------
cat >/opt/qos/conf/qos-config-raw.json.new <<'EOF'
{"limits":"[{\"lines\":[\"1\"],\"ceil\":100,\"rate\":50}]","appids":"{}","extra":""}
EOF
mv /opt/qos/conf/qos-config-raw.json.new /opt/qos/conf/qos-config-raw.json
install -m 0600 -o root -g root /dev/null /opt/qos/conf/qos-config.key
echo "operator passphrase" >/opt/qos/conf/qos-config.key
check "systemctl reload qos: a pass with the request" pass
shaped() {
  has_tbf_100 && return 0
  line_qdisc
  grep -E 'error|warn|qdisc' /var/log/qos.log | tail -n 8
  return 1
}
check "wan0 in the WAN-line namespace shaped: tbf ffee: rate 100Mbit" shaped
line_qdisc | sed 's/^/pkg-guest:       /'
check "log /var/log/qos.log: the reload" grep -q 'recv SIGHUP, reflush qos now' /var/log/qos.log
check "log: compatible mode (stock kernel, no ptb)" grep -q 'compatible mode true, qdisc kind:tbf' /var/log/qos.log
check "log: the Engine answered (no failed listing)" bash -c '! grep -q "list all container failed" /var/log/qos.log'
check "status file /tmp/qos-status.json: ceil 100" status_ceil
check "status file mode 0644" is "$(stat -c %a /tmp/qos-status.json)" 644
check "PID file /var/run/qos.pid names the main process" is "$(cat /var/run/qos.pid)" "$(main_pid)"
net_cls_groups() {
  test -e /sys/fs/cgroup/net_cls/qos_high/net_cls.classid && return 0
  findmnt /sys/fs/cgroup/net_cls
  ls /sys/fs/cgroup/net_cls | head -n 5
  grep -i 'cgroup' /var/log/qos.log | tail -n 3
  return 1
}
check "net_cls groups made under the hardening" net_cls_groups
# systemd 253 and later signal the reload and wait for the pass themselves
if (($(systemctl --version | awk 'NR == 1 { print $2 }') >= 253)); then
  check "Type=notify-reload" is "$(systemctl show -p Type --value qos)" notify-reload
  # the pass is done when the reload returns: the status file is there
  reload_waits() {
    rm -f /tmp/qos-status.json
    systemctl reload qos || return 1
    test -s /tmp/qos-status.json || { echo "no status file when the reload returned"; return 1; }
  }
  check "systemctl reload returns once the pass has run" reload_waits
else
  check "Type=notify" is "$(systemctl show -p Type --value qos)" notify
  check "ExecReload is kill -HUP \$MAINPID" bash -c "systemctl show -p ExecReload qos | grep -q 'kill -HUP \$MAINPID'"
fi
check "no ExecStartPost" is "$(systemctl show -p ExecStartPost --value qos)" ""
# traffic through the line, so its counters show whether the root is replaced
ip netns exec wanlink ping -c 3 -i 0.2 -q 192.0.2.2 >/dev/null 2>&1

# --- ten passes: memory -------------------------------------------------------
for _ in $(seq 8); do pass || break; done
pid=$(main_pid)
passes=$(($(grep -c 'recv SIGHUP, reflush qos now' /var/log/qos.log) + 1))
rss=$(awk '/^Rss:/ { print $2 }' /proc/"$pid"/smaps_rollup)
private=$(awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n }' /proc/"$pid"/smaps_rollup)
figure "memory after $passes passes: resident $rss KiB, private $private KiB"
check "ten passes done" test "$passes" -ge 10

# --- stop -------------------------------------------------------------------------
sent=$(line_sent)
# same_root: the tbf is there and its byte counter has not started again, so
# the root was kept, not replaced (a stray ARP packet may still add to it)
same_root() {
  local now
  has_tbf_100 || { echo "no tbf 100Mbit root"; return 1; }
  now=$(line_sent)
  [[ $sent =~ ^[0-9]+$ && $sent -gt 0 ]] || { echo "no bytes counted before the stop ('$sent')"; return 1; }
  ((now >= sent)) || { echo "the root counts $now bytes, $sent before: a new root"; return 1; }
}
check "systemctl stop: exit status 0" systemctl stop qos
check "stopped cleanly (status 0, result success)" \
  is "$(systemctl show -p ExecMainStatus --value qos) $(systemctl show -p Result --value qos)" "0 success"
check "shaping left in place after stop" has_tbf_100
check "no restart after the clean stop" is "$(systemctl is-active qos)" inactive

# --- start: time to the first pass; restart converges --------------------------
rm -f /tmp/qos-status.json
start=$(now_ms)
systemctl start qos
figure "systemctl start returned: $(($(now_ms) - start)) ms"
# READY=1 comes after the first pass: the status file is there already
check "systemctl start returns once the first pass is done" test -s /tmp/qos-status.json
wait_for 60 test -s /tmp/qos-status.json
figure "systemctl start to first pass finished: $(($(now_ms) - start)) ms"
check "same root after start (not replaced: counters kept)" same_root
rm -f /tmp/qos-status.json
check "systemctl restart" systemctl restart qos
check "restart converges: first pass done" wait_for 60 test -s /tmp/qos-status.json
check "restart converges: same tbf, not replaced" same_root
check "restart converges: status file ceil 100" status_ceil

# --- failures restart, a clean SIGTERM does not ------------------------------------
old=$(main_pid)
kill -SEGV "$old"
check "a crash is restarted (Restart=on-failure)" \
  wait_for 20 bash -c "[ \"\$(systemctl show -p MainPID --value qos)\" -gt 0 ] && [ \"\$(systemctl show -p MainPID --value qos)\" != $old ]"
wait_for 20 systemctl is-active -q qos
systemctl kill -s TERM --kill-whom=main qos
sleep 7
check "SIGTERM: clean exit, not restarted" is "$(systemctl is-active qos)" inactive
systemctl start qos

# --- reinstall keeps the service's state --------------------------------------------
systemctl disable qos >/dev/null 2>&1
check "dpkg -i again (upgrade path)" dpkg -i "$deb"
check "disabled stays disabled over the upgrade" is "$(systemctl is-enabled qos)" disabled
systemctl enable qos >/dev/null 2>&1
systemctl start qos

# --- remove, purge ---------------------------------------------------------------------
check "apt-get remove qos" apt-get remove -y qos
check "remove stops the service" bash -c "! systemctl is-active -q qos"
check "remove: no qos process left" bash -c "! pgrep -x qos"
check "remove: request and key file kept" test -s /opt/qos/conf/qos-config-raw.json -a -s /opt/qos/conf/qos-config.key
check "apt-get purge qos" apt-get purge -y qos
check "purge: request kept" test -s /opt/qos/conf/qos-config-raw.json
check "purge: key file kept, unchanged" is "$(cat /opt/qos/conf/qos-config.key 2>&1)" "operator passphrase"
check "purge: log removed" bash -c '! ls /var/log/qos*.log* 2>/dev/null | grep -q .'
check "purge: PID file and status file removed" bash -c '! test -e /var/run/qos.pid -o -e /tmp/qos-status.json'
check "purge: package gone" bash -c "! dpkg-query -W -f='\${Status}' qos 2>/dev/null | grep -q installed"
check "purge: shaping left in the kernel" has_tbf_100

kill "$holder" 2>/dev/null
say "$passed checks passed, $failed failed"
exit "$failed"
