#!/usr/bin/env bash
# Runs the README's two set-up commands, as a new user would, in a fresh Debian 13 (trixie) chroot
# holding a clone of this checkout's last commit: scripts/demo.sh, then scripts/test.sh (which
# makes its own Debian testing chroot inside). Debian 13 has no CPython 3.12, so test.sh says it
# skips that version. Long: roughly the time of a CI run plus the set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

root="$PWD/build/chroots/trixie-amd64-fresh"
# Fresh every time: the marker gone, make_chroot starts again from nothing.
rm -f "$root.complete"
# ca-certificates is on any installed Debian; it comes first so that the bundle copied in stays.
make_chroot "$root" trixie amd64 ca-certificates
git clone -q "$PWD" "$root/root/corvalen"
# Named here: the chroot, like a fresh Debian, has no git.
commit=$(git rev-parse --short HEAD)
in_chroot "$root" bash -ec '
  cd /root/corvalen
  . /etc/os-release
  echo "== $PRETTY_NAME, $(uname -m), commit $0"
  echo "== bash scripts/demo.sh"
  bash scripts/demo.sh
  echo "== bash scripts/test.sh"
  bash scripts/test.sh' "$commit"
