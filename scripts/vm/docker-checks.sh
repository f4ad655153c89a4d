#!/bin/bash
# The checks of the Docker guest (scripts/test-docker-vm.sh), run by systemd
# once the guest is up: the real Engine runs three application containers,
# the agent shapes the guest's WAN line in `-compat htb`, and real traffic
# shows where each container's bytes go. Prints one line per check and the
# figures; the exit status is the number of failed checks.
#
#   docker-checks.sh AGENT v2|v1
#
# The WAN line wan0 is a veth whose peer is in the server's namespace
# (qsrv, 192.0.2.2); the containers reach the server under the Engine's NAT
# (the default bridge) or from the guest's own namespace (host networking):
#   High    on the default bridge            -> ffee:1
#   Low     with an application rate, bridge -> ffee:13 (slot 1 of Low)
#   High    with host networking             -> ffee:1
#   the guest's own traffic (unclassified)   -> ffee:102, the default class
set -u
agent=$1
want_cgroup=$2
failed=0
passed=0
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LANG=C.UTF-8

# the line and the application's rate, Mbit/s: what an emulated guest's
# senders fill with TCP through NAT
ceil=20
rate=10
app=4
margin=0.10
# bytes one send carries
chunk=2000000
server=192.0.2.2
port=5001
image=qos-busybox:1

say() { printf 'docker-guest: %s\n' "$*"; }
check() { # check TEXT CMD...: runs CMD, prints the result
  local text=$1
  shift
  if "$@" >/tmp/check.out 2>&1; then
    say "ok    $text"
    grep '^docker-guest: ' /tmp/check.out
    passed=$((passed + 1))
  else
    say "FAIL  $text"
    sed 's/^/docker-guest:       /' /tmp/check.out | head -n 30
    failed=$((failed + 1))
  fi
}
figure() { say "figure $*"; }
indent() { sed 's/^/docker-guest:       /'; }
now_ms() { date +%s%3N; }
# wait_for SECONDS CMD...: until CMD succeeds
wait_for() {
  local end=$(($(date +%s) + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    (($(date +%s) < end)) || return 1
    sleep 0.1
  done
}
# checks of figures: awk compares, and says what it compared
at_least() { awk -v a="$1" -v b="$2" -v w="$3" 'BEGIN { if (a + 0 >= b + 0) exit 0; printf "%s: %s, want at least %s\n", w, a, b; exit 1 }'; }
at_most() { awk -v a="$1" -v b="$2" -v w="$3" 'BEGIN { if (a + 0 <= b + 0) exit 0; printf "%s: %s, want at most %s\n", w, a, b; exit 1 }'; }
mbit() { awk -v b="$1" -v ms="$2" 'BEGIN { if (ms <= 0) ms = 1; printf "%.2f", b * 8 / (ms / 1000) / 1e6 }'; }
times() { awk -v a="$1" -v f="$2" 'BEGIN { printf "%.0f", a * f }'; }

# --- the line's classes ---------------------------------------------------
classes=(1 101 2 102 3 103 13)
declare -A snap
# snapshot: every class's byte counter into snap[]
snapshot() {
  local c
  for c in "${classes[@]}"; do snap[$c]=0; done
  while read -r c b; do snap[$c]=$b; done < <(tc -s class show dev wan0 |
    awk '$1 == "class" { c = $3; sub(/^ffee:/, "", c); next } c != "" && $1 == "Sent" { print c, $2; c = "" }')
}
declare -A before delta
mark() {
  snapshot
  local c
  for c in "${classes[@]}"; do before[$c]=${snap[$c]}; done
}
since() {
  snapshot
  local c
  for c in "${classes[@]}"; do delta[$c]=$((snap[$c] - before[$c])); done
}
show_delta() { # show_delta PHASE
  figure "$1: class bytes ffee:1 (High) +${delta[1]}, ffee:13 (Low application) +${delta[13]}," \
    "ffee:3 (Low) +${delta[3]}, ffee:102 (default) +${delta[102]}"
}
# settle: until the line's counters stand still (the sockets' queues drained)
settle() {
  local last="" now end=$(($(date +%s) + 60))
  while (($(date +%s) < end)); do
    now=$(tc -s qdisc show dev wan0 root | awk '/Sent/ { print $2; exit }')
    [[ $now == "$last" ]] && return 0
    last=$now
    sleep 0.7
  done
}

# --- the world ----------------------------------------------------------------
[[ $(ps -p 1 -o comm=) == systemd ]] && say "PID 1 is systemd"
say "kernel $(uname -r) $(uname -m), $(systemctl --version | head -n1)"
fs=$(stat -fc %T /sys/fs/cgroup)
case "$fs" in
cgroup2fs) cgroup=v2 ;;
*) cgroup=v1 ;;
esac
net_cls=absent
[[ -e /sys/fs/cgroup/net_cls/net_cls.classid ]] && net_cls="mounted ($(readlink -f /sys/fs/cgroup/net_cls))"
say "cgroup $cgroup (/sys/fs/cgroup is $fs), net_cls $net_cls"
check "the host is cgroup $want_cgroup" test "$cgroup" = "$want_cgroup"
if [[ $want_cgroup == v1 ]]; then
  check "net_cls is mounted" test -e /sys/fs/cgroup/net_cls/net_cls.classid
