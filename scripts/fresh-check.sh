#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's two commands on a fresh Debian 12 (bookworm) or Debian 13
# (trixie): a minbase root of that release made by debootstrap from this
# machine's Debian package mirrors, with a clean clone of the commit (HEAD)
# in it and nothing else installed. In that root it runs the test command
# (scripts/test.sh, or the command given, from the clone's top), then starts
# the demo under xvfb-run, which must start and keep running. The commands
# see DQ76180B_FRESH_ROOT=1. Needs root (debootstrap, chroot, mount).
#
# With --packages, the command must also leave Debian packages in the
# clone's build/packages (tests/packaging/run.sh does): they are installed
# with apt-get into another fresh root of the release, where the installed
# programs must run.
#
# Usage: scripts/fresh-check.sh [--packages] bookworm|trixie [COMMAND [ARG]...]
# Exit status: that of the first step that failed; 2 for a wrong call; 75
# when the root cannot be built because the package source is unreachable
# (or this is not root).
# Environment:
#   DQ76180B_FRESH_CACHE  where the pristine root is kept as a tarball for
#                         a week (default /var/cache/dq76180b-fresh-root;
#                         empty: no cache)
#   DQ76180B_FRESH_WORK   where the root is unpacked for the run and removed
#                         afterwards (default: build/ of this checkout)
set -euo pipefail

readonly unavailable=75
readonly demo_start_limit=1200  # seconds for run.sh to build and show the window
readonly demo_alive_after=5     # seconds the demo must keep running once shown

script=$(readlink -f "$0")
say() { echo "fresh-check: $*" >&2; }

# ---- Inside a mount namespace of its own: mounts, the commands, clean-up ---

# Processes still running inside the root, by id: each keeps the mounts busy.
end_processes_in() {
  local root=$1 process
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -KILL "${process#/proc/}" 2>/dev/null
  done
  return 0
}

unmount_all_under() {
  local root=$1 mount_point
  end_processes_in "$root"
  # Deepest first.
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r mount_point; do
      umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
    done
}

# What the tests and the demo need of a system: a private /dev with the
# usual nodes (never the host's devices), /dev/pts, /dev/shm, /proc, /sys.
mount_system() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
  local node
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
}

# in_root_at ROOT DIR COMMAND...: runs the command in the root, in DIR.
in_root_at() {
  local root=$1 dir=$2
  shift 2
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DQ76180B_FRESH_ROOT=1 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd "$1" && shift && exec "$@"' in-root "$dir" "$@"
}
in_root() { in_root_at "$1" /src/dq76180b "${@:2}"; }

# The README's demo command: it must show its window and still run a few
# seconds later.
readonly demo_check='
log=$(mktemp)
setsid xvfb-run -a scripts/run.sh >"$log" 2>&1 &
demo=$!
started=$SECONDS
until grep -q "card id = " "$log"; do
  if ! kill -0 "$demo" 2>/dev/null; then
    echo "fresh-check: the demo ended before it showed its window:"; cat "$log"; exit 1
  fi
  if [ $((SECONDS - started)) -ge "$1" ]; then
    echo "fresh-check: the demo showed no window within $1 s:"; cat "$log"; kill -- -"$demo"; exit 1
  fi
  sleep 0.5
done
sleep "$2"
if ! kill -0 "$demo" 2>/dev/null; then
  echo "fresh-check: the demo started but ended within $2 s:"; cat "$log"; exit 1
fi
kill -TERM -- -"$demo"
wait "$demo" 2>/dev/null
echo "fresh-check: the demo started and kept running: $(grep -m1 "running on" "$log")"
'

