#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Tavrin.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libssh2-1-dev libssl-dev zlib1g-dev libdeflate-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libfmt-dev libsodium-dev libcurl4-openssl-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver openssh-server git-lfs openssl python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js and npm usually come with the machine (Node 20); Debian's own only when there is none.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

have_libgit2_18() {
  pkg-config --exists 'libgit2 >= 1.8' 2>/dev/null
}

# The address of the machine's own Debian archive: the first URI of a "deb"
# source for the suite bookworm, from the deb822 files or from sources.list.
debian_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() { if (deb && suite && uri != "") { print uri; found = 1; exit } deb = suite = 0; uri = "" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
      tolower($1) == "uris:" { uri = $2 }
      END { if (!found) flush() }
    ' "$f" | head -n 1
  done | head -n 1 | grep . && return 0
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI suite components...
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }'
  done | head -n 1
}

if [ ${#missing[@]} -gt 0 ] || ! have_libgit2_18; then
  export DEBIAN_FRONTEND=noninteractive
  src=/etc/apt/sources.list.d/bookworm-backports.sources
  if [ ! -f "$src" ]; then
    mirror="$(debian_mirror)"
    if [ -z "$mirror" ]; then
      echo "setup: no Debian source for bookworm in /etc/apt; add bookworm-backports by hand" >&2
      exit 1
    fi
    $SUDO tee "$src" >/dev/null <<SRC
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  $SUDO apt-get update -q
  if ! have_libgit2_18; then
    $SUDO apt-get install -y -q -t bookworm-backports libgit2-dev
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -q "${missing[@]}"
  fi
fi

# Front-end packages from the committed lock file.
if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    (cd frontend && npm ci --no-audit --no-fund)
  fi
fi
