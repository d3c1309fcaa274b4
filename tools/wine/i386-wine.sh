#!/usr/bin/env bash
# 32-bit Wine on machines that cannot run 32-bit x86 code: a Debian 12 root with wine32, whose
# 32-bit programs run through qemu-user (from bookworm-backports) registered with binfmt_misc.
# Two kinds of root (KESTU_ROOT_KIND, or --i386 / --wow64 before the command):
#   i386   (default) an i386 root: 32-bit Windows, everything emulated (/var/cache/kestu-i386/root)
#   wow64  an amd64 root with wine64 and wine32:i386 running 64-bit prefixes: 64-bit Windows, where
#          a 32-bit program runs under WoW64; only the 32-bit programs are emulated, Wine's own
#          64-bit processes run natively (/var/cache/kestu-wow64/root)
#   tools/wine/i386-wine.sh [--wow64] ensure     make what is missing: host packages, qemu, binfmt, root
#   tools/wine/i386-wine.sh [--wow64] run [--bind DIR] [--] PROGRAM.exe ARGS...
#                                           the program under the root's Wine (DISPLAY, WINEPREFIX)
#   tools/wine/i386-wine.sh [--wow64] shell [--bind DIR]   a shell inside the root, mounts up
#   tools/wine/i386-wine.sh [--wow64] remove     removes the root (and its mounts)
#   tools/wine/i386-wine.sh [--wow64] wine|wineserver ARGS the root's Wine, with the mounts already up (i386_up)
# Sourced, it gives i386_ensure, i386_up [DIR...], i386_down, i386_wine, i386_wineserver, for the
# kind KESTU_ROOT_KIND names when sourced (i386_select_kind KIND changes it).
# Each root is built once and shared by every checkout; qemu and its binfmt entry serve both and
# live with the i386 root's cache. Needs root (or sudo for the whole script). Folders named to
# i386_up / --bind are bind-mounted at the same path inside the root, so that host paths mean
# the same inside. WINEPREFIX, DISPLAY, LANG and the WINE* / KESTU_* variables are passed into the root.

KESTU_ROOT_KIND=${KESTU_ROOT_KIND:-i386}
KESTU_I386_CACHE=${KESTU_I386_CACHE:-/var/cache/kestu-i386}
KESTU_I386_QEMU=$KESTU_I386_CACHE/qemu/usr/bin/qemu-i386
KESTU_I386_MIRROR=${KESTU_I386_MIRROR:-http://deb.debian.org/debian}
KESTU_I386_SECURITY=${KESTU_I386_SECURITY:-http://deb.debian.org/debian-security}
KESTU_I386_BINFMT=kestu-i386

# The root of a kind: its cache folder (lock, session lock, log), the root itself, what it holds
# (a root made for another list is made again), and the programs that start Wine in it.
i386_select_kind() {  # i386|wow64
  case $1 in
    i386)
      ROOT_CACHE=$KESTU_I386_CACHE
      ROOT_DIR=${KESTU_I386_ROOT:-$ROOT_CACHE/root}
      ROOT_ARCH=i386
      ROOT_PACKAGES="wine wine32 locales fonts-wqy-microhei"
      ROOT_WINE=/usr/lib/wine/wine
      ROOT_WINESERVER=/usr/lib/wine/wineserver32 ;;
    wow64)
      ROOT_CACHE=${KESTU_WOW64_CACHE:-/var/cache/kestu-wow64}
      ROOT_DIR=${KESTU_WOW64_ROOT:-$ROOT_CACHE/root}
      ROOT_ARCH=amd64
      ROOT_PACKAGES="wine wine64 wine32:i386 locales fonts-wqy-microhei"
      # The 64-bit loader itself: /usr/bin/wine would start the 32-bit one first.
      ROOT_WINE=/usr/lib/wine/wine64
      ROOT_WINESERVER=/usr/lib/wine/wineserver64 ;;
    *) echo "i386-wine: no root kind $1 (i386 or wow64)" >&2; return 2 ;;
  esac
  KESTU_ROOT_KIND=$1
  ROOT_READY=$ROOT_DIR/.kestu-$1-ready
}
i386_select_kind "$KESTU_ROOT_KIND" || return 2 2>/dev/null || exit 2
I386_MOUNTS=()

