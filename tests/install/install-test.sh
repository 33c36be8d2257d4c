#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as the desktop sees it: the
# menu entry and the metainfo pass their validators and agree with each other, the icons
# are there in every size, and the installed application, started the way the menu entry
# starts it under a virtual X server, runs the installed host (not the build tree's),
# shows a window of the class the entry names and takes the host down on SIGTERM.
#
#   install-test.sh <build-dir> <version>
set -euo pipefail

self=$(readlink -f "$0")
appstream_id=io.github.oskeltra.Oskeltra
sizes=(16 22 24 32 48 64 128 256)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The value of a key in the [Desktop Entry] group.
entry_value() {
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$2" | head -n 1
}

# R (running), S, Z (exited, not yet reaped), or nothing once the process is gone.
process_state() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  echo "${stat%% *}"
}

# The pids whose parent is $1, read from /proc (procps may not be installed).
children() {
  local stat rest
  for stat in /proc/[0-9]*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    rest=${rest##*) }
    rest=${rest#* }
    [ "${rest%% *}" = "$1" ] && basename "$(dirname "$stat")"
  done
  return 0
}

gone() {
  local state
  state=$(process_state "$1")
  [ -z "$state" ] || [ "$state" = Z ]
}

# ---------------------------------------------------------------------------------------
# Inside the virtual X server: start the application, look at it, end it.
if [ "${1:-}" = "--session" ]; then
  work=$2
  prefix=$3
  desktop=$prefix/share/applications/oskeltra.desktop
  : >"$work/session-started"

  app_pid=
  host_pid=
  stop_all() {
    for pid in $app_pid $host_pid; do
      gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    done
  }
  trap stop_all EXIT

  # Exactly what a menu launches: the Exec line without its field codes, found on PATH.
  exec_line=$(entry_value Exec "$desktop")
  read -r -a command <<<"${exec_line//%[fFuUick]/}"
  "${command[@]}" >"$work/app.out" 2>&1 &
  app_pid=$!
  echo "$app_pid" >>"$work/pids"

  app_exe=$(readlink -f "$prefix/bin/oskeltra")
  host_exe=$(readlink -f "$prefix/libexec/oskeltra/Tavrin/Tavrin")
  for _ in $(seq 50); do
    [ "$(readlink "/proc/$app_pid/exe" 2>/dev/null)" = "$app_exe" ] && break
    sleep 0.1
  done
  [ "$(readlink "/proc/$app_pid/exe" 2>/dev/null)" = "$app_exe" ] ||
    fail "the menu entry did not start $app_exe"

  for _ in $(seq 300); do
    for child in $(children "$app_pid"); do
      if [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$host_exe" ]; then
        host_pid=$child
      fi
    done
    [ -n "$host_pid" ] && break
    gone "$app_pid" && fail "the application ended at start: $(cat "$work/app.out")"
    sleep 0.1
  done
  [ -n "$host_pid" ] || fail "no host under $prefix started within 30 s; children: $(children "$app_pid" | tr '\n' ' ')"
  echo "$host_pid" >>"$work/pids"
  case $(readlink "/proc/$host_pid/exe") in
  "$prefix"/*) ;;
  *) fail "the host runs from $(readlink "/proc/$host_pid/exe"), not from the prefix" ;;
  esac

  # The window's WM_CLASS must be what the entry says, or docks show a second icon.
  wm_class=$(entry_value StartupWMClass "$desktop")
  classes=
  for _ in $(seq 150); do
    classes=$(xwininfo -root -tree | sed -n 's/^ *0x[0-9a-f]* "Oskeltra": ("\([^"]*\)" "\([^"]*\)").*/\1 \2/p' | sort -u)
    [ -n "$classes" ] && break
    sleep 0.1
  done
  [ -n "$classes" ] || fail "no window titled Oskeltra appeared"
  while read -r instance class; do
    [ "$class" = "$wm_class" ] || fail "window class $class, the menu entry says $wm_class"
    [ "$instance" = oskeltra ] || fail "window instance name $instance"
  done <<<"$classes"

  kill -TERM "$app_pid"
  for _ in $(seq 100); do
    gone "$app_pid" && break
    sleep 0.1
  done
  gone "$app_pid" || fail "the application still runs 10 s after SIGTERM"
  status=0
  wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the application ended with status $status after SIGTERM"
  for _ in $(seq 100); do
    gone "$host_pid" && break
    sleep 0.1
  done
  gone "$host_pid" || fail "the host still runs 10 s after the application ended"
  exit 0
fi

# ---------------------------------------------------------------------------------------
build=$(readlink -f "$1")
version=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/oskeltra-install.XXXXXX")
cleanup() {
  # Whatever a failed session left behind, by pid and only if it is ours.
  if [ -f "$work/pids" ]; then
    while read -r pid; do
      case $(readlink "/proc/$pid/exe" 2>/dev/null) in
      "$work"/*) kill -KILL "$pid" 2>/dev/null || true ;;
      esac
    done <"$work/pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A root with usr/ below it, so that the tree validates as a system would hold it.
root=$work/root
prefix=$root/usr
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}

desktop=$prefix/share/applications/oskeltra.desktop
metainfo=$prefix/share/metainfo/$appstream_id.metainfo.xml
icons=$prefix/share/icons/hicolor
for f in "$prefix/bin/oskeltra" "$prefix/libexec/oskeltra/Tavrin/Tavrin"; do
  [ -x "$f" ] || fail "$f missing or not executable"
done
for f in "$desktop" "$metainfo" "$icons/scalable/apps/oskeltra.svg" \
  "$icons/scalable/apps/oskeltra-symbolic.svg" \
  "$icons/scalable/apps/oskeltra-attention-symbolic.svg"; do
  [ -s "$f" ] || fail "$f missing"
done
for size in "${sizes[@]}"; do
  png=$icons/${size}x${size}/apps/oskeltra.png
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" >"$work/validate.log" 2>&1 || {
  cat "$work/validate.log" >&2
  fail "appstreamcli validate $metainfo"
}
appstreamcli validate-tree --no-net "$root" >"$work/validate-tree.log" 2>&1 || {
  cat "$work/validate-tree.log" >&2
  fail "appstreamcli validate-tree $root"
}

# The entry and the metainfo must agree with each other and with what is installed.
grep -q "<launchable type=\"desktop-id\">oskeltra.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch oskeltra.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
[ "$(entry_value Icon "$desktop")" = oskeltra ] || fail "Icon is not oskeltra"
[ "$(entry_value 'Name\[zh_CN\]' "$desktop")" = Oskeltra ] || fail "no Chinese name"
entry_value 'GenericName\[zh_CN\]' "$desktop" | grep -q '照片' || fail "no Chinese generic name"
[ "$(entry_value StartupNotify "$desktop")" = false ] ||
  fail "a second launch hands over and could never answer a launch notification"

# A user with nothing of their own yet but a chosen library folder.
home=$work/home
mkdir -p "$home/.config/Oskeltra" "$work/storage/Oskeltra" "$work/run"
chmod 700 "$work/run"
printf '[General]\nLibraryDirectory=%s\n' "$work/storage/Oskeltra" >"$home/.config/Oskeltra/Oskeltra.conf"

# -noreset: a server that resets when its last client leaves refuses whoever connects
# meanwhile, as the application may while xwininfo comes and goes.
run_session() {
  # No bus answers here: the idle-sleep lock fails quietly, and nothing reaches the
  # machine's own session or logind.
  env -u WAYLAND_DISPLAY -u SESSION_MANAGER \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
    QT_QPA_PLATFORM=xcb TAVRIN_PHONE_BIND=127.0.0.1 TAVRIN_PHONE_PORT=0 \
    PATH="$prefix/bin:$PATH" \
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" bash "$self" --session "$work" "$prefix"
}

# Parallel tests may race for the same free display number; only then try again.
for attempt in 1 2 3; do
  rm -f "$work/session-started"
  status=0
  run_session >"$work/session.log" 2>&1 || status=$?
  [ -e "$work/session-started" ] && break
  sleep "$attempt"
done
if [ ! -e "$work/session-started" ] || [ "$status" -ne 0 ]; then
  cat "$work/session.log" >&2
  fail "the installed application under Xvfb (status $status)"
fi
echo "installed into a prefix, validated and ran"
