# Building blocks of the test guests: Debian's stock kernel and a root file
# system of Debian packages, booted under QEMU (TCG) with the source and build
# trees shared over virtio-9p at the paths they have on the host.
# Sourced by scripts/test-vm.sh; another guest (a different package list or
# init) calls the same functions with its own arguments:
#
#   vm_arch ARCH                     sets VM_ARCH, VM_DEB_ARCH, VM_QEMU, VM_CONSOLE, ...
#   vm_release RELEASE               sets VM_RELEASE, the Debian release whose kernel
#                                    boots (trixie, the default, or bookworm)
#   vm_kernel DIR                    the kernel package unpacked into DIR/kernel-RELEASE
#                                    (cached); sets VM_KDIR
#   vm_rootfs DIR NAME INIT PKG...   DIR/NAME.cpio: the packages of release VM_SUITE
#                                    (default: the host's own), INIT as /init and the
#                                    kernel's network/9p modules (each cached)
#   vm_boot CPIO TIMEOUT APPEND SHARE...  boots it; SHARE is TAG=PATH
#
# Everything is cached under the DIR given (the build tree's vm/), so a second
# run fetches nothing. Each function prints how long it took. Packages of a
# release come from the host's own Debian mirror, through an apt tree of the
# release's own under DIR (the host's apt is not changed).

vm_log() { printf 'test-vm: %s\n' "$*" >&2; }
vm_now() { date +%s.%N; }
vm_since() { awk -v a="$1" -v b="$(vm_now)" 'BEGIN { printf "%.1f", b - a }'; }

# vm_exit_status RUN QEMU_STATUS GUEST_STATUS LIMIT prints a guest's exit
# status: what it wrote to RUN/status, else what its console said
# (GUEST_STATUS, from "qos-vm: exit N"), else 124 when QEMU was stopped at
# the time limit of LIMIT seconds, else 125.
vm_exit_status() {
  local run=$1 qemu=$2 guest=$3 limit=$4
  if [[ -s $run/status ]]; then
    cat "$run/status"
  elif [[ -n $guest ]]; then
    echo "$guest"
  elif ((qemu == 124 || qemu == 137)); then
    vm_log "the guest ran out of time ($limit s) and was stopped"
    echo 124
  else
    vm_log "the guest stopped without reporting an exit status (qemu: $qemu)"
    echo 125
  fi
}

# The modules the guests get (with whatever they depend on); the kernel loads
# others of these on demand through modprobe.
VM_MODULE_DIRS=(
  kernel/net/sched kernel/net/netfilter kernel/net/ipv4/netfilter kernel/net/ipv6/netfilter
  kernel/net/9p kernel/fs/9p kernel/fs/netfs kernel/net/bridge kernel/net/core
  kernel/drivers/net/veth.ko kernel/drivers/net/dummy.ko kernel/drivers/net/ifb.ko kernel/drivers/net/tun.ko
  kernel/drivers/net/macvlan.ko kernel/drivers/virtio kernel/drivers/char/hw_random
)

# The releases whose kernels the guests boot; the first is the default.
VM_RELEASES=(trixie bookworm)

vm_release() {
  VM_RELEASE=${1:-${VM_RELEASES[0]}}
  case "$VM_RELEASE" in
  trixie | bookworm) ;;
  *)
    vm_log "unknown release '$VM_RELEASE' (${VM_RELEASES[*]})"
    return 2
    ;;
  esac
}

# The host's own release: that of the packages the build tree links with.
vm_host_suite() { (. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}"); }

# The host's Debian mirror (the first archive URI of its apt sources).
vm_mirror() {
  local f uri
  while IFS= read -r f; do
    uri=$(awk '/^URIs:/ { print $2; exit } /^deb / { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' "$f" |
      grep -v -- '-security' | head -n1)
    case "$uri" in */debian | */debian/)
      echo "${uri%/}"
      return 0
      ;;
    esac
  done < <(vm_sources)
  vm_log "no Debian mirror in the host's apt sources"
  return 1
}