i386_log() { echo "i386-wine ($KESTU_ROOT_KIND): $*" >&2; }
i386_die() { i386_log "$*"; return 1; }

i386_host_packages() {
  local missing=() p
  for p in debootstrap xvfb xauth; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  i386_log "installing on the host: ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# qemu-user from bookworm-backports, fetched with a private apt state and unpacked (never installed):
# the system's apt sources stay as they are.
i386_qemu() {
  if [ -x "$KESTU_I386_QEMU" ] && "$KESTU_I386_QEMU" --version 2>/dev/null | grep -q 'version \([1-9][0-9]\)\.'; then
    return 0
  fi
  local apt=$KESTU_I386_CACHE/apt deb
  rm -rf "$apt" "$KESTU_I386_CACHE/qemu"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/deb"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $KESTU_I386_MIRROR bookworm-backports main" >"$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  i386_log "fetching qemu-user from bookworm-backports"
  apt-get "${opts[@]}" update -qq || return 1
  (cd "$apt/deb" && apt-get "${opts[@]}" download -qq qemu-user/bookworm-backports) || return 1
  deb=$(ls "$apt/deb"/qemu-user_*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || i386_die "no qemu-user package downloaded" || return 1
  dpkg-deb -x "$deb" "$KESTU_I386_CACHE/qemu" || return 1
  rm -rf "$apt"
  "$KESTU_I386_QEMU" --version | head -n1 >&2
}

# The i386 ELF handler: binfmt_misc mounted, our entry registered once, with F (the interpreter
# is opened now, so that it also serves inside the root).
i386_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" || i386_die "cannot mount binfmt_misc" || return 1
  fi
  if [ -e "$dir/$KESTU_I386_BINFMT" ]; then
    if grep -qx "interpreter $KESTU_I386_QEMU" "$dir/$KESTU_I386_BINFMT" &&
       grep -qx enabled "$dir/$KESTU_I386_BINFMT" && [ -x "$KESTU_I386_QEMU" ]; then
      return 0
    fi
    echo -1 >"$dir/$KESTU_I386_BINFMT"
  fi
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":$KESTU_I386_BINFMT:M::$magic:$mask:$KESTU_I386_QEMU:F" >"$dir/register" ||
    i386_die "cannot register the i386 handler" || return 1
}

# Mounts a path inside the root and remembers it for i386_down. --rbind mounts become slaves, so
# that unmounting them inside never reaches the host's own mounts.
i386_mount() {  # SOURCE TARGET-IN-ROOT [rbind|bind|proc]
  local source=$1 target=$ROOT_DIR$2 kind=${3:-bind}
  mountpoint -q "$target" && return 0
  mkdir -p "$target"
  case $kind in
    proc) mount -t proc proc "$target" ;;
    rbind) mount --rbind "$source" "$target" && mount --make-rslave "$target" ;;
    *) mount --bind "$source" "$target" ;;
  esac || return 1
  I386_MOUNTS=("$target" "${I386_MOUNTS[@]}")
}

# Every mount the root has, the deepest first (also those of an earlier run that died).
i386_mounts_in_root() {
  awk -v root="$ROOT_DIR" '{ gsub(/\\040/, " ", $5) } $5 == root || index($5, root "/") == 1 { print $5 }' \
    /proc/self/mountinfo | sort -r
}

# Ends a session: its own folders unmounted; the shared mounts (proc, sys, dev, X) too when no
# other session of the root is running (sessions hold the session lock shared).
i386_down() {
  local m
  for m in "${I386_MOUNTS[@]}"; do
    umount -R "$m" 2>/dev/null || umount -R -l "$m" 2>/dev/null || i386_log "could not unmount $m"
  done
  I386_MOUNTS=()
  if [ -n "${I386_SESSION_FD:-}" ]; then
    flock -x -n "$I386_SESSION_FD" && i386_down_all
    eval "exec $I386_SESSION_FD>&-"
    I386_SESSION_FD=
  fi
}

