# Sourced by run.sh and test.sh: installs the Debian packages the build, the tests and the local
# service need, when any is missing.
molan_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libjpeg62-turbo-dev libssl-dev
  libgtest-dev libgmock-dev
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  libcpp-httplib-dev nlohmann-json3-dev
  fonts-noto-cjk xvfb xauth imagemagick curl locales
)

molan_install_packages() {
  local missing=()
  for package in "${molan_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

molan_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