# VM_APT: apt options for an apt tree of SUITE and VM_DEB_ARCH of its own in
# DIR, its package lists fetched when missing or older than a day.
vm_apt() {
  local dir=$1 suite=$2 mirror
  mirror=$(vm_mirror) || return 1
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" || return 1
  # apt takes a relative path as one below /etc/apt
  dir=$(cd "$dir" && pwd) || return 1
  printf 'deb [arch=%s] %s %s main\n' "$VM_DEB_ARCH" "$mirror" "$suite" >"$dir/sources.list"
  VM_APT=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Dir::State::status=/dev/null
    -o APT::Architecture="$VM_DEB_ARCH" -o APT::Architectures::="$VM_DEB_ARCH")
  if [[ -z $(find "$dir/lists" -name '*_Packages*' -mtime -1 2>/dev/null) ]]; then
    apt-get -q "${VM_APT[@]}" update >"$dir/update.log" 2>&1 || {
      vm_log "apt-get update for $suite failed, see $dir/update.log"
      return 1
    }
  fi
}

vm_arch() {
  VM_ARCH=$1
  case "$VM_ARCH" in
  amd64)
    VM_DEB_ARCH=amd64
    VM_QEMU=(qemu-system-x86_64 -M pc -cpu max)
    VM_CONSOLE=ttyS0
    # The emulated timer is checked against wall time; on a busy host the
    # check fails and the boot panics.
    VM_APPEND="no_timer_check"
    ;;
  arm64)
    VM_DEB_ARCH=arm64
    # pauth-impdef: the architected pointer-authentication algorithm is
    # very slow to emulate; the guest cannot tell the difference.
    VM_QEMU=(qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on)
    VM_CONSOLE=ttyAMA0
    VM_APPEND=""
    ;;
  *)
    vm_log "unknown architecture '$VM_ARCH' (amd64 or arm64)"
    return 2
    ;;
  esac
}

