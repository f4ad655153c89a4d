#!/usr/bin/env bash
# Builds the Debian package of the agent for each architecture named (amd64,
# arm64; default: this machine's) with Debian's own tools (dpkg-buildpackage,
# debhelper; arm64 is cross-built), checks it with lintian, and leaves it in
# build-deb/:
#
#   scripts/package.sh                # build-deb/qos_<version>_amd64.deb
#   scripts/package.sh amd64 arm64
#   scripts/package.sh --prebuilt build-arm64 arm64
#
# --prebuilt TREE packages the qos and tcdump executables of a build tree of
# the same source (for one architecture) instead of compiling them again: a
# shortcut for trying the package on a slow machine. The executables then
# carry that tree's compiler flags, not Debian's hardening flags.
#
# The package is built from a clean copy of the tree's files (tracked, and
# new ones not ignored), never from the build trees. QOS_SKIP_LINTIAN=1 skips
# the lintian run. Exit status: 0 when every package was built and lintian
# found no error (warnings are printed).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${QOS_DEB_DIR:-$root/build-deb}"
host_arch="$(dpkg --print-architecture)"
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
for a in "${arches[@]}"; do
  [[ $a == arm64 && $host_arch != arm64 ]] && setup_args+=(--arm64)
done
bash "$root/scripts/setup.sh" "${setup_args[@]}"

# The package's version is the project's.
project_version="$(sed -n 's/^project(qos VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
deb_version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
if [[ "$deb_version" != "$project_version" ]]; then
  echo "package: debian/changelog says $deb_version, CMakeLists.txt $project_version" >&2
  exit 1
fi

# A fixed place for the copy, so that ccache (when there is one) finds the
# objects of the last package build again.
work="$out/work"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
src="$work/qos-$deb_version"
mkdir -p "$src"
if command -v ccache >/dev/null; then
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
  if ! (cd "$src" && nice dpkg-buildpackage "${args[@]}" >"$work/build-$a.log" 2>&1); then
    tail -n 40 "$work/build-$a.log" >&2
    echo "package: build for $a failed" >&2
    exit 1
  fi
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
    if ! lintian --fail-on error --info "${debs[@]}"; then
      echo "package: lintian found errors in ${debs[*]##*/}" >&2
      status=1
    fi
  fi
done
exit $status
