#!/usr/bin/env bash
# Builds the Debian package of the agent for a Debian release and each
# architecture named (amd64, arm64; default: this machine's) with Debian's
# own tools (dpkg-buildpackage, debhelper; arm64 is cross-built) in a clean
# build root of that release, checks it there with lintian, and leaves it in
# build-deb/:
#
#   scripts/package.sh --release trixie           # Debian 13: build-deb/qos_<version>+deb13u1_amd64.deb
#   scripts/package.sh --release trixie arm64     # the same, cross-built for arm64
#   scripts/package.sh --release bookworm amd64 arm64   # Debian 12: ..._<version>+deb12u1_<arch>.deb
#   scripts/package.sh --prebuilt build-arm64 arm64     # a trial package of a build tree
#
# The release is trixie (Debian 13, the current stable) unless --release
# says bookworm (Debian 12). The build root is made by mmdebstrap from the
# release's packages (build-essential, the build dependencies, lintian, and
# for arm64 the cross compiler and the :arm64 libraries), kept in
# build-deb/roots/ while its package list is the same, and the build runs in
# it through chroot in a mount namespace of its own (nothing stays mounted).
# The package's dependencies are the release's: dpkg-shlibdeps for what the
# executables link, and the packages that hold libcrypto and libcurl there,
# which the agent opens at first use (libssl3t64 and libcurl4t64 on trixie).
# The version says the release, as Debian's stable updates do: +deb13u1.
#
# --prebuilt TREE packages the qos and tcdump executables of a build tree of
# the same source (for one architecture) instead of compiling them again: a
# shortcut for trying the package on a slow machine. It is built here, not in
# a build root, for this machine's release; the executables carry that
# tree's compiler flags, not Debian's hardening flags.
#
# The package is built from a clean copy of the tree's files (tracked, and
# new ones not ignored), never from the build trees. QOS_SKIP_LINTIAN=1 skips
# the lintian run. Exit status: 0 when every package was built and lintian
# found no error (warnings are printed).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${QOS_DEB_DIR:-$root/build-deb}"
host_arch="$(dpkg --print-architecture)"
# shellcheck source=vm/lib.sh
. "$root/scripts/vm/lib.sh"
release=""
if [[ ${1:-} == --release ]]; then
  release=${2:-}
  shift 2 || true
fi
prebuilt=""
if [[ ${1:-} == --prebuilt ]]; then
  [[ -x ${2:-}/src/qos && -x ${2:-}/src/tcdump ]] || {
    echo "package: no qos and tcdump executables in ${2:-}/src" >&2
    exit 2
  }
  prebuilt="$(cd "$2" && pwd)"
  shift 2
