#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Runs
# apt-get as root, through sudo only when not root and sudo is there.
set -euo pipefail
cd "$(dirname "$0")/.."
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "setup: installing packages needs root (run as root, or install sudo)" >&2
    exit 1
  fi
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y $(cat tools/debian-packages.txt)
