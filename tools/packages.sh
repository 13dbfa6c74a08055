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

# install_target_libarchive WHO ARCH TRIPLE unpacks the Debian packages of
# libarchive for another architecture, and the libraries it needs, into the
# cross compiler's root /usr/TRIPLE, where the cross linker and qemu-user
# find them. They are not installed as a foreign architecture: that needs
# the very versions the host has, which the archive does not carry for every
# architecture (security updates skip some).
install_target_libarchive() {
  local who=$1 arch=$2 triple=$3
  [ -e "/usr/$triple/lib/libarchive.so" ] && [ -e "/usr/$triple/include/archive.h" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing libarchive for $arch in /usr/$triple; run as root to unpack it there" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    apt-get update -qq
  fi
  local tmp
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt downloads as its own user
  (cd "$tmp" && apt-get download -qq libarchive13:"$arch" libarchive-dev:"$arch" libacl1:"$arch" libbz2-1.0:"$arch" \
     liblz4-1:"$arch" liblzma5:"$arch" libnettle8:"$arch" libxml2:"$arch" libicu72:"$arch" libzstd1:"$arch" \
     zlib1g:"$arch" >/dev/null)
  for deb in "$tmp"/*.deb; do
    dpkg-deb -x "$deb" "$tmp/root"
  done
  mkdir -p "/usr/$triple/lib" "/usr/$triple/include"
  for dir in "$tmp/root/lib/$triple" "$tmp/root/usr/lib/$triple"; do
    [ -d "$dir" ] && cp -a "$dir/." "/usr/$triple/lib/"
  done
  cp -a "$tmp/root/usr/include/." "/usr/$triple/include/"
  rm -rf "$tmp"
}