fi
arches=("$@")
((${#arches[@]})) || arches=("$host_arch")
if [[ -n $prebuilt ]] && ((${#arches[@]} != 1)); then
  echo "package: --prebuilt packages one architecture" >&2
  exit 2
fi
if [[ -n $prebuilt ]]; then
  [[ -z $release || $release == "$(vm_host_suite)" ]] || {
    echo "package: --prebuilt builds for this machine's release, $(vm_host_suite)" >&2
    exit 2
  }
  release=$(vm_host_suite)
fi
release=${release:-trixie}
case "$release" in
  bookworm) release_number=12 ;;
  trixie) release_number=13 ;;
  *)
    echo "package: unknown release '$release' (trixie, bookworm)" >&2
    exit 2
    ;;
esac

for a in "${arches[@]}"; do
  case "$a" in
    amd64 | arm64) ;;
    *)
      echo "package: unknown architecture $a (amd64, arm64)" >&2
      exit 2
      ;;
  esac
done

setup_args=(--package)
if [[ -n $prebuilt ]]; then
  for a in "${arches[@]}"; do
    [[ $a == arm64 && $host_arch != arm64 ]] && setup_args+=(--arm64)
  done
else
  setup_args+=(--vm) # mmdebstrap
fi
bash "$root/scripts/setup.sh" "${setup_args[@]}"

# The package's version is the project's.
project_version="$(sed -n 's/^project(qos VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
deb_version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
if [[ "$deb_version" != "$project_version" ]]; then
  echo "package: debian/changelog says $deb_version, CMakeLists.txt $project_version" >&2
  exit 1
fi

# The release's package: the project's version, then +debNNu1.
upstream_version=$deb_version
deb_version="$upstream_version+deb${release_number}u1"

# The build root of the release: build-essential, the build dependencies of
# debian/control, lintian; for a cross build the cross compiler and the
# libraries of the other architecture.
build_root() {
  local dir=$1 key deps pkgs=(build-essential fakeroot lintian) archs=$host_arch a
  deps=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root/debian/control" | sed '1s/^Build-Depends://; $d' |
    tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$')
  # shellcheck disable=SC2206 # one package a word
  pkgs+=($deps)
  for a in "${arches[@]}"; do
    [[ $a == "$host_arch" ]] && continue
    archs+=",$a"
    pkgs+=("crossbuild-essential-$a")
    for p in $deps; do
      case "$p" in
        debhelper* | cmake | pkg-config | git | nlohmann-json3-dev) ;;
        *) pkgs+=("$p:$a") ;;
      esac
    done
  done
  key=$(printf '%s\n' "$release" "$archs" "${pkgs[@]}" | sha256sum | cut -d' ' -f1)
  if [[ -x $dir/usr/bin/dpkg-buildpackage && "$(cat "$dir.key" 2>/dev/null)" == "$key" ]]; then
    echo "package: build root $dir (cached)"
    return 0
  fi
  local start=$SECONDS mirror
  VM_DEB_ARCH=$host_arch
  mirror=$(vm_mirror) || return 1
  rm -rf "$dir" "$dir.key"
  mkdir -p "$(dirname "$dir")"
  echo "package: making the $release build root (${pkgs[*]})"
  if ! mmdebstrap --quiet --mode=root --variant=buildd --architectures="$archs" \
    --include="$(
      IFS=,
      echo "${pkgs[*]}"
    )" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb' \
    "$release" "$dir" "deb $mirror $release main" >"$dir.log" 2>&1; then
    tail -n 20 "$dir.log" >&2
    echo "package: mmdebstrap failed, see $dir.log" >&2
    rm -rf "$dir"
    return 1
  fi
  echo "$key" >"$dir.key"
  echo "package: build root made in $((SECONDS - start)) s"
}

# Runs CMD in the build root, with /proc and /dev of its own mount namespace.
in_root() {
  local dir=$1
  shift
  unshare --mount --propagation private --fork sh -c '
    dir=$1; shift
    mount -t proc proc "$dir/proc" && mount --rbind /dev "$dir/dev" && exec chroot "$dir" "$@"
  ' sh "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEB_BUILD_OPTIONS="parallel=$(nproc 2>/dev/null || echo 2)" QOS_GIT_COMMIT="${QOS_GIT_COMMIT:-}" "$@"
}

if [[ -n $prebuilt ]]; then
  # A fixed place for the copy, so that ccache (when there is one) finds the
  # objects of the last package build again.
  work="$out/work"
else
  broot="$out/roots/$release-$(IFS=-; echo "${arches[*]}")"
  build_root "$broot" || exit 1
  work="$broot/build"
fi
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
src="$work/qos-$upstream_version"
mkdir -p "$src"
if [[ -n $prebuilt ]] && command -v ccache >/dev/null; then
  export QOS_COMPILER_LAUNCHER=ccache CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}"
fi
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$src"
  QOS_GIT_COMMIT="$(git -C "$root" rev-parse HEAD)"
  export QOS_GIT_COMMIT
else
  tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi
