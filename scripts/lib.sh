# Shell helpers shared by the project's scripts: finding interpreters, installing packages and
# configuring the CMake build.

# The major.minor version of interpreter $1, e.g. 3.12.
python_version() {
  "$1" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")'
}

# Configures the tree at . with CMake $1 into build folder $2 for Ninja (the ninja beside that
# cmake when there is one, else the one on PATH); the remaining arguments are the cache settings
# of that build. Every script's configuration goes through here.
configure() {
  local cmake=$1 dir=$2 ninja
  shift 2
  ninja="$(dirname "$cmake")/ninja"
  local args=(-S . -B "$dir" -G Ninja)
  [ -x "$ninja" ] && args+=(-DCMAKE_MAKE_PROGRAM="$ninja")
  "$cmake" "${args[@]}" "$@" >/dev/null
}

# Prints the path of a working python3.X (X given as "3.12"), from PATH or from pyenv.
# A pyenv shim on PATH may exist yet refuse to run, so each candidate is tried.
find_python() {
  local version=$1 candidate
  for candidate in "$(command -v "python$version" 2>/dev/null)" \
                   "$(PYENV_VERSION=$(pyenv versions --bare 2>/dev/null | grep -E "^$version(\.|$)" | tail -n 1) \
                      pyenv which "python$version" 2>/dev/null)" \
                   "/usr/bin/python$version" "/usr/local/bin/python$version"; do
    if [ -n "$candidate" ] && "$candidate" -c 'import sys, venv' >/dev/null 2>&1; then
      "$candidate" -c 'import sys; print(sys.executable)'
      return 0
    fi
  done
  echo "python$version not found (looked on PATH and in pyenv)" >&2
  return 1
}

