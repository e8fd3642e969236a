# Sourced by run.sh and test.sh: installs the Debian packages the build, the tests and the local
# service need, when any is missing.
molan_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libjpeg62-turbo-dev libjpeg-turbo-progs libssl-dev
  libgtest-dev libgmock-dev
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-chi-tra
  tesseract-ocr-jpn tesseract-ocr-jpn-vert tesseract-ocr-kor tesseract-ocr-kor-vert
  tesseract-ocr-fra tesseract-ocr-spa tesseract-ocr-por tesseract-ocr-deu tesseract-ocr-ita
  tesseract-ocr-rus libzxing-dev libopencc-dev
  libcpp-httplib-dev nlohmann-json3-dev libopencv-imgproc-dev
  fonts-noto-cjk xvfb xauth imagemagick curl locales python3
  libqt6svg6 qt6-translations-l10n desktop-file-utils appstream dpkg-dev
  qt6-image-formats-plugins libimage-exiftool-perl
  xdotool dbus haproxy qrencode
  libpoppler-qt6-dev libpoppler-cpp-dev poppler-data poppler-utils qpdf mupdf-tools
)

# What the cluster test (tests/deploy/cluster_test.sh) needs besides; test.sh installs them.
molan_cluster_packages=(docker.io mmdebstrap python3)

# What scripts/screenshot-pdf.sh needs besides: a PDF viewer to show a searchable PDF in.
molan_screenshot_packages=(mupdf)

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

# Starts localocr (binary $1) in the background with state folder $2 and the options after them,
# its banner in $2.banner and its log in $2.log. Waits (at most 60 s) until it says ready, then sets
# localocr_pid, localocr_http and localocr_https. When it does not start (a busy port, say), shows
# its log and returns 1.
start_localocr() {
  local binary=$1 state=$2
  shift 2
  mkdir -p "$(dirname "$state")"
  "$binary" --state "$state" "$@" >"$state.banner" 2>"$state.log" &
  localocr_pid=$!
  local i
  for i in $(seq 1 600); do
    grep -q '^ready$' "$state.banner" 2>/dev/null && break
    kill -0 "$localocr_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^ready$' "$state.banner" 2>/dev/null; then
    echo "localocr did not start:" >&2
    cat "$state.log" >&2
    kill "$localocr_pid" 2>/dev/null || true
    wait "$localocr_pid" 2>/dev/null || true
    localocr_pid=""
    return 1
  fi
  localocr_http=$(sed -n 's/^http: .*://p' "$state.banner")
  localocr_https=$(sed -n 's/^https: .*://p' "$state.banner")
}

# Writes the settings file $1 that points every service of the program at localocr on 127.0.0.1,
# HTTP port $2 and HTTPS port $3, trusting the certificate and the update signing key of its
# state folder $4 (an absolute path).
write_localocr_settings() {
  local file=$1 http=$2 https=$3 state=$4
  printf '[server]\nocr=127.0.0.1:%s\noauth=127.0.0.1:%s\napi=127.0.0.1:%s\nupdate=127.0.0.1:%s\ncafile=%s\nupdatekey=%s\n' \
    "$https" "$https" "$http" "$http" "$state/cert.pem" "$state/update-public.pem" >"$file"
}

source "$(dirname "${BASH_SOURCE[0]}")/ppocr.sh"
source "$(dirname "${BASH_SOURCE[0]}")/kubernetes-models.sh"
