#!/bin/sh
# Runs a command with a Secret Service of its own (a private session bus and a GNOME Keyring
# daemon with an unlocked, empty keyring), keeping the caller's HOME and XDG_DATA_HOME, so the
# keyring lives in the test's own home folder and goes with it.
set -eu
run="$HOME/run"
mkdir -p -m 700 "$run"
export XDG_RUNTIME_DIR="$run"
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- sh -c '
  printf "test-only-password" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"' sh "$@"