# Installs the Debian packages given that are not installed yet (apt-get update first).
ensure_debian_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Makes (or reuses) a venv at $2 with interpreter $1 and installs the given PyPI packages.
make_venv() {
  local python=$1 dir=$2
  shift 2
  [ -x "$dir/bin/python" ] || "$python" -m venv "$dir"
  "$dir/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
  [ $# -eq 0 ] || "$dir/bin/python" -m pip install -q --disable-pip-version-check "$@"
}

# Prints the Debian archive this host's apt uses (the first source whose path ends in /debian).
debian_mirror() {
  local uri
  uri=$({ sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
          sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
        } | tr ' ' '\n' | grep -E '/debian/?$' | head -n 1)
  [ -n "$uri" ] || { echo "no Debian archive found in the host's apt sources" >&2; return 1; }
  echo "$uri"
}

# Runs a command in a mount namespace of its own whose mounts do not reach the caller's. Where /
# is no mount point (inside a chroot, such as the one scripts/readme-on-debian13.sh runs the test
# command in) unshare cannot make the mounts private; there they already are, being those of the
# enclosing run's private namespace, so they are copied as they are.
private_mounts() {
  if unshare --mount true 2>/dev/null; then
    unshare --mount "$@"
  else
    unshare --mount --propagation unchanged "$@"
  fi
}

# Makes (or reuses) a Debian chroot: make_chroot DIR SUITE ARCH PACKAGE...
# DIR is reused only when an earlier set-up finished and left DIR.complete; anything else found
# there is removed and made anew. Every mount lives in a private mount namespace, so a killed run
# leaves nothing mounted. apt inside trusts frozen copies of a suite (no Valid-Until check), and
# pip inside gets the host's pip configuration and CA certificates.
make_chroot() {
  local root=$1 suite=$2 arch=$3
  shift 3
  [ -e "$root.complete" ] && return 0
  if grep -qF " $root/" /proc/self/mounts; then
    echo "something is mounted under $root; not removing it" >&2
    return 1
  fi
  rm -rf "$root"
  mkdir -p "$root"
  local mirror script=/usr/share/debootstrap/scripts/$suite
  mirror=$(debian_mirror)
  ensure_debian_packages debootstrap
  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    ensure_debian_packages qemu-user-static binfmt-support
    # Debian's arm64 is qemu's aarch64; the handler may be installed but left disabled.
    update-binfmts --enable "qemu-${arch/arm64/aarch64}" >/dev/null 2>&1 || true
  fi
  # Suites newer than this debootstrap are set up like sid.
  [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
  echo "== setting up a Debian $suite $arch chroot in $root from $mirror"
  local started=$SECONDS
  private_mounts debootstrap --variant=minbase --arch="$arch" "$suite" "$root" "$mirror" "$script" \
    >"$root.log" 2>&1 || { tail -n 30 "$root.log"; return 1; }
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99frozen-suite"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  [ ! -e /etc/pip.conf ] || cp /etc/pip.conf "$root/etc/pip.conf"
  if [ -d /etc/xdg/pip ]; then mkdir -p "$root/etc/xdg"; cp -r /etc/xdg/pip "$root/etc/xdg/"; fi
  if [ -e "$HOME/.config/pip/pip.conf" ]; then
    mkdir -p "$root/root/.config/pip"
    cp "$HOME/.config/pip/pip.conf" "$root/root/.config/pip/"
  fi
  in_chroot "$root" sh -c 'apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"' sh "$@" \
    >>"$root.log" 2>&1 || { tail -n 30 "$root.log"; return 1; }
  in_chroot "$root" apt-get clean
  # After the packages, since installing ca-certificates would write its own bundle over this one.
  mkdir -p "$root/etc/ssl/certs"
  cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
  touch "$root.complete"
  echo "chroot ready in $((SECONDS - started)) s"
}

# Runs a command in a chroot made by make_chroot, from /src, the checkout bound there. Each path
# in CHROOT_BINDS is bound at the same path inside too (e.g. a host interpreter's prefix).
# The mounts are made in a private mount namespace and vanish with the command.
in_chroot() {
  local root
  root=$(cd "$1" && pwd)
  shift
  private_mounts /bin/sh -ec '
    root=$1 src=$2 binds=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mkdir -p "$root/src"
    mount --bind "$src" "$root/src"
    for path in $binds; do
      mkdir -p "$root$path"
      mount --bind "$path" "$root$path"
    done
    cd /
    exec chroot "$root" /usr/bin/env HOME=/root CI="${CI:-}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/sh -c "cd /src && exec \"\$@\"" sh "$@"
  ' sh "$root" "$PWD" "${CHROOT_BINDS:-}" "$@"
}

# Prints the CPython of each version given that is found here, one a line. A version not found
# is reported on stderr; under CI that is an error, since CI must test every supported version.
find_pythons() {
  local version python status=0
  for version in "$@"; do
    if python=$(find_python "$version" 2>/dev/null); then
      echo "$python"
    elif [ -n "${CI:-}" ]; then
      echo "CPython $version not found (looked on PATH and in pyenv): CI tests every supported version" >&2
      status=1
    else
      echo "CPython $version not found (looked on PATH and in pyenv): its tests are skipped." \
        "Debian has no python$version package; pyenv install $version adds it." >&2
    fi
  done
  return $status
}

# Installs each package of tests/optional-requirements.txt into the venv of interpreter $1 on its
# own; one that cannot be installed (no wheel for this interpreter or platform) is reported and
# its tests skip.
install_optional() {
  local python=$1 package
  while read -r package; do
    case $package in ''|'#'*) continue ;; esac
    "$python" -m pip install -q --disable-pip-version-check --only-binary :all: "$package" >/dev/null 2>&1 ||
      echo "$package could not be installed for $("$python" -V): the tests that need it skip"
  done <tests/optional-requirements.txt
}

# Runs the whole Python suite with interpreter $1 in a venv at $2 against the installed wheel $3,
# with the test-only probe from the build directory $4. CORVALEN_WHEEL names the wheel for the
# Spark cluster tests, which install it into the environment they ship to the executors.
run_python_suite() {
  local python=$1 venv=$2 wheel=$3 probe_dir=$4 version
  version=$("$python" -c 'import platform; print(platform.python_version())')
  echo "== $(date -u +%T) Python tests on CPython $version ($python)"
  make_venv "$python" "$venv" -r tests/requirements.txt
  install_optional "$venv/bin/python"
  # The tests run against the built wheel, installed like a user would, not the source tree.
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  CORVALEN_PROBE_DIR="$probe_dir" CORVALEN_REQUIRE_PROBE=1 CORVALEN_WHEEL="$(realpath "$wheel")" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider tests
}
