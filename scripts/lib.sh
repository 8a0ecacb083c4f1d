# Shell helpers shared by the project's scripts: finding interpreters and installing packages.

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
