#!/usr/bin/env bash
# Installs what building and testing need: Debian's packages and PyPI's.
# Safe to run again: installed packages are left alone.
set -euo pipefail

apt_packages=(g++ make binutils libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev clang libclang-rt-dev libcurl4-openssl-dev nginx tinyproxy openssl libssl-dev libyaml-dev pkg-config libtomlplusplus-dev libidn2-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python3 -m pip install -q --upgrade "scikit-build-core>=0.10" "cmake>=3.26" ninja \
  -r "$(dirname "$0")/test-requirements.txt"