# The release's entry on top of the changelog: its version and suite, dated
# at the commit (later than the entry before it; dpkg-buildpackage makes
# the date SOURCE_DATE_EPOCH, so the build stamps stay the commit's).
entry_date=$(git -C "$root" log -1 --format=%cD 2>/dev/null) ||
  entry_date=$(date -R -d "$(dpkg-parsechangelog -l "$root/debian/changelog" -S Date) + 1 second")
{
  printf 'qos (%s) %s; urgency=medium\n\n  * Built for Debian %s (%s).\n\n' \
    "$deb_version" "$release" "$release_number" "$release"
  printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$root/debian/changelog" -S Maintainer)" "$entry_date"
  cat "$root/debian/changelog"
} >"$src/debian/changelog"

status=0
for a in "${arches[@]}"; do
  echo "package: building qos $deb_version for $a"
  rm -rf "$src/obj-"* "$src/debian/qos" "$src/debian/.debhelper" "$src/debian/"*.debhelper* \
    "$src/debian/"*.substvars "$src/debian/files" "$src/debian/tmp"
  args=(-b -us -uc "-j$(nproc 2>/dev/null || echo 2)")
  [[ "$a" == "$host_arch" ]] || args+=(-a "$a")
  if [[ -n $prebuilt ]]; then
    machine=$(LC_ALL=C readelf -h "$prebuilt/src/qos" | awk -F: '/Machine/ { gsub(/^ +/, "", $2); print $2 }')
    case "$a:$machine" in
      amd64:*X86-64* | arm64:*AArch64*) ;;
      *)
        echo "package: $prebuilt/src/qos is for $machine, not $a" >&2
        exit 2
        ;;
    esac
    export QOS_PREBUILT="$prebuilt"
    # the executables exist: the build dependencies are not needed
    args+=(-d)
  fi
  if [[ -n $prebuilt ]]; then
    built=(sh -c 'cd "$1" && shift && exec nice dpkg-buildpackage "$@"' sh "$src" "${args[@]}")
  else
    built=(in_root "$broot" sh -c 'cd "$1" && shift && exec nice dpkg-buildpackage "$@"' sh "/build/qos-$upstream_version" "${args[@]}")
  fi
  start=$SECONDS
  if ! "${built[@]}" >"$out/build-$release-$a.log" 2>&1; then
    tail -n 40 "$out/build-$release-$a.log" >&2
    echo "package: build for $a failed (log: $out/build-$release-$a.log)" >&2
    exit 1
  fi
  echo "package: built for $release $a in $((SECONDS - start)) s"
  deb="qos_${deb_version}_${a}.deb"
  dbgsym="qos-dbgsym_${deb_version}_${a}.deb"
  # a trial package (--prebuilt) has none: an older one must not pass for its own
  rm -f "$out/$dbgsym"
  mv -f "$work/$deb" "$out/$deb"
  for f in "$work"/qos-dbgsym_"${deb_version}"_"$a".deb "$work"/qos_"${deb_version}"_"$a".buildinfo \
    "$work"/qos_"${deb_version}"_"$a".changes; do
    [[ -e "$f" ]] && mv -f "$f" "$out/"
  done
  echo "package: $out/$deb ($(stat -c %s "$out/$deb") bytes, installed $(dpkg-deb -f "$out/$deb" Installed-Size) KiB)"
  [[ -e "$out/$dbgsym" ]] && echo "package: $out/$dbgsym ($(stat -c %s "$out/$dbgsym") bytes)"
  echo "package: depends: $(dpkg-deb -f "$out/$deb" Depends)"
  if [[ "${QOS_SKIP_LINTIAN:-0}" != 1 ]]; then
    # Every tag kept is explained in debian/qos.lintian-overrides.
    debs=("$out/$deb")
    [[ -e "$out/$dbgsym" ]] && debs+=("$out/$dbgsym")
    if [[ -n $prebuilt ]]; then
      linted=(lintian --fail-on error --info "${debs[@]}")
    else
      # the release's own lintian, in the build root
      cp "${debs[@]}" "$work/"
      linted=(in_root "$broot" lintian --fail-on error --info "${debs[@]/#$out//build}")
    fi
    if ! "${linted[@]}"; then
      echo "package: lintian found errors in ${debs[*]##*/}" >&2
      status=1
    fi
  fi
done
exit $status
