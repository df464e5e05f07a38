#!/usr/bin/env bash
# Installs every Debian and npm package that the build, the server and the
# tests need. Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache mold pkg-config git
  # fuzz targets (scripts/fuzz.sh): Debian's clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
  # libraries
  libsqlite3-dev sqlite3 libmariadb-dev
  libboost1.81-dev libboost-json1.81-dev
  libssl-dev libgnutls28-dev libnghttp2-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev libnghttp3-dev
  libargon2-dev libcrypt-dev libtomlplusplus-dev libpugixml-dev libxml2-dev
  libcurl4-openssl-dev libzip-dev libarchive-dev zlib1g-dev libisal-dev libbrotli-dev libre2-dev libutf8proc-dev
  libqrencode-dev
  # the allocator every executable links (cmake/allocator.cmake)
  libmimalloc-dev
  # the clock's business time zone and the time-zone names of the PayPal exports
  libhowardhinnant-date-dev tzdata
  # PDF output: drawing, text layout, page import and PDF/A, images, sRGB profile
  libcairo2-dev libpango1.0-dev libqpdf-dev libvips-dev icc-profiles-free
  fonts-liberation2
  # web archive: app icons drawn as SVG, PNG sizes made at build time
  librsvg2-bin
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client curl nghttp2-client wrk nginx-light
  # the tests' MariaDB server writes without waiting for the disk
  eatmydata
  # the browser walks drive Chromium's headless shell (the HTTPS test the full browser)
  chromium chromium-headless-shell libreoffice-calc-nogui
  # independent reader of the report spreadsheets
  python3-odf
  argon2 apache2-utils python3-aiosmtpd openssl
  # independent PDF and QR readers of the PDF tests
  qpdf poppler-utils zbar-tools webp
  # the ZIP containers of the e-invoice reader tests are made by Info-ZIP
  zip
  # the e-invoice rules checker (Saxon-HE runs the rules as XSLT)
  default-jre-headless libsaxonhe-java
  # independent picture reader and writer of the image tests; OCR of scans and
  # receipt photos (tesseract with German data, pdftoppm, ImageMagick, HEIC)
  imagemagick tesseract-ocr tesseract-ocr-deu libheif-examples
  # the tax-advisor transfer: SMB client library; independent readers of the
  # exported files; local FTP(S), SFTP, SMB and WebDAV servers for the targets
  libsmbclient-dev libxml2-utils unzip zip vsftpd openssh-server samba apache2
  # backups: an independent reader of WinZip-AES archives
  7zip
  # the mailbox intake's tests read from a local Dovecot POP3 server
  dovecot-pop3d
  # an independent HTML checker for the pages of the offline audit archive
  tidy
  # Easter dates against which the SEPA business-day tests check
  ncal
  # SEPA files against the official schemas (from the jar), check digits of
  # IBANs and creditor identifiers against an independent library
  libhbci4j-core-java unzip libxml2-utils python3-stdnum
  # MT940 and camt statements read by an independent reader (aqbanking-cli)
  aqbanking-tools
  # the Django page the customer-list benchmark compares with
  python3-django gunicorn
)
# Node.js and npm come from Debian only when the machine has none already.
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

need=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    need+=("$p")
  fi
done

if ((${#need[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The glyph names of the PDF reader: Debian's copy of the Adobe Glyph List,
# taken out of texlive-base without installing all of TeX.
glyphen=/usr/local/share/kontorbuchhaus/glyphlist.txt
if [ ! -f /usr/share/texlive/texmf-dist/fonts/map/glyphlist/glyphlist.txt ] && [ ! -f "$glyphen" ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  tmp=$(mktemp -d)
  (cd "$tmp" && { apt-get download texlive-base >/dev/null 2>&1 || { $SUDO apt-get update -qq && apt-get download texlive-base >/dev/null; }; })
  dpkg-deb -x "$tmp"/texlive-base_*.deb "$tmp/x"
  $SUDO mkdir -p "$(dirname "$glyphen")"
  $SUDO cp "$tmp/x/usr/share/texlive/texmf-dist/fonts/map/glyphlist/glyphlist.txt" "$glyphen"
  rm -rf "$tmp"
fi

# Front-end and browser-test packages pinned in their lock files.
root=$(cd "$(dirname "$0")/.." && pwd)
# A folder is installed again when its lock file changed since the last
# install (a package added on another branch), noted by the lock's hash.
for dir in "$root/web" "$root/tests/e2e" "$root/src/xrviewer/testdaten"; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.kh-lock.sha256"
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -d "$dir/node_modules" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --silent)
    echo "$want" > "$stamp"
  fi
done
