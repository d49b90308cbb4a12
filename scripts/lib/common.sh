# Shared by the scripts: the project root, package installation, builds.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Everything the project builds and tests with, from Debian's packages.
BUILD_PACKAGES=(build-essential cmake pkg-config libpoco-dev libboost-dev libboost-iostreams-dev
  libssl-dev libgtest-dev libgmock-dev libgtk-3-dev libxtst-dev libcli11-dev dpkg-dev file gettext)
TEST_PACKAGES=(nginx-light python3 python3-pyftpdlib xvfb xauth curl clang libclang-rt-14-dev
  openssl squid openbox locales)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# missing_packages PKG...: prints those of the packages that are not installed.
missing_packages() {
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}

# install_packages PKG...: installs the missing ones (apt-get update once first).
install_packages() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build DIR [cmake options...]: configures and builds the project in DIR.
build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -DWEBINSTALLER_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}
