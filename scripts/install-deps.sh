#!/usr/bin/env bash
# Installs every build and test dependency of the appliance software from Debian's packages.
# Idempotent: packages already present are left alone, and apt is asked only when one is missing.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config git
    # layout check of the C++ sources (scripts/test.sh)
    clang-format
    # libraries the programs link
    libasound2-dev libmpg123-dev libsystemd-dev libfmt-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # real peers the tests run: bus daemon, NetworkManager/systemd stand-ins, journal, terminal
    dbus python3-dbusmock python3-dbus python3-gi systemd tmux util-linux procps iproute2
    # MP3 fixtures generated at test time
    lame sox id3v2
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
