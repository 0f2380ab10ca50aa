# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get; otherwise it prints the command and stops.

TARSEL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libxmlsec1-dev xmlsec1 libasio-dev libcli11-dev libsystemd-dev haproxy systemd
  nlohmann-json3-dev help2man
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
  clang libclang-rt-14-dev valgrind time
  libp11-kit-dev libengine-pkcs11-openssl softhsm2
  dpkg-dev debhelper lintian
  python3-pytest default-jdk-headless libjna-java junit5 mono-mcs libnunit-cil-dev
)

tarsel_missing_packages() {
  local package
  for package in "${TARSEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      printf '%s\n' "$package"
  done
}

tarsel_ensure_packages() {
  local missing
  mapfile -t missing < <(tarsel_missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
      "sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
