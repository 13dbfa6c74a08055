# Sourced by the project's scripts. install_packages WHO PACKAGE... installs
# the Debian packages that WHO found missing, when it runs as root (as in
# CI); otherwise it names them and ends the script.
install_packages() {
  local who=$1
  shift
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing $*; install them or run as root" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}
