#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libcairo2-dev libfreetype-dev libfontconfig-dev fonts-liberation2 fonts-dejavu-core
      libclang-rt-14-dev file imagemagick zip unzip zlib1g-dev
      poppler-utils  # pdftoppm, pdftotext, pdffonts: printed PDF pages back to pictures, words and fonts
      strace  # start-up tests: which files a program opens before and at its first text
      libsdl2-dev xvfb xdotool  # the on-screen display and its test under Xvfb
      libtiff-tools checkit-tiff  # TIFF tests: tiffcp, tiffinfo, tiffcmp, checkit's damaged files
      unrtf)  # RTF of the document and grid engines read back by an outside reader
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