# Unmounts whatever is still mounted inside the root (a run that was killed).
i386_down_all() {
  local m
  while IFS= read -r m; do
    [ -n "$m" ] && { umount -R "$m" 2>/dev/null || umount -R -l "$m" 2>/dev/null; }
  done < <(i386_mounts_in_root)
  [ -z "$(i386_mounts_in_root)" ]
}

i386_build_root() {
  local root=$ROOT_DIR started=$SECONDS log=$ROOT_CACHE/debootstrap.log foreign=()
  # The i386 root's programs run through qemu from the first stage on; the amd64 root is native.
  [ "$ROOT_ARCH" = i386 ] && foreign=(--foreign)
  i386_log "building the $ROOT_ARCH root at $root (i386: about 6 minutes, wow64: about 2)"
  i386_down_all || i386_die "mounts left in $root" || return 1
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --arch="$ROOT_ARCH" "${foreign[@]}" --variant=minbase bookworm "$root" "$KESTU_I386_MIRROR" >"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; i386_die "debootstrap (first stage) failed"; return 1; }
  i386_log "root: debootstrap $((SECONDS - started)) s"
  (
    trap i386_down EXIT
    i386_mount none /proc proc && i386_mount /sys /sys rbind && i386_mount /dev /dev rbind || exit 1
    if [ ${#foreign[@]} -gt 0 ]; then
      chroot "$root" /debootstrap/debootstrap --second-stage >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; i386_die "debootstrap (second stage) failed"; exit 1; }
      i386_log "root: second stage $((SECONDS - started)) s"
    fi
    cat >"$root/etc/apt/sources.list" <<EOF2
deb $KESTU_I386_MIRROR bookworm main
deb $KESTU_I386_MIRROR bookworm-updates main
deb $KESTU_I386_SECURITY bookworm-security main
EOF2
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
    # wine32:i386 beside wine64 needs the i386 architecture in the amd64 root (never on the host).
    local add_i386=true
    [ "$ROOT_ARCH" = amd64 ] && add_i386="dpkg --add-architecture i386"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c "
      $add_i386 &&
      apt-get update -qq &&
      apt-get install -y -qq --no-install-recommends $ROOT_PACKAGES &&
      localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8 &&
      apt-get clean" >>"$log" 2>&1 ||
      { tail -n 20 "$log" >&2; i386_die "installing Wine in the root failed"; exit 1; }
    [ -x "$root$ROOT_WINE" ] || { i386_die "the root has no $ROOT_WINE"; exit 1; }
    [ -x "$root/usr/lib/wine/wine" ] || { i386_die "the root has no 32-bit loader /usr/lib/wine/wine"; exit 1; }
  ) || return 1
  echo "$ROOT_PACKAGES" >"$ROOT_READY"
  i386_log "root ready in $((SECONDS - started)) s"
}

# qemu and its binfmt entry, shared by both kinds of root: made under the i386 cache's lock, which
# is only waited for when something is missing.
i386_emulator_ready() {
  [ -x "$KESTU_I386_QEMU" ] && "$KESTU_I386_QEMU" --version 2>/dev/null | grep -q 'version \([1-9][0-9]\)\.' &&
    grep -qx "interpreter $KESTU_I386_QEMU" "/proc/sys/fs/binfmt_misc/$KESTU_I386_BINFMT" 2>/dev/null &&
    grep -qx enabled "/proc/sys/fs/binfmt_misc/$KESTU_I386_BINFMT"
}

# Why the roots need root, and what runs without it (./test prints the same when not root).
i386_needs_root() {
  i386_log "needs root (run it with sudo): it registers a binfmt_misc handler for i386 programs and makes"
  i386_log "/var/cache/kestu-i386 and /var/cache/kestu-wow64, the first time with the network (apt, the Debian 12 roots)."
  i386_log "Without root, every other part of ./test runs: ctest --preset host, asan, wine, e2e, fuzz, checks (README.md)."
  return 1
}

# Everything, made when missing; a second call only checks.
i386_ensure() {
  [ "$(id -u)" = 0 ] || i386_needs_root || return 1
  mkdir -p "$KESTU_I386_CACHE" "$ROOT_CACHE"
  i386_host_packages || return 1
  if ! i386_emulator_ready; then
    ( flock 9; i386_qemu && i386_binfmt ) 9>"$KESTU_I386_CACHE/lock" || return 1
  fi
  (
    flock 9
    if [ "$(cat "$ROOT_READY" 2>/dev/null)" != "$ROOT_PACKAGES" ]; then
      i386_build_root || exit 1
    fi
  ) 9>"$ROOT_CACHE/lock"
}

# Mounts for running programs: proc, sys, dev, the X socket folder, and the given folders at
# their own path. Pair it with i386_down (a trap).
i386_up() {  # [DIR...]
  local dir shared=(/proc /sys /dev /tmp/.X11-unix)
  exec {I386_SESSION_FD}>"$ROOT_CACHE/session.lock" && flock -s "$I386_SESSION_FD" || return 1
  mkdir -p /tmp/.X11-unix
  for dir in "${shared[@]}"; do
    mountpoint -q "$ROOT_DIR$dir" && continue
    case $dir in
      /proc) mount -t proc proc "$ROOT_DIR/proc" ;;
      /tmp/.X11-unix) mkdir -p "$ROOT_DIR$dir" && mount --bind "$dir" "$ROOT_DIR$dir" ;;
      *) mount --rbind "$dir" "$ROOT_DIR$dir" && mount --make-rslave "$ROOT_DIR$dir" ;;
    esac || return 1
  done
  for dir in "$@"; do
    dir=$(realpath "$dir")
    i386_mount "$dir" "$dir" bind || return 1
  done
}

