#!/bin/sh
# Runs a command with a Secret Service of its own: a private session bus and a GNOME Keyring
# daemon with an unlocked, empty keyring in a throw-away home folder.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" ZEMBRA_SECRET_SERVICE=1
unset DBUS_SESSION_BUS_ADDRESS
# The daemon leaves with the bus when the command ends.
exec dbus-run-session -- sh -c '
  printf "test-only-password" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"' sh "$@"