# The kernel: the stock image package of the architecture and VM_RELEASE,
# unpacked into DIR/kernel-RELEASE (VM_KDIR): vmlinuz, version, and the
# modules under modules/lib/modules/VERSION wherever the package has them
# (trixie's are under /usr/lib/modules, and compressed: .ko.xz).
vm_kernel() {
  local dir=$1 start pkg tmp version
  [[ -n ${VM_RELEASE:-} ]] || vm_release || return 1
  VM_KDIR=$dir/kernel-$VM_RELEASE
  if [[ -s $VM_KDIR/vmlinuz && -s $VM_KDIR/version ]]; then
    vm_log "kernel $(cat "$VM_KDIR/version") of $VM_RELEASE (cached in $VM_KDIR)"
    return 0
  fi
  start=$(vm_now)
  vm_apt "$dir/apt-$VM_RELEASE-$VM_DEB_ARCH" "$VM_RELEASE" || return 1
  pkg=$(apt-cache "${VM_APT[@]}" depends "linux-image-$VM_DEB_ARCH" 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
  if [[ -z $pkg ]]; then
    vm_log "cannot resolve linux-image-$VM_DEB_ARCH in $VM_RELEASE"
    return 1
  fi
  rm -rf "$VM_KDIR" && mkdir -p "$VM_KDIR" || return 1
  tmp=$(mktemp -d "$VM_KDIR/fetch.XXXXXX") || return 1
  (cd "$tmp" && apt-get -q "${VM_APT[@]}" download "$pkg" >/dev/null 2>&1) || {
    vm_log "apt-get download $pkg ($VM_RELEASE) failed"
    return 1
  }
  dpkg-deb -x "$tmp"/*.deb "$tmp/x" || return 1
  version=$(basename "$(ls -d "$tmp"/x/lib/modules/*/ "$tmp"/x/usr/lib/modules/*/ 2>/dev/null | head -n1)")
  [[ -n $version ]] || {
    vm_log "no modules in $pkg"
    return 1
  }
  mkdir -p "$VM_KDIR/modules/lib/modules" || return 1
  if [[ -d $tmp/x/usr/lib/modules/$version ]]; then
    mv "$tmp/x/usr/lib/modules/$version" "$VM_KDIR/modules/lib/modules/" || return 1
  else
    mv "$tmp/x/lib/modules/$version" "$VM_KDIR/modules/lib/modules/" || return 1
  fi
  cp "$tmp/x/boot/vmlinuz-$version" "$VM_KDIR/vmlinuz" || return 1
  rm -rf "$tmp"
  echo "$version" >"$VM_KDIR/version"
  vm_log "kernel $version of $VM_RELEASE fetched in $(vm_since "$start") s"
}

# The apt sources the root file system is made from: the host's own.
vm_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [[ -s $f ]] && printf '%s\n' "$f"
  done
}

# DIR/NAME.cpio: an initramfs that is the whole root file system, made of
# three archives the kernel unpacks one after the other: the packages (rebuilt
# only when the list changes), the kernel's modules (only when the kernel or
# VM_MODULE_DIRS change) and INIT as /init.
vm_rootfs() {
  local dir=$1 name=$2 init=$3
  shift 3
  local pkgs=("$@") version start
  version=$(cat "$VM_KDIR/version") || return 1
  start=$(vm_now)
  vm_packages "$dir/$name.packages.cpio" "${pkgs[@]}" || return 1
  vm_modules "$VM_KDIR" "$version" "$VM_KDIR/modules.cpio" || return 1
  local tree
  tree=$(mktemp -d "$dir/$name.init.XXXXXX") || return 1
  install -m 0755 "$init" "$tree/init" || return 1
  (cd "$tree" && printf 'init\0' | cpio --null -o -H newc --quiet) >"$dir/$name.init.cpio" || return 1
  rm -rf "$tree"
  cat "$dir/$name.packages.cpio" "$VM_KDIR/modules.cpio" "$dir/$name.init.cpio" >"$dir/$name.cpio.tmp" &&
    mv "$dir/$name.cpio.tmp" "$dir/$name.cpio" || return 1
  vm_log "root file system $name ready in $(vm_since "$start") s ($(du -m "$dir/$name.cpio" | cut -f1) MB)"
}

# OUT: the packages of VM_SUITE (and what they depend on) installed by
# mmdebstrap, as a cpio archive; kept while the list is the same.
vm_packages() {
  local out=$1
  shift
  local pkgs=("$@") key tree start suite
  suite=${VM_SUITE:-$(vm_host_suite)}
  key=$(printf '%s\n' "$VM_DEB_ARCH" "$suite" merged-usr "${pkgs[@]}" | sha256sum | cut -d' ' -f1)
  if [[ -s $out && "$(cat "$out.key" 2>/dev/null)" == "$key" ]]; then
    vm_log "packages: cached in $out"
    return 0
  fi
  start=$(vm_now)
  tree=$(mktemp -d "${out%.cpio}.tree.XXXXXX") || return 1
  # the host's own sources for its release, its mirror for another
  local sources=()
  if [[ $suite == "$(vm_host_suite)" ]]; then
    mapfile -t sources < <(vm_sources)
  else
    sources=("deb $(vm_mirror) $suite main") || return 1
  fi
  # The merged-/usr hook spares the usrmerge package and the perl it needs.
  local mm=(mmdebstrap --quiet --mode=root --arch="$VM_DEB_ARCH" --variant=essential
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr
    --include="$(
      IFS=,
      echo "${pkgs[*]}"
    )"
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*'
    --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*'
    --dpkgopt='path-exclude=/usr/share/cmake-*/Help/*'
    --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*'
    "$suite" "$tree")
  vm_log "installing $VM_DEB_ARCH packages of $suite: ${pkgs[*]}"
  if ! "${mm[@]}" "${sources[@]}" >"${out%.cpio}.mmdebstrap.log" 2>&1; then
    vm_log "mmdebstrap failed, see ${out%.cpio}.mmdebstrap.log"
    rm -rf "$tree"
    return 1
  fi
  (cd "$tree" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) >"$out.tmp" || return 1
  rm -rf "$tree"
  mv "$out.tmp" "$out" && echo "$key" >"$out.key"
  vm_log "packages installed in $(vm_since "$start") s ($(du -m "$out" | cut -f1) MB)"
}

# OUT: the modules of VM_MODULE_DIRS, and what they depend on, from the
# unpacked kernel, with a module index of their own, as a cpio archive.
vm_modules() {
  local kdir=$1 version=$2 out=$3 src dst rel ko key tree
  key=$(printf '%s\n' "$version" "${VM_MODULE_DIRS[@]}" | sha256sum | cut -d' ' -f1)
  if [[ -s $out && "$(cat "$out.key" 2>/dev/null)" == "$key" ]]; then
    return 0
  fi
  src=$kdir/modules/lib/modules/$version
  tree=$(mktemp -d "${out%.cpio}.tree.XXXXXX") || return 1
  mkdir -p "$tree/usr/lib/modules/$version" && ln -s usr/lib "$tree/lib" || return 1
  dst=$tree/lib/modules/$version
  [[ -s $src/modules.dep ]] || depmod -b "$kdir/modules" "$version" || return 1
  cp "$src"/modules.order "$src"/modules.builtin* "$dst"/ || return 1
  # a module named here may be compressed (trixie's are .ko.xz)
  local hit
  for rel in "${VM_MODULE_DIRS[@]}"; do
    for hit in "$rel" "$rel.xz" "$rel.zst"; do
      [[ -e $src/$hit ]] || continue
      (cd "$src" && find "$hit" -name '*.ko*' -print0 | cpio --null -pdm --quiet "$dst") || return 1
    done
  done
  # what they need from elsewhere (library modules, crypto, ...)
  (cd "$dst" && find kernel -name '*.ko*') | sed 's,.*/,,; s,\.ko.*,,' |
    xargs modprobe -a -D -d "$kdir/modules" -S "$version" 2>/dev/null |
    awk '$1 == "insmod" { print $2 }' | sort -u | while read -r ko; do
    rel=${ko#*/lib/modules/"$version"/}
    [[ -e $dst/$rel ]] || (cd "$src" && printf '%s\0' "$rel" | cpio --null -pdm --quiet "$dst")
  done
  depmod -b "$tree" "$version" || return 1
  # only what is below usr/: the packages' archive has the /lib link
  (cd "$tree" && find usr -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) >"$out.tmp" || return 1
  rm -rf "$tree"
  mv "$out.tmp" "$out" && echo "$key" >"$out.key"
}

# Boots the kernel with CPIO as its root file system. SHARES are TAG=PATH,
# exported read-write over virtio-9p. The guest's console goes to standard
# output; lines starting "qos-vm: " are the guest init's own. Gives up
# (killing QEMU) after TIMEOUT seconds. Sets VM_BOOT_SECONDS when the guest
# reported that it booted.
vm_boot() {
  local cpio=$1 timeout=$2 append=$3 kdir=$VM_KDIR
  shift 3
  local qemu=("${VM_QEMU[@]}" -m "${QOS_VM_MEMORY:-2048}" -smp "${QOS_VM_CPUS:-2}"
    -kernel "$kdir/vmlinuz" -initrd "$cpio"
    -append "console=$VM_CONSOLE panic=-1 quiet loglevel=4 rdinit=/init $VM_APPEND $append"
    -display none -monitor none -serial stdio -nic none -no-reboot
    -device virtio-rng-pci)
  local share tag path model=passthrough i=0
  [[ $(id -u) -eq 0 ]] || model=none
  for share in "$@"; do
    tag=${share%%=*}
    path=${share#*=}
    qemu+=(-fsdev "local,id=fs$i,path=$path,security_model=$model"
      -device "virtio-9p-pci,fsdev=fs$i,mount_tag=$tag")
    i=$((i + 1))
  done
  VM_BOOT_START=$(vm_now)
  timeout -k 10 "$timeout" "${qemu[@]}" </dev/null
}
