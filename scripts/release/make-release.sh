#!/usr/bin/env bash
# Builds a release into dist/ (the Makefile's `make release`):
#
#   [FIRMWARE_DIR=DIR] [SIGN_CERT=CERT SIGN_KEY=KEY] scripts/release/make-release.sh
#
#   dist/KestraneFwUpgrade-fw<firmware>-<version>-windows-x64.zip
#       KestraneFwUpgrade.exe, fwimage.exe, web-package.exe, README.txt (CRLF)
#   dist/KestraneFwUpgrade-fw<firmware>-<version>-linux-x86_64.tar.gz
#   dist/KestraneFwUpgrade-fw<firmware>-<version>-linux-aarch64.tar.gz
#       KestraneFwUpgrade, fwimage, web-package, README.txt
#   dist/KestraneFwUpgrade-fw<firmware>-<version>-web.zip
#       the web page's folder (index.html, its script, styles, the engine in WebAssembly,
#       the packed images) and README.txt
#   dist/SHA256SUMS
#
# <version> is the source's (git describe, "-dirty" when tracked files had changes).
# Without FIRMWARE_DIR the programs carry the synthetic sample images, and every name
# says SAMPLE ("...-fw1.0.6-SAMPLE-<version>-...").
#
# The programs are built in build-release-linux/, build-release-arm/ (64-bit ARM, with
# Debian's g++-aarch64-linux-gnu) and build-release-windows/, and the web page's engine
# (by emscripten) in build-release-web/, in Release mode, which no other target of the
# Makefile touches. The Linux programs are statically linked, and a program that is not
# is refused (check-static.sh). Two clones of one commit give the same archives byte for
# byte: times are the commit's (SOURCE_DATE_EPOCH), the programs hold no build path, the
# archives list their entries sorted, with fixed owners and modes.
#
# Signing (Authenticode, with Debian's osslsigncode): SIGN_CERT is the certificate in PEM
# with its chain, SIGN_KEY its private key; SIGN_PASS_FILE, when set, holds the key's
# password. The signing time recorded is the commit's, so a signed release is reproducible
# too, with the same certificate and key. A time stamp from the signer's own service
# (SIGN_TIMESTAMP_URL, RFC 3161) makes the signature valid beyond the certificate's
# expiry, and the signature then differs from one signing to the next.
#
# Also: JOBS (parallel compiles), RELEASE_LINUX_DIR, RELEASE_ARM_DIR, RELEASE_WINDOWS_DIR,
# RELEASE_WEB_DIR,
# DIST_DIR.
set -euo pipefail

cd "$(dirname "$0")/../.."
linux_dir=${RELEASE_LINUX_DIR:-build-release-linux}
arm_dir=${RELEASE_ARM_DIR:-build-release-arm}
windows_dir=${RELEASE_WINDOWS_DIR:-build-release-windows}
dist=${DIST_DIR:-dist}
jobs=${JOBS:-$(nproc)}
firmware_dir=${FIRMWARE_DIR:-}
sign_cert=${SIGN_CERT:-}
sign_key=${SIGN_KEY:-}

fail() {
  echo "make-release: $*" >&2
  exit 1
}

# ---- what is asked for ----
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "a release is built from a git clone: its version and its time are the commit's"
if [ -n "$sign_cert$sign_key" ] && { [ -z "$sign_cert" ] || [ -z "$sign_key" ]; }; then
  fail "signing needs both SIGN_CERT and SIGN_KEY"
fi
for file in "$sign_cert" "$sign_key" "${SIGN_PASS_FILE:-}"; do
  [ -z "$file" ] || [ -r "$file" ] || fail "cannot read $file"
done
if [ -n "$firmware_dir" ]; then
  [ -d "$firmware_dir" ] || fail "FIRMWARE_DIR=$firmware_dir is no directory"
  firmware_dir=$(cd "$firmware_dir" && pwd)
fi
scripts/release/install-release-tools.sh ${sign_cert:+--sign}

# Every time that ends up in an archive is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
export TZ=UTC0 LC_ALL=C
umask 022

