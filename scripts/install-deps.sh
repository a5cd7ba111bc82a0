#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  flex bison
  libxml2-dev libxslt1-dev zlib1g-dev libminizip-dev unzip
  libcurl4-openssl-dev libssl-dev
  libfontconfig-dev
  libcpp-httplib-dev nlohmann-json3-dev openssl media-types tzdata
  python3
  libgumbo-dev
  libfl-dev locales
  libcairo2-dev libpango1.0-dev libjpeg62-turbo-dev fonts-dejavu-core
  libosp-dev w3c-sgml-lib
  clang libclang-rt-14-dev llvm-14
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev libtidy-dev xvfb xauth
  chromium python3-html5lib python3-docx
  nginx-light libmimalloc-dev
  libhunspell-dev hunspell-en-us hunspell-en-gb hunspell-en-ca hunspell-en-au hunspell-fr-classical
  libgif-dev libpng-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libqpdf-dev librsvg2-dev python3-openpyxl python3-webcolors
)
# --print: the list only, one name a line (scripts/check-packages.sh reads it).
if [[ "${1:-}" == --print ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