# The packages in /tmp/packages, installed as the README says, on a root
# that has none of the build's packages: apt-get must find every dependency
# in this release, and the installed programs must run.
readonly install_check='
set -eu
export DEBIAN_FRONTEND=noninteractive
say() { echo "fresh-check: $*"; }
apt-get update -qq
apt-get install -y ./*.deb >apt.log 2>&1 || { cat apt.log; say "apt-get could not install the packages"; exit 1; }
packages=$(for deb in ./*.deb; do dpkg-deb -f "$deb" Package; done)
say "installed with apt-get: $(echo $packages)"
version=$(dpkg-query -W -f "\${Version}" lib76180b1)
upstream=${version%%+*}
failed=0
# Every program and library of the packages finds the libraries it links.
elf=0
for file in $(dpkg -L $packages); do
  [ -f "$file" ] && [ "$(head -c 4 "$file" | od -An -c | tr -d " ")" = "177ELF" ] || continue
  elf=$((elf + 1))
  if ldd "$file" | grep "not found"; then say "FAIL: $file lacks a library"; failed=1; fi
done
if [ "$elf" -eq 0 ]; then say "FAIL: the packages installed no program or library"; failed=1
else say "ok: ldd finds every library that the $elf programs and libraries link"; fi
expect() {
  local line=$1 output
  shift
  if output=$("$@" 2>&1) && grep -qxF -- "$line" <<<"$output"; then
    say "ok: $* printed: $line"
  else
    echo "$output"; say "FAIL: $* did not print: $line"; failed=1
  fi
}
expect "dq76180b $upstream (lib76180B $upstream)" dq76180b --version
expect "card 3: base address 0xe200, TC address 0xe300" env DQ76180B_SIM=cards=0,3 dq76180b-sim dq76180b list
expect "card 3 channel 5: 2.50 V" dq76180b-sim --cards 0,3 --set card3.ad5=dc,2.5 python3 consumer.py "$upstream" /
if getent group dq76180b >/dev/null; then say "ok: the group dq76180b exists"; else say "FAIL: no group dq76180b"; failed=1; fi
expect "dq76180bd $upstream" dq76180bd --version
# The service: its user made without systemd-sysusers, its unit enabled but
# not started (no systemd runs here).
if [ "$(id -gn dq76180bd 2>/dev/null)" = dq76180b ]; then say "ok: the user dq76180bd is in the group dq76180b"
else say "FAIL: no user dq76180bd in the group dq76180b"; failed=1; fi
if [ -L /etc/systemd/system/multi-user.target.wants/dq76180bd.service ]; then say "ok: dq76180bd.service is enabled"
else say "FAIL: dq76180bd.service is not enabled"; failed=1; fi
exit "$failed"
'

# Runs a command and waits for it, so that a signal reaches this script's
# traps at once instead of after the command.
in_background_of() {
  "$@" &
  wait $!
}

inside() {
  mounted_root=$1
  local root=$1
  shift
  trap 'unmount_all_under "$mounted_root"' EXIT
  trap 'exit 130' INT TERM
  mount_system "$root"
  local step_start=$SECONDS
  say "running in the fresh root: $*"
  in_background_of in_root "$root" "$@"
  say "$* passed in the fresh root ($((SECONDS - step_start)) s)"
  step_start=$SECONDS
  say "starting the demo: xvfb-run -a scripts/run.sh"
  in_background_of in_root "$root" bash -c "$demo_check" demo-check "$demo_start_limit" "$demo_alive_after"
  say "demo check passed ($((SECONDS - step_start)) s)"
}

# The packages in ROOT/tmp/packages are installed in ROOT and tried.
installed_inside() {
  mounted_root=$1
  trap 'unmount_all_under "$mounted_root"' EXIT
  trap 'exit 130' INT TERM
  mount_system "$1"
  in_background_of in_root_at "$1" /tmp/packages bash -c "$install_check"
}

# One line each, read whole before it runs: editing this file during a check
# cannot change what the running check does next.
if [ "${1:-}" = --inside ]; then shift; inside "$@"; exit; fi
if [ "${1:-}" = --installed-inside ]; then shift; installed_inside "$@"; exit; fi

# ---- On the host: the package source, the cached root, the clone ----------

# "URI SUITE" of each enabled deb source with the main component. Comments
# are skipped: a snapshot address that a machine image notes in one is not
# where apt fetches from.
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
      i = 2
      if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      for (k = i + 2; k <= NF; k++) if ($k == "main") { print $i, $(i + 1); break }
    }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush(   n, m, i, j, u, s) {
        if (types ~ /(^| )deb( |$)/ && components ~ /(^| )main( |$)/ && enabled != "no") {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j]
        }
        types = uris = suites = components = ""; enabled = "yes"
      }
      BEGIN { enabled = "yes" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { field = tolower($1); $1 = "" }
      field == "types:" { types = $0 }
      field == "uris:" { uris = $0 }
      field == "suites:" { suites = $0 }
      field == "components:" { components = $0 }
      field == "enabled:" { enabled = tolower($2) }
      END { flush() }' "$file"
  done
}

# "URI SUITE" of the release, its updates and its security updates, from
# the mirrors that this machine takes its own release (HOST) from: the
# machine's sources name its own suites, which may not be the root's.
release_sources() {
  local host=$1
  debian_sources | awk -v host="$host" -v suite="$suite" '
    function of(release) { return release != "" && ($2 == release || $2 == release "-updates" || $2 == release "-security") }
    of(host) { print $1, suite substr($2, length(host) + 1); next }
    of(suite) { print $1, $2 }' | sort -u
}

# The release's archive keys, for debootstrap to check its Release file
# with: Debian's keyring package keeps one file per release and key.
release_keyring() {
  local keyring=$1 keys
  keys=$(ls /usr/share/keyrings/debian-archive-"$suite"-*.gpg 2>/dev/null) || true
  if [ -z "$keys" ]; then
    say "no keys of Debian $suite in /usr/share/keyrings/debian-archive-$suite-*.gpg (a newer debian-archive-keyring has them)"
    return 1
  fi
  # shellcheck disable=SC2086  # one path a line, none with blanks
  cat $keys >"$keyring"
}

# Builds the pristine root into the cache, or reuses the cached one of the
# same source younger than a week. Prints the tarball's path.
cached_root() {
  local mirror=$1 work=$2 cache=${DQ76180B_FRESH_CACHE-/var/cache/dq76180b-fresh-root}
  local arch tarball
  arch=$(dpkg --print-architecture)
  if [ -n "$cache" ] && mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; then
    tarball=$cache/debian-$suite-minbase-$arch.tar
  else
    [ -n "$cache" ] && say "cannot write the cache $cache: building the root without keeping it"
    tarball=$work/minbase.tar
  fi
  if [ -f "$tarball" ] && [ "$(cat "$tarball.source" 2>/dev/null)" = "$mirror" ] &&
     [ -n "$(find "$tarball" -mtime -7)" ]; then
    say "using the cached minbase root $tarball"
    echo "$tarball"
    return
  fi
  local started=$SECONDS building=$work/building
  say "building a minbase Debian $suite root from $mirror"
  release_keyring "$work/keyring.gpg" || return 1
  if ! debootstrap --variant=minbase --arch="$arch" --keyring="$work/keyring.gpg" \
      "$suite" "$building" "$mirror" >"$work/debootstrap.log" 2>&1; then
    say "debootstrap failed:"
    tail -n 30 "$work/debootstrap.log" >&2
    return 1
  fi
  tar -C "$building" --numeric-owner -cf "$tarball.partial" .
  mv "$tarball.partial" "$tarball"
  echo "$mirror" >"$tarball.source"
  rm -rf --one-file-system "$building"
  say "built the minbase root in $((SECONDS - started)) s"
  echo "$tarball"
}

# The root as a fresh machine has it: its package sources, name service, and
# no services started by package installs (nothing runs them in a chroot).
prepare_root() {
  local root=$1 sources=$2
  awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  cp -L /etc/hosts "$root/etc/hosts"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
}

# Removes the unpacked root, unless something is still mounted in it.
remove_root() {
  local work=$1
  if awk -v work="$work" 'index($2, work "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    say "left $work in place: something is still mounted in it"
    return
  fi
  rm -rf --one-file-system "$work"
}

host_check() {
  [ "$(id -u)" -eq 0 ] || { say "needs root for debootstrap, chroot and mount"; return "$unavailable"; }
  if ! command -v debootstrap >/dev/null || ! command -v wget >/dev/null; then
    say "needs debootstrap and wget: scripts/install-deps.sh ci"
    return "$unavailable"
  fi
  local checkout commit sources mirror
  checkout=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
  commit=$(git -C "$checkout" rev-parse HEAD)
  git -C "$checkout" diff --quiet HEAD -- 2>/dev/null ||
    say "note: the checkout has uncommitted changes; the fresh root gets the commit $commit only"

  local host_release
  host_release=$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")
  sources=$(release_sources "$host_release")
  mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' <<<"$sources")
  if [ -z "$mirror" ]; then
    say "no Debian ${host_release:+$host_release or }$suite package source in /etc/apt/sources.list(.d)"
    return "$unavailable"
  fi
  if ! wget -q -O /dev/null --timeout=30 --tries=2 "$mirror/dists/$suite/Release"; then
    say "the package source $mirror is unreachable"
    return "$unavailable"
  fi

  local work_base=${DQ76180B_FRESH_WORK:-$checkout/build}
  mkdir -p "$work_base"
  work=$(mktemp -d "$work_base/fresh-root.XXXXXX")
  local tarball root=$work/root
  tarball=$(cached_root "$mirror" "$work")
  mkdir "$root"
  tar -C "$root" --numeric-owner -xpf "$tarball"
  prepare_root "$root" "$sources"
  mkdir -p "$root/src"
  git clone --quiet --no-hardlinks "$checkout" "$root/src/dq76180b"
  git -C "$root/src/dq76180b" checkout --quiet --detach "$commit"
  say "commit $(git -C "$checkout" log -1 --format='%h %s' "$commit") in $root/src/dq76180b"

  # A private mount namespace where the kernel allows one: the root's mounts
  # then never show on the host and end with the check.
  local namespace=()
  unshare --mount --propagation private true 2>/dev/null && namespace=(unshare --mount --propagation private)
  [ $# -gt 0 ] || set -- scripts/test.sh
  "${namespace[@]}" "$script" --inside "$root" "$@" &
  inner=$!
  wait "$inner"
  [ "$packages" = yes ] || return 0

  local debs=("$root"/src/dq76180b/build/packages/*.deb) installed=$work/installed step_start=$SECONDS
  if [ ! -f "${debs[0]}" ]; then
    say "the command built no packages in build/packages"
    return 1
  fi
  say "installing the ${#debs[@]} packages into a fresh Debian $suite root"
  mkdir "$installed"
  tar -C "$installed" --numeric-owner -xpf "$tarball"
  prepare_root "$installed" "$sources"
  mkdir -p "$installed/tmp/packages"
  cp "${debs[@]}" "$root/src/dq76180b/tests/packaging/consumer.py" "$installed/tmp/packages/"
  "${namespace[@]}" "$script" --installed-inside "$installed" &
  inner=$!
  wait "$inner"
  say "the installed packages work ($((SECONDS - step_start)) s)"
}

# Every exit path: the unpacked root goes, and the outcome is said.
work=
inner=
finish() {
  local status=$?
  # Interrupted: the part in the root unmounts and ends its processes first.
  if [ -n "$inner" ] && kill -0 "$inner" 2>/dev/null; then
    kill -TERM "$inner"
    wait "$inner" || true
  fi
  [ -n "$work" ] && remove_root "$work"
  if [ "$status" -eq 0 ]; then
    say "passed in $((SECONDS - started)) s"
  elif [ "$status" -ne "$unavailable" ]; then
    say "FAILED (status $status) after $((SECONDS - started)) s"
  fi
  exit "$status"
}
started=$SECONDS
trap finish EXIT
# A signal ends the script through its exit trap too.
trap 'exit 130' INT TERM
packages=no
if [ "${1:-}" = --packages ]; then packages=yes; shift; fi
suite=${1:-}
case "$suite" in
  bookworm|trixie) shift ;;
  *) say "usage: scripts/fresh-check.sh [--packages] bookworm|trixie [COMMAND [ARG]...]"; exit 2 ;;
esac
readonly suite packages
host_check "$@"; exit