# ---- the programs ----
# Each folder is configured on every release, so that it always holds the images asked
# for now; unchanged sources are not compiled again.
cmake -S . -B "$linux_dir" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_RELEASE=ON "-DFIRMWARE_DIR=$firmware_dir" >/dev/null
cmake --build "$linux_dir" -j "$jobs" --target KestraneFwUpgrade fwimage web-package embed_images sample_images
cmake -S . -B "$windows_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKESTRANE_RELEASE=ON "-DKESTRANE_HOST_TOOLS_DIR=$(cd "$linux_dir" && pwd)" "-DFIRMWARE_DIR=$firmware_dir" >/dev/null
cmake --build "$windows_dir" -j "$jobs" --target KestraneFwUpgrade fwimage web-package
cmake -S . -B "$arm_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKESTRANE_RELEASE=ON "-DKESTRANE_HOST_TOOLS_DIR=$(cd "$linux_dir" && pwd)" "-DFIRMWARE_DIR=$firmware_dir" >/dev/null
cmake --build "$arm_dir" -j "$jobs" --target KestraneFwUpgrade fwimage web-package

# What the programs say of themselves names the release.
version_text=$("$linux_dir/KestraneFwUpgrade" --version)
tool_version=$(sed -n '1s/^KestraneFwUpgrade \([^ ]*\).*/\1/p' <<<"$version_text")
firmware_version=$(sed -n 's/^firmware version: //p' <<<"$version_text")
sample=0
grep -q '^sample build: yes' <<<"$version_text" && sample=1
[ -n "$tool_version" ] && [ -n "$firmware_version" ] || fail "the tool's --version names no version"
[ "$tool_version" != unknown ] || fail "git could not describe the source"
for other in "$windows_dir" "$arm_dir"; do
  cmp -s "$linux_dir/version/BuildVersion.h" "$other/version/BuildVersion.h" ||
    fail "the tree changed between the builds of $linux_dir and $other: run again"
done

base="KestraneFwUpgrade-fw$firmware_version"
[ $sample -eq 0 ] || base+="-SAMPLE"
base+="-$tool_version"
linux_name="$base-linux-x86_64"
arm_name="$base-linux-aarch64"
windows_name="$base-windows-x64"

# What the README.txt promises: the Linux programs need nothing of the system but its
# kernel.
for dir in "$linux_dir" "$arm_dir"; do
  scripts/release/check-static.sh "$dir/KestraneFwUpgrade" "$dir/fwimage" "$dir/web-package" >&2 ||
    fail "a Linux program of $dir needs more of the system than its kernel"
done

# ---- the archives' contents ----
stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-release-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$linux_name" "$stage/$arm_name" "$stage/$windows_name"
for program in KestraneFwUpgrade fwimage web-package; do
  cp "$linux_dir/$program" "$stage/$linux_name/$program"
  cp "$arm_dir/$program" "$stage/$arm_name/$program"
  cp "$windows_dir/$program.exe" "$stage/$windows_name/$program.exe"
done