fi

for m in sch_htb sch_fq_codel cls_fw cls_u32 cls_cgroup xt_cgroup xt_mark xt_comment veth; do
  modprobe "$m" 2>/dev/null || say "module $m is not available"
done

start=$(now_ms)
engine_up() { docker version --format '{{.Server.Version}}'; }
check "the Engine answers" wait_for 180 engine_up
figure "Engine up $(($(now_ms) - start)) ms after the checks began"
say "Docker Engine $(docker version --format '{{.Server.Version}}' 2>&1), $(docker info --format 'cgroup {{.CgroupVersion}} driver {{.CgroupDriver}}, storage {{.Driver}}' 2>&1)"
if ! engine_up >/dev/null 2>&1; then
  systemctl status docker containerd --no-pager 2>&1 | tail -n 30 | indent
  journalctl -u docker --no-pager 2>&1 | tail -n 30 | indent
  say "$passed checks passed, $((failed + 1)) failed"
  exit $((failed + 1))
fi

# The image: busybox-static and its applets, imported (no registry here).
tree=$(mktemp -d)
mkdir -p "$tree/bin" "$tree/tmp" "$tree/etc"
cp /bin/busybox "$tree/bin/busybox"
for a in $(/bin/busybox --list); do [[ $a == busybox ]] || ln -s busybox "$tree/bin/$a"; done
start=$(now_ms)
check "docker import of a busybox root file system" bash -c \
  "tar -C '$tree' -cf - . | docker import --change 'ENV PATH=/bin' --change 'CMD [\"sleep\",\"100000\"]' - $image"
figure "image imported in $(($(now_ms) - start)) ms"
rm -rf "$tree"

# --- the line and the server ----------------------------------------------------
ip netns add qsrv
ip link add wan0 type veth peer name wan0p netns qsrv
# no IPv6 on the line: the kernel's own packets (solicitations) stay off it
sysctl -qw net.ipv6.conf.wan0.disable_ipv6=1
ip addr add 192.0.2.1/24 dev wan0
ip link set wan0 up
ip -n qsrv addr add "$server/24" dev wan0p
ip -n qsrv link set wan0p up
ip -n qsrv link set lo up
ip netns exec qsrv socat -u TCP-LISTEN:$port,reuseaddr,fork OPEN:/dev/null &
sink=$!
wait_for 10 ip netns exec qsrv ss -ltn "sport = :$port" -H | grep -q .
say "line wan0 192.0.2.1/24, server $server:$port in namespace qsrv"