# The root's environment for Wine: what the caller set for it, nothing else of the host.
i386_env() {
  local vars=(HOME=/root PATH=/usr/bin:/bin USER=root LANG="${LANG:-zh_CN.UTF-8}" WINEDEBUG="${WINEDEBUG:--all}"
              WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d")
  [ -n "${DISPLAY:-}" ] && vars+=(DISPLAY="$DISPLAY")
  [ -n "${WINEPREFIX:-}" ] && vars+=(WINEPREFIX="$WINEPREFIX")
  local name
  while IFS= read -r name; do
    case $name in WINEDEBUG|WINEDLLOVERRIDES|WINEPREFIX|WINELOADER|WINEARCH) ;; *) vars+=("$name=${!name}") ;; esac
  done < <(compgen -e | grep -E '^(KESTU_|WINE)')
  printf '%s\0' "${vars[@]}"
}

i386_wine() {
  local env=()
  mapfile -d '' env < <(i386_env)
  chroot "$ROOT_DIR" env -i "${env[@]}" "$ROOT_WINE" "$@"
}
i386_wineserver() {
  local env=()
  mapfile -d '' env < <(i386_env)
  chroot "$ROOT_DIR" env -i "${env[@]}" "$ROOT_WINESERVER" "$@"
}

i386_main() {
  case ${1:-} in --i386|--wow64) i386_select_kind "${1#--}" || return 2; shift ;; esac
  local command=${1:-}; shift || true
  local binds=()
  while [ "${1:-}" = --bind ]; do binds+=("$2"); shift 2; done
  [ "${1:-}" = -- ] && shift
  case $command in
    ensure) i386_ensure ;;
    run|shell)
      i386_ensure || return 1
      trap i386_down EXIT
      i386_up "${binds[@]}" || return 1
      if [ "$command" = run ]; then
        i386_wine "$@"
        local status=$?
        i386_wineserver -w
        return $status
      fi
      local env=()
      mapfile -d '' env < <(i386_env)
      chroot "$ROOT_DIR" env -i "${env[@]}" TERM="${TERM:-xterm}" /bin/bash
      ;;
    wine|wineserver)
      local env=() program=$ROOT_WINE
      [ "$command" = wineserver ] && program=$ROOT_WINESERVER
      mapfile -d '' env < <(i386_env)
      exec chroot "$ROOT_DIR" env -i "${env[@]}" "$program" "$@" ;;
    remove)
      (flock 9; flock -x 8; i386_down_all && rm -rf "$ROOT_DIR") 9>"$ROOT_CACHE/lock" 8>"$ROOT_CACHE/session.lock" ;;
    *) sed -n '2,21p' "${BASH_SOURCE[0]}" >&2; return 2 ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  i386_main "$@"
fi