# README.txt from its template: the sample notice, the versions, the archive's name and
# the folder it unpacks into; for Linux the architecture and the oldest kernel.
readme() {
  local template=$1 folder=$2 archive=$3 architecture=${4:-} kernel=${5:-} notice=""
  if [ $sample -eq 1 ]; then
    notice="*** SAMPLE BUILD: these programs carry SYNTHETIC SAMPLE images, for tests and
*** demonstrations only. They open nothing but the simulator's pseudo-terminals, never a
*** serial device (under Wine, none that shows modem lines). Do not hand them out.

"
  fi
  local text
  text=$(<"$template")
  text=${text//@SAMPLE_NOTICE@$'\n'/$notice}
  text=${text//@TOOL_VERSION@/$tool_version}
  text=${text//@FIRMWARE_VERSION@/$firmware_version}
  text=${text//@ARCHIVE@/$archive}
  text=${text//@ARCHIVE_NAME@/$folder}
  text=${text//@ARCHITECTURE@/$architecture}
  text=${text//@KERNEL@/$kernel}
  printf '%s\n' "$text"
}
readme scripts/release/README-linux.txt "$linux_name" "$linux_name.tar.gz" x86_64 3.2 >"$stage/$linux_name/README.txt"
readme scripts/release/README-linux.txt "$arm_name" "$arm_name.tar.gz" aarch64 3.7 >"$stage/$arm_name/README.txt"
# Notepad wants CR LF.
readme scripts/release/README-windows.txt "$windows_name" "$windows_name.zip" | sed 's/$/\r/' >"$stage/$windows_name/README.txt"

if [ -n "$sign_cert" ]; then
  for program in KestraneFwUpgrade fwimage web-package; do
    exe="$stage/$windows_name/$program.exe"
    osslsigncode sign -certs "$sign_cert" -key "$sign_key" ${SIGN_PASS_FILE:+-readpass "$SIGN_PASS_FILE"} \
      -h sha256 -n "$program $tool_version (firmware $firmware_version)" -time "$SOURCE_DATE_EPOCH" \
      ${SIGN_TIMESTAMP_URL:+-ts "$SIGN_TIMESTAMP_URL"} -in "$exe" -out "$exe.signed" >/dev/null ||
      fail "osslsigncode could not sign $program.exe"
    mv "$exe.signed" "$exe"
  done
fi

chmod 0755 "$stage/$linux_name" "$stage/$arm_name" "$stage/$windows_name" "$stage/$linux_name"/* "$stage/$arm_name"/* \
  "$stage/$windows_name"/*.exe
chmod 0644 "$stage/$linux_name/README.txt" "$stage/$arm_name/README.txt" "$stage/$windows_name/README.txt"
find "$stage" -mindepth 1 -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# ---- the archives ----
mkdir -p "$dist"
out=$(cd "$dist" && pwd)
rm -f "$out"/KestraneFwUpgrade-*.zip "$out"/KestraneFwUpgrade-*.tar.gz "$out/SHA256SUMS"
for name in "$linux_name" "$arm_name"; do
  tar -C "$stage" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - "$name" | gzip -9 -n >"$out/$name.tar.gz"
done
# zip takes its entries in the order given and no directory entries (-D); -X leaves out
# the extra fields of owners and access times; the times are the files' (the commit's).
(
  cd "$stage"
  unset ZIPOPT
  find "$windows_name" -type f | sort | zip -X -D -9 -q "$out/$windows_name.zip" -@
)
(cd "$out" && sha256sum "$linux_name.tar.gz" "$arm_name.tar.gz" "$windows_name.zip" >SHA256SUMS)

# ---- the web page ----
# Its folder as `make web` makes it, with this release's images: the engine built by
# emscripten with the exact times (never the test-time one), the page put together by
# web/build.mjs, and a README.txt. A zip, as the Windows archive, listed in SHA256SUMS.
web_dir=${RELEASE_WEB_DIR:-build-release-web}
web_name="$base-web"
scripts/install-web-tools.sh
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cmake -S . -B "$web_dir" -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake \
  -DCMAKE_BUILD_TYPE=Release "-DKESTRANE_HOST_TOOLS_DIR=$(cd "$linux_dir" && pwd)" "-DFIRMWARE_DIR=$firmware_dir" >/dev/null
cmake --build "$web_dir" -j "$jobs" --target engine unit-sim-web
node web/build.mjs --wasm "$web_dir" --engine engine --out "$stage/$web_name" >/dev/null
readme scripts/release/README-web.txt "$web_name" "$web_name.zip" | sed 's/$/\r/' >"$stage/$web_name/README.txt"
chmod 0755 "$stage/$web_name"
chmod 0644 "$stage/$web_name"/*
find "$stage/$web_name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(
  cd "$stage"
  unset ZIPOPT
  find "$web_name" -type f | sort | zip -X -D -9 -q "$out/$web_name.zip" -@
)
(cd "$out" && sha256sum "$web_name.zip" >>SHA256SUMS)

echo "make-release: $dist/ holds release $base$([ -n "$sign_cert" ] && echo ", signed"):"
(cd "$out" && sha256sum SHA256SUMS "$linux_name.tar.gz" "$arm_name.tar.gz" "$windows_name.zip" "$web_name.zip" | sed 's/^/  /')
[ $sample -eq 0 ] || echo "make-release: a SAMPLE release (no FIRMWARE_DIR): for tests and demonstrations only"
case $tool_version in
  *-dirty) echo "make-release: built from a tree with changes not committed: its version says -dirty" ;;
esac