# --- the containers ----------------------------------------------------------------
appid() { head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
appH=$(appid)
appL=$(appid)
appN=$(appid)
high=1001_high_$appH
low=1002_lowapp_$appL
hosthigh=1003_hosthigh_$appN
# Each container sleeps, and trickles to the server while /trickle exists
# (its file system keeps it over a restart).
loop='trap "exit 0" TERM; while :; do if [ -e /trickle ]; then head -c 30000 /dev/zero | nc '$server' 5001; fi; usleep 100000; done'
start=$(now_ms)
check "docker run $high (default bridge)" docker run -d --name "$high" "$image" sh -c "$loop"
check "docker run $low (default bridge)" docker run -d --name "$low" "$image" sh -c "$loop"
check "docker run $hosthigh (host networking)" docker run -d --network host --name "$hosthigh" "$image" sh -c "$loop"
figure "three containers started in $(($(now_ms) - start)) ms"
ip_of() { docker inspect -f '{{.NetworkSettings.IPAddress}}' "$1"; }
pid_of() { docker inspect -f '{{.State.Pid}}' "$1"; }
describe() { # the container's address, main process and cgroups as the host sees them
  local c=$1 pid
  pid=$(pid_of "$c")
  say "container $c: address '$(ip_of "$c")', pid $pid"
  grep -E '^0::|net_cls' "/proc/$pid/cgroup" | indent
  local g
  g=$(awk -F: '$2 ~ /(^|,)net_cls(,|$)/ { print $3 }' "/proc/$pid/cgroup")
  [[ -n $g && -e /sys/fs/cgroup/net_cls$g/net_cls.classid ]] &&
    say "      net_cls.classid $(cat "/sys/fs/cgroup/net_cls$g/net_cls.classid")"
}
for c in "$high" "$low" "$hosthigh"; do describe "$c"; done

send() { # send CONTAINER|- BYTES: BYTES of TCP to the server, from the container or the guest
  if [[ $1 == - ]]; then
    head -c "$2" /dev/zero | busybox nc "$server" "$port"
  else
    docker exec "$1" sh -c "head -c $2 /dev/zero | nc $server $port"
  fi
}
# before the agent: each container reaches the server through the line
line_tx() { cat /sys/class/net/wan0/statistics/tx_bytes; }
reaches() {
  local t0
  t0=$(line_tx)
  send "$1" 200000 || return 1
  settle
  at_least $(($(line_tx) - t0)) 200000 "bytes on wan0"
}
for c in "$high" "$low" "$hosthigh"; do check "$c reaches the server (no agent yet)" reaches "$c"; done

# --- the agent ---------------------------------------------------------------------
# installed as the package installs it: the request is read from ../conf
mkdir -p /opt/qos/bin && mkdir -m 0700 /opt/qos/conf
install -m 0755 "$agent" /opt/qos/bin/qos
agent=/opt/qos/bin/qos
quote() { sed 's/\\/\\\\/g; s/"/\\"/g'; }
limits=$(printf '[{"lines":["1"],"ceil":%d,"rate":%d}]' $ceil $rate | quote)
appids=$(printf '{"high":["%s","%s"],"mid":[],"low":["%s"],"spec":[{"app":"%s","rate":%d}]}' \
  "$appH" "$appN" "$appL" "$appL" $app | quote)
printf '{"limits":"%s","appids":"%s","extra":""}\n' "$limits" "$appids" >/opt/qos/conf/qos-config-raw.json
printf '{"runmode":"host","multidial":[{"practicnic":"wan0","lineid":1}]}\n' >/tmp/multidialstatus.json
say "request: line 1 (wan0) ceil $ceil rate $rate Mbit/s; High $appH $appN; Low $appL, rate $app Mbit/s"
start=$(now_ms)
systemd-run --quiet --unit=qos-agent "$agent" -compat htb -log /var/log/qos.log -level debug
tree_made() { tc class show dev wan0 | grep -q 'class htb ffee:13 '; }
check "the agent's first pass: status file" wait_for 180 test -s /tmp/qos-status.json
check "the htb tree on wan0 (ffee:13 among its classes)" wait_for 60 tree_made
figure "agent start to its first pass: $(($(now_ms) - start)) ms"
check "log: htb mode" grep -q 'qdisc kind:htb, classful:true' /var/log/qos.log
say "the agent's log at start (info and above):"
grep -v -P '\tdebug\t' /var/log/qos.log | head -n 40 | indent
# a pass after the containers are known: the Engine's events may come first
sleep 3
say "qos -list -line wan0:"
"$agent" -list -line wan0 2>&1 | indent
say "iptables -t mangle -S, ip6tables -t mangle -S:"
iptables -t mangle -S 2>&1 | indent
ip6tables -t mangle -S 2>&1 | grep -v -E '^-P' | indent
say "tc filter show dev wan0:"
tc filter show dev wan0 2>&1 | indent
for c in "$high" "$low" "$hosthigh"; do describe "$c"; done

small() { times "$chunk" "$margin"; }
# one send from a source; its bytes must be in the class named
classified() { # classified SOURCE CLASS PHASE
  local src=$1 class=$2 phase=$3 start ms c
  mark
  start=$(now_ms)
  send "$src" "$chunk" || return 1
  settle
  ms=$(($(now_ms) - start))
  since
  show_delta "$phase"
  figure "$phase: sent $chunk bytes in $ms ms, $(mbit "$chunk" "$ms") Mbit/s"
  at_least "${delta[$class]}" "$chunk" "bytes in ffee:$class" || return 1
  for c in 1 13 102; do
    [[ $c == "$class" ]] && continue
    at_most "${delta[$c]}" "$(small)" "bytes in ffee:$c" || return 1
  done
}
check "High on the default bridge: its bytes in the High class ffee:1" classified "$high" 1 "High (bridge)"
check "High with host networking: its bytes in the High class ffee:1" classified "$hosthigh" 1 "High (host networking)"
check "the guest's own traffic: in the default class ffee:102" classified - 102 "unclassified (the guest)"

# the application floods: its class holds it to its rate
flood() {
  local t0 t1 ms r
  docker exec "$low" timeout 16 sh -c "nc $server $port </dev/zero" >/dev/null 2>&1 &
  local sender=$!
  # its bucket's burst spent, its queue full
  sleep 4
  mark
  t0=$(now_ms)
  sleep 8
  since
  t1=$(now_ms)
  wait "$sender"
  settle
  ms=$((t1 - t0))
  show_delta "Low application flooding, ${ms} ms window"
  r=$(mbit "${delta[13]}" "$ms")
  figure "Low application flooding: $r Mbit/s in ffee:13 (its rate $app Mbit/s)," \
    "line $(mbit $((delta[1] + delta[2] + delta[3])) "$ms") Mbit/s"
  at_most "$r" "$(awk -v a="$app" -v m="$margin" 'BEGIN { print a * (1 + m) }')" "Mbit/s of the application" || return 1
  at_least "$r" "$(awk -v a="$app" -v m="$margin" 'BEGIN { print a * (1 - m) }')" "Mbit/s of the application" || return 1
  at_most "${delta[102]}" "$(times "${delta[13]}" "$margin")" "bytes in ffee:102" || return 1
  at_most "${delta[1]}" "$(times "${delta[13]}" "$margin")" "bytes in ffee:1"
}
check "Low with an application rate, flooding: in ffee:13, within its rate ($app Mbit/s, 10%)" flood

# --- restarts: classified again within 2 s ------------------------------------------
# The agent's rules of a container carry the comment <uid>-<first 8 of the
# application id>; a bridged one's name its address.
tag_of() { local n=${1%%_*} a=${1##*_}; echo "$n-${a:0:8}"; }
rule_addrs() { # the addresses of the agent's MARK rules of that comment
  iptables -t mangle -S | grep -- "--comment $1 " | grep -o -- '-s [^ ]*' | cut -d' ' -f2 | sort | tr '\n' ' '
}
# restart CONTAINER WHAT CMD...: while the container trickles to the server,
# runs CMD (a restart of it) and measures, from CMD's return, when the
# agent's rules name the container's new address alone (bridged) and when
# its traffic counts in ffee:1 again
restart() {
  local rc
  docker exec "$1" touch /trickle
  restarted "$@"
  rc=$?
  docker exec "$1" rm -f /trickle
  return "$rc"
}
restarted() {
  local c=$1 what=$2
  shift 2
  local tag old new old_path new_path t0 t1 t_rule="" t_bytes="" now high0 def0 lines i
  local -a at=() seen=()
  tag=$(tag_of "$c")
  old=$(ip_of "$c")
  old_path=$(grep '^0::' "/proc/$(pid_of "$c")/cgroup")
  sleep 2
  mark
  sleep 1.5
  since
  figure "$what: before, trickling: ffee:1 +${delta[1]}, ffee:102 +${delta[102]} in 1.5 s; rules for $(rule_addrs "$tag")"
  at_least "${delta[1]}" 20000 "trickle bytes in ffee:1 before" || return 1
  lines=$(wc -l </var/log/qos.log)
  t0=$(now_ms)
  "$@" >/dev/null || return 1
  t1=$(now_ms)
  mark
  high0=${before[1]}
  def0=${before[102]}
  # no docker command in the loop: each takes a second or more here
  while (($(now_ms) - t1 < 10000)); do
    now=$(now_ms)
    if [[ -n $old ]]; then
      at+=($((now - t1)))
      seen+=("$(rule_addrs "$tag")")
    fi
    if [[ -z $t_bytes ]]; then
      snapshot
      ((snap[1] - high0 >= 20000)) && t_bytes=$((now - t1))
    fi
    if [[ -n $t_bytes ]]; then
      [[ -z $old ]] && break
      # one rule left, and not the old address's unless it is the new one too
      [[ ${seen[-1]} =~ ^[^\ ]+\ $ ]] && ((${#at[@]} > 1)) && [[ ${seen[-1]} == "${seen[-2]}" ]] && break
    fi
    sleep 0.05
  done
  since
  new=$(ip_of "$c")
  new_path=$(grep '^0::' "/proc/$(pid_of "$c")/cgroup")
  say "$what: took $((t1 - t0)) ms; address '$old' -> '$new'"
  [[ $old_path == "$new_path" ]] || say "      cgroup $old_path -> $new_path"
  if [[ -n $old ]]; then
    for i in "${!at[@]}"; do
      if [[ ${seen[i]} == "$new/32 " ]]; then
        t_rule=${at[i]}
        break
      fi
    done
    figure "$what: the rules name $new alone ${t_rule:-never} ms after it returned (polled every" \
      "$(((${at[-1]:-0} - ${at[0]:-0}) / (${#at[@]} > 1 ? ${#at[@]} - 1 : 1))) ms)"
  fi
  figure "$what: its traffic in ffee:1 again ${t_bytes:-never} ms after it returned;" \
    "meanwhile ffee:102 +$((snap[102] - def0)) bytes"
  say "the agent's log since:"
  tail -n +"$((lines + 1))" /var/log/qos.log |
    grep -E 'engine event|pass trigger|iptables rule|net_cls|cgroup' | cut -c1-220 | indent
  local ok=0
  if [[ -n $old ]]; then
    [[ -n $t_rule ]] && at_most "$t_rule" 2000 "ms to the rules of the new address alone" || ok=1
  fi
  [[ -n $t_bytes ]] && at_most "$t_bytes" 2000 "ms to its traffic in ffee:1" || ok=1
  return "$ok"
}
check "docker restart of High on the bridge: classified again within 2 s" \
  restart "$high" "docker restart $high" docker restart -t 1 "$high"
check "docker restart of High with host networking: its new group classified within 2 s" \
  restart "$hosthigh" "docker restart $hosthigh" docker restart -t 1 "$hosthigh"
# The Engine gives a restarted container its address back when it is free;
# taken by another container meanwhile, the restart gets a new one, and the
# old address's rule must go (it would mark the other container's traffic).
moved() {
  docker stop -t 1 "$high" &&
    docker run -d --name qos-filler "$image" >/dev/null &&
    docker start "$high"
}
check "stop, the address taken, start of High on the bridge: new address classified, old rule gone, within 2 s" \
  restart "$high" "new address for $high" moved
docker rm -f qos-filler >/dev/null 2>&1

say "the line's classes at the end:"
snapshot
for c in "${classes[@]}"; do say "      ffee:$c sent ${snap[$c]} bytes"; done
grep -P '\t(error|warn)\t' /var/log/qos.log | tail -n 20 | indent
if ((failed)); then
  say "the agent's log (last 60 lines):"
  tail -n 60 /var/log/qos.log | indent
fi

# --- clean up ------------------------------------------------------------------------
systemctl stop qos-agent
docker rm -f "$high" "$low" "$hosthigh" >/dev/null 2>&1
kill "$sink" 2>/dev/null
ip netns del qsrv
say "$passed checks passed, $failed failed"
exit "$failed"
