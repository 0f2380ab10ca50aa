# Installs the Debian packages a script needs, when missing: the demo set
# (the library, the server and the tool) or, by default, the test set
# (everything the build and the tests need). As root it runs apt-get;
# otherwise it prints the command and stops.

TARSEL_DEMO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libssl-dev libxmlsec1-dev libasio-dev libcli11-dev libsystemd-dev nlohmann-json3-dev
  libp11-kit-dev libmicrohttpd-dev
)

TARSEL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libxmlsec1-dev xmlsec1 libasio-dev libcli11-dev libsystemd-dev haproxy systemd
  nlohmann-json3-dev groff-base
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
  clang libclang-rt-14-dev valgrind time
  libp11-kit-dev libengine-pkcs11-openssl softhsm2
  dpkg-dev debhelper lintian libmicrohttpd-dev prometheus
  python3-pytest default-jdk-headless libjna-java junit5 mono-mcs libnunit-cil-dev
)

# The packages of the set named `demo`, or of the test set.
tarsel_package_set() {
  if [ "${1:-}" = demo ]; then
    printf '%s\n' "${TARSEL_DEMO_PACKAGES[@]}"
  else
    printf '%s\n' "${TARSEL_PACKAGES[@]}"
  fi
}

tarsel_missing_packages() {
  local package
  while IFS= read -r package; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      printf '%s\n' "$package"
  done < <(tarsel_package_set "$@")
}

# tarsel_ensure_packages [demo]
tarsel_ensure_packages() {
  local missing foreign=
  mapfile -t missing < <(tarsel_missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  # Only wine's 32-bit half needs the i386 architecture.
  [[ " ${missing[*]} " == *:i386\ * ]] && foreign=i386
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  ${foreign:+sudo dpkg --add-architecture i386 && }sudo apt-get update &&" \
      "sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  if [ -n "$foreign" ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
