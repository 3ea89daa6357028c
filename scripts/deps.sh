#!/usr/bin/env bash
# Installs the Debian packages Quillo needs to build, run and test, but only those
# that are missing. Safe to run again; runs apt-get as root or through sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6 qt6-image-formats-plugins
  qt6-qpa-plugins libgl-dev libsqlite3-dev libpq-dev
  # the cloud's encryption, and the account key in the desktop keyring (and one to test with)
  libsodium-dev libsecret-1-dev gnome-keyring
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-res0-dev libxcb-xfixes0-dev
  libwayland-dev
  # the session bus connection's limits, which Qt does not reach
  libdbus-1-dev
  # fonts: readable text and colour emoji
  fonts-dejavu-core fonts-noto-color-emoji
  # sharing from the list: e-mail (xdg-email) and the default applications
  xdg-utils
  # running on a private display, and the end-to-end tests
  xvfb xauth openbox xclip xdotool dbus dbus-x11 dunst x11-utils x11-xkb-utils imagemagick
  sqlite3 postgresql
  # the session bus from scripts (gdbus) and the sync test's cutting proxy (python3)
  libglib2.0-bin python3
  # the shells whose completion scripts the install test loads
  zsh fish
  trayer
  # a Wayland desktop without a screen for the end-to-end tests: its clipboard
  # tools, a native terminal to hold the focus, keys, Xwayland and Qt's Wayland platform
  sway wl-clipboard foot wtype jq xwayland qt6-wayland
  # a stand-in desktop portal for the global-shortcut tests, and screenshots on Wayland
  python3-dbus python3-gi grim
  # what screen readers are told: the accessibility bus, its registry and a client
  at-spi2-core python3-pyatspi
  # Wayland desktops that offer no data-control protocol: weston, and GNOME's mutter
  weston mutter
  # a real GTK 3 program that copies, pastes and hands its clipboard over at quit
  mousepad
  # icons drawn at build time; the Debian package, and the checks of desktop
  # entries, metainfo, manual pages and packages
  librsvg2-bin desktop-file-utils appstream man-db bsdextrautils dpkg-dev lintian
  # fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "ERROR: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
