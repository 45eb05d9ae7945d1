#!/usr/bin/env bash
# Installs what Stillex needs to build, run and test on Debian 12.
set -euo pipefail
packages=(
  cmake g++ ninja-build pkg-config
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev
  qt6-base-dev libgl1-mesa-dev fonts-dejavu-core libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg libjpeg-turbo-progs imagemagick libtiff-tools giflib-tools pngcheck netpbm
  libopenjp2-tools libimage-exiftool-perl python3 python3-pil desktop-file-utils
  binutils time xvfb xauth openbox x11-utils xdotool fontconfig mjpegtools gstreamer1.0-tools gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly
  x264 x265 strace
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
