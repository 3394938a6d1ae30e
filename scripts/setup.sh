#!/usr/bin/env bash
# Installs the Debian 12 packages Morvane needs to build, test and run.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libopencv-photo-dev            # the benchmark's peer only; never linked into Morvane
  qt6-base-dev qt6-image-formats-plugins
  libgif-dev zlib1g-dev libjpeg-dev libopenjp2-7-dev libtiff-dev libgtest-dev libbenchmark-dev
)
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
