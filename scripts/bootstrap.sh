#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already there.
#   scripts/bootstrap.sh            core, command line, dialog, tests (with
#                                   what drives the windows on a virtual X
#                                   server: xdotool, ImageMagick for the
#                                   pictures; Chromium for the report's
#                                   page; PostgreSQL, whose servers the tests
#                                   start), fuzzing, help2man for the man
#                                   pages and lintian for the package
#   scripts/bootstrap.sh --windows  also the MinGW-w64 cross compiler, Wine,
#                                   NSIS for the installer and tclsh (which
#                                   makes SQLite's amalgamation)
source "$(dirname "$0")/lib/fail-loudly.sh"

packages=(
    build-essential cmake ninja-build pkg-config
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev libssl-dev libtomlplusplus-dev libsqlite3-dev libpq-dev postgresql
    qt6-base-dev qt6-base-dev-tools libgl-dev
    xvfb xauth fonts-ipafont-gothic xdotool imagemagick
    clang libclang-rt-14-dev
    locales
    python3-jsonschema
    help2man lintian
    chromium
)
if [[ "${1:-}" == "--windows" ]]; then
    packages+=(g++-mingw-w64-x86-64-posix wine wine64 nsis tcl)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
