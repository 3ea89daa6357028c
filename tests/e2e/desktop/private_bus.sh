#!/usr/bin/env bash
# Runs inside scripts/xsession.sh: the private desktop's session bus offers no
# service of the machine's to start (a desktop portal, a keyring), so that what
# is installed here cannot answer in place of the tests' own stand-ins.
set -euo pipefail
names=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.ListActivatableNames | tr -s ' \n' '\n' | grep -v '^$' | grep -v '^array\|^\[\|^\]$')
if [ "$names" != "org.freedesktop.DBus" ]; then
  echo "FAILED: the private bus can start services of the machine:" $names
  exit 1
fi
echo "ok: the private bus starts nothing of the machine's"
