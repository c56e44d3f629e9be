#!/usr/bin/env bash
# Checks the release of the commit HEAD as a field engineer receives it (the Makefile's
# `make release-check`, which CI runs after `make test`):
#
#   scripts/release/check-release.sh BUILD_DIR
#
# BUILD_DIR is a test build (build/): its sample_images writes the stand-in for the real
# image files. Two clones of HEAD at different paths each run `make release`, one after
# the other, the second with another time zone and umask. Then:
#
# - the four files of dist/ are the same byte for byte (their SHA-256 are printed);
# - the archives hold exactly the programs and README.txt (CR LF in the Windows one),
#   sorted, owned by 0/0, with the commit's time;
# - the Linux programs, x86-64 and ARM, are statically linked for a kernel no newer than
#   the README.txt names (check-static.sh), run from an empty directory with an empty
#   environment (the ARM ones under qemu-aarch64), and hold no path of either clone; the
#   Windows programs run under Wine from a folder of their own;
# - --version of every program, on Linux, on ARM and under Wine, gives the length and
#   checksum that fwimage gives for the same texts, and their SHA-256; the .exe files
#   carry the versions in their version resource and the asInvoker manifest;
# - signed with a throwaway certificate, every .exe passes `osslsigncode verify`, the two
#   signed releases are the same byte for byte, and removing the signature gives back
#   the unsigned program;
# - a release without FIRMWARE_DIR says SAMPLE in its names and texts.
#
# It compiles the programs three times over (two releases, one sample release), some ten
# minutes on two cores.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: check-release.sh BUILD_DIR}" && pwd)
[ -x "$build/sample_images" ] || { echo "check-release: $build/sample_images is not built (make build)" >&2; exit 2; }
"$here/install-release-tools.sh" --check

started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-release-check-XXXXXX")
keep_work=${KEEP_WORK:-0}
cleanup() {
  local server prefix
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  for prefix in "$work/wine-template" "$work/wine-template.no-ports" "$work/wine-ports/.wine"; do
    if [ -d "$prefix" ]; then WINEPREFIX="$prefix" "$server" -k >/dev/null 2>&1 || true; fi
  done
  [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# Small predicates for check.
quietly() { "$@" >/dev/null; }
lacks() { ! grep -q -a -F "$1" "$2"; }                                # lacks TEXT FILE
crlf_everywhere() { [ "$(grep -c $'\r$' "$1")" -eq "$(wc -l <"$1")" ]; }
starts_with_banner() {  # the tool's first line, whatever the line ends around it
  [ "$(tr -d '\r\n' <<<"$1" | head -c 50)" = "You are about to upload the firmware version 1.0.6" ]
}
needs_only_its_kernel() { "$here/check-static.sh" "$1" | sed 's/^/  /'; }
resource_value() {  # resource_value EXE KEY: a string of the version resource
  strings -el "$1" | grep -A1 -x "$2" | sed -n 2p
}
verified() {  # verified EXE: its signature checks out against the throwaway certificate
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$1.verify.log" 2>&1 || { cat "$1.verify.log"; return 1; }
}
sample_notice_first() { [ "$(sed -n 3p "$1" | tr -d '\r')" = "*** SAMPLE BUILD: these programs carry SYNTHETIC SAMPLE images, for tests and" ]; }

passes=0
failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts a failure
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passes=$((passes + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

commit=$(git -C "$root" rev-parse HEAD)
clone() {
  git clone --quiet --no-checkout "$root" "$1"
  git -C "$1" checkout --quiet --detach "$commit"
}
# The stand-in for real image files: the sample texts, handed over as FIRMWARE_DIR.
images="$work/images"
mkdir "$images"
"$build/sample_images" "$images" >/dev/null
image_names=(T284619_MCU_6G-SDI_61_1_06.hex T284619_TX_XC7A35_1_06.mcs T284619_RX_XC7A35_1_06.mcs)

a="$work/first/KestraneFwUpgrade"
b="$work/second/elsewhere/kfu"
clone "$a"
clone "$b"
version=$(git -C "$a" describe --tags --always --dirty --abbrev=12)
base="KestraneFwUpgrade-fw1.0.6-$version"
linux_archive="$base-linux-x86_64.tar.gz"
arm_archive="$base-linux-aarch64.tar.gz"
windows_archive="$base-windows-x64.zip"
web_archive="$base-web.zip"

release() {  # release CLONE LOG [VARIABLE=VALUE...]
  local tree=$1 log=$2
  shift 2
  echo "check-release: make release $* in $tree"
  if ! make -C "$tree" --no-print-directory release "$@" >"$log" 2>&1; then
    cat "$log"
    echo "check-release: make release failed in $tree" >&2
    exit 1
  fi
}
save() { mkdir -p "$2" && cp "$1"/dist/* "$2"/; }

# ---- two releases, built apart ----
release "$a" "$work/a-release.log" "FIRMWARE_DIR=$images"
save "$a" "$work/a-dist"
first_done=$(date +%s)
(
  umask 0077
  export TZ=Pacific/Kiritimati
  release "$b" "$work/b-release.log" "FIRMWARE_DIR=$images"
)
save "$b" "$work/b-dist"

echo "check-release: the release files, first clone ($a) and second clone ($b):"
for file in SHA256SUMS "$linux_archive" "$arm_archive" "$windows_archive" "$web_archive"; do
  for dist in a-dist b-dist; do
    printf '  %s  %s  %s\n' "$(sha256sum <"$work/$dist/$file" | cut -d' ' -f1)" "$dist" "$file"
  done
done
check "dist/ holds exactly the four archives and SHA256SUMS" \
  test "$(ls "$work/a-dist" | tr '\n' ' ')" = "$arm_archive $linux_archive $web_archive $windows_archive SHA256SUMS "
for file in SHA256SUMS "$linux_archive" "$arm_archive" "$windows_archive" "$web_archive"; do
  check "$file is the same from both clones" cmp "$work/a-dist/$file" "$work/b-dist/$file"
done
check "SHA256SUMS matches the archives" sh -c "cd '$work/a-dist' && sha256sum --check --quiet SHA256SUMS"

# ---- the archives' entries ----
epoch=$(git -C "$a" log -1 --format=%ct)
commit_time=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
for architecture in x86_64 aarch64; do
  archive="$base-linux-$architecture.tar.gz"
  tar_listing=$(tar -tvzf "$work/a-dist/$archive" --numeric-owner --full-time)
  expected_tar="drwxr-xr-x 0/0 ${base}-linux-$architecture/
-rwxr-xr-x 0/0 ${base}-linux-$architecture/KestraneFwUpgrade
-rw-r--r-- 0/0 ${base}-linux-$architecture/README.txt
-rwxr-xr-x 0/0 ${base}-linux-$architecture/fwimage
-rwxr-xr-x 0/0 ${base}-linux-$architecture/web-package"
  check "$archive: sorted entries, owners 0/0, modes" \
    test "$(awk '{print $1, $2, $6}' <<<"$tar_listing")" = "$expected_tar"
  check "$archive: every entry has the commit's time" \
    test "$(TZ=UTC0 tar -tvzf "$work/a-dist/$archive" --full-time | awk '{print $4, $5}' | sort -u)" = "$commit_time"
  check "$archive: gzip names no file and no time" \
    test "$(od -An -tx1 -j4 -N4 "$work/a-dist/$archive" | tr -d ' ')" = 00000000
done
zip_listing=$(unzip -Z1 "$work/a-dist/$windows_archive")
check "the Windows archive: sorted entries, the programs and README.txt" test "$zip_listing" = "${base}-windows-x64/KestraneFwUpgrade.exe
${base}-windows-x64/README.txt
${base}-windows-x64/fwimage.exe
${base}-windows-x64/web-package.exe"
# The web page's archive: the page's folder and its README.txt.
check "the web archive: the page's files and README.txt" test "$(unzip -Z1 "$work/a-dist/$web_archive")" = "${base}-web/README.txt
${base}-web/engine.js
${base}-web/engine.wasm
${base}-web/images.kimg
${base}-web/index.html
${base}-web/page.css
${base}-web/page.js
${base}-web/unit-sim.js
${base}-web/unit-sim.wasm
${base}-web/xterm.css"

unpacked="$work/unpacked"
mkdir -p "$unpacked"
tar -xzf "$work/a-dist/$linux_archive" -C "$unpacked"
tar -xzf "$work/a-dist/$arm_archive" -C "$unpacked"
unzip -q "$work/a-dist/$windows_archive" -d "$unpacked"
linux="$unpacked/$base-linux-x86_64"
arm="$unpacked/$base-linux-aarch64"
windows="$unpacked/$base-windows-x64"
check "the Windows README.txt has CR LF at every line end" crlf_everywhere "$windows/README.txt"
for readme in "$linux/README.txt" "$arm/README.txt"; do
  check "$readme has plain line ends" lacks $'\r' "$readme"
done
check "the x86_64 README.txt names its architecture and kernel" grep -q "any x86_64 Linux from kernel 3.2 on" "$linux/README.txt"
check "the aarch64 README.txt names its architecture and kernel" grep -q "any aarch64 Linux from kernel 3.7 on" "$arm/README.txt"
for readme in "$linux/README.txt" "$arm/README.txt" "$windows/README.txt"; do
  check "$readme is no SAMPLE's" lacks "*** SAMPLE BUILD" "$readme"
done

# ---- the Linux programs, nothing of the build around them ----
empty="$work/empty"
mkdir "$empty"
run_linux() { (cd "$empty" && env -i PATH=/usr/bin:/bin "$@"); }
# The ARM programs under Debian's qemu-user, which runs a static program as it is.
run_arm() { run_linux qemu-aarch64 "$@"; }
mkdir "$work/no-ports"
for architecture in x86_64 aarch64; do
  folder=$linux emulator=""
  [ $architecture = x86_64 ] || folder=$arm emulator=qemu-aarch64
  for program in KestraneFwUpgrade fwimage web-package; do
    check "$program ($architecture) needs nothing of the system but its kernel" needs_only_its_kernel "$folder/$program"
    for path in "$work" "$root"; do
      check "$program ($architecture) holds no path of the build ($path)" lacks "$path" "$folder/$program"
    done
    check "$program ($architecture) --version runs from an empty directory, with an empty environment" \
      quietly run_linux $emulator "$folder/$program" --version
  done
  run_linux $emulator "$folder/web-package" </dev/null >/dev/null 2>&1 || true
  check "web-package ($architecture) writes the package in an empty directory" test -s "$empty/FwToUpload.bin"
  rm -f "$empty/FwToUpload.bin"
  status=0
  banner=$(run_linux env COM_PORT_DIR="$work/no-ports" $emulator "$folder/KestraneFwUpgrade" </dev/null 2>/dev/null) ||
    status=$?
  check "the tool's plain run ($architecture) starts" starts_with_banner "$banner"
  check "the tool's plain run ($architecture) finds no unit and ends with status 255" test "$status" -eq 255
done

# ---- --version beside fwimage, on Linux, on ARM and under Wine ----
export KESTRANE_WINE_TEMPLATE="$work/wine-template"
run_windows() { (cd "$windows" && "$root/scripts/wine-run.sh" "$@" </dev/null 2>/dev/null | tr -d '\r'); }
images_block() {  # images_block FWIMAGE_RUNNER FWIMAGE: what --version must say of the texts
  local runner=$1 fwimage=$2
  for name in "${image_names[@]}"; do
    echo "  $name"
    "$runner" "$fwimage" "$images/$name" | sed -n 's/^\(length\|checksum\): /    &/p'
    echo "    sha256: $(sha256sum <"$images/$name" | cut -d' ' -f1)"
  done
}
version_block() { sed -n '/^images (/,/^target: /p' | sed '1d;$d'; }
linux_images=$(images_block run_linux "$linux/fwimage")
arm_images=$(images_block run_arm "$arm/fwimage")
windows_images=$(images_block run_windows "$windows/fwimage.exe")
check "fwimage gives the same figures on Linux and under Wine" test "$linux_images" = "$windows_images"
check "fwimage gives the same figures on x86_64 and on aarch64" test "$linux_images" = "$arm_images"
for program in KestraneFwUpgrade fwimage web-package; do
  shown=$(run_linux "$linux/$program" --version)
  check "$program --version (Linux): the figures of fwimage and sha256sum" \
    test "$(version_block <<<"$shown")" = "$linux_images"
  check "$program --version (Linux): its version and the firmware's, no sample" \
    test "$(head -3 <<<"$shown")" = "$program $version
firmware version: 1.0.6
sample build: no"
  check "$program --version (Linux): built for Linux" grep -qx 'target: Linux x86_64' <<<"$shown"
  shown=$(run_arm "$arm/$program" --version)
  check "$program --version (ARM): the figures of fwimage and sha256sum" \
    test "$(version_block <<<"$shown")" = "$linux_images"
  check "$program --version (ARM): its version and the firmware's, no sample" \
    test "$(head -3 <<<"$shown")" = "$program $version
firmware version: 1.0.6
sample build: no"
  check "$program --version (ARM): built for 64-bit ARM Linux" grep -qx 'target: Linux aarch64' <<<"$shown"
  shown=$(run_windows "$program.exe" --version)
  check "$program.exe --version (Wine): the figures of fwimage and sha256sum" \
    test "$(version_block <<<"$shown")" = "$linux_images"
  check "$program.exe --version (Wine): its version and the firmware's, no sample" \
    test "$(head -3 <<<"$shown")" = "$program $version
firmware version: 1.0.6
sample build: no"
  check "$program.exe --version (Wine): built for Windows" grep -qx 'target: Windows x86_64' <<<"$shown"
  exe="$windows/$program.exe"
  check "$program.exe: version resource" test "$(resource_value "$exe" FileVersion) \
$(resource_value "$exe" ProductVersion) $(resource_value "$exe" FirmwareVersion) \
$(resource_value "$exe" OriginalFilename)" = "$version 1.0.6 1.0.6 $program.exe"
  check "$program.exe: asInvoker manifest" grep -q -a 'level="asInvoker"' "$windows/$program.exe"
  for path in "$work" "$root"; do
    check "$program.exe holds no path of the build ($path)" lacks "$path" "$windows/$program.exe"
  done
done
echo "check-release: KestraneFwUpgrade --version on Linux, then KestraneFwUpgrade.exe --version under Wine:"
run_linux "$linux/KestraneFwUpgrade" --version | sed 's/^/  /'
run_windows KestraneFwUpgrade.exe --version | sed 's/^/  /'
mkdir "$work/wine-ports"
status=0
banner=$(cd "$windows" && COM_PORT_DIR="$work/wine-ports" "$root/scripts/wine-run.sh" KestraneFwUpgrade.exe \
  </dev/null 2>/dev/null) || status=$?
check "the tool's plain run under Wine starts" starts_with_banner "$banner"
check "the tool's plain run under Wine finds no unit and ends with status 255" test "$status" -eq 255

# ---- signing ----
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kestrane release check" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
release "$a" "$work/a-signed.log" "FIRMWARE_DIR=$images" "SIGN_CERT=$work/cert.pem" "SIGN_KEY=$work/key.pem"
save "$a" "$work/a-signed"
(
  umask 0077
  export TZ=Pacific/Kiritimati
  release "$b" "$work/b-signed.log" "FIRMWARE_DIR=$images" "SIGN_CERT=$work/cert.pem" "SIGN_KEY=$work/key.pem"
)
save "$b" "$work/b-signed"
echo "check-release: the signed release files, first clone and second clone:"
for file in SHA256SUMS "$linux_archive" "$arm_archive" "$windows_archive"; do
  for dist in a-signed b-signed; do
    printf '  %s  %s  %s\n' "$(sha256sum <"$work/$dist/$file" | cut -d' ' -f1)" "$dist" "$file"
  done
done
for file in SHA256SUMS "$windows_archive"; do
  check "signed $file is the same from both clones" cmp "$work/a-signed/$file" "$work/b-signed/$file"
done
for file in "$linux_archive" "$arm_archive"; do
  check "signing leaves $file as it was" cmp "$work/a-dist/$file" "$work/a-signed/$file"
done
signed="$work/signed"
unzip -q "$work/a-signed/$windows_archive" -d "$signed"
check "signing leaves README.txt as it was" cmp "$windows/README.txt" "$signed/$base-windows-x64/README.txt"
for program in KestraneFwUpgrade fwimage web-package; do
  exe="$signed/$base-windows-x64/$program.exe"
  check "$program.exe: osslsigncode verify" verified "$exe"
  osslsigncode remove-signature -in "$exe" -out "$work/$program-unsigned.exe" >/dev/null
  check "$program.exe: without its signature, the unsigned program" cmp "$work/$program-unsigned.exe" "$windows/$program.exe"
done

# ---- a sample release says so ----
release "$a" "$work/a-sample.log"
sample_base="KestraneFwUpgrade-fw1.0.6-SAMPLE-$version"
check "a release without FIRMWARE_DIR says SAMPLE in its names" \
  test "$(ls "$a/dist" | tr '\n' ' ')" = "$sample_base-linux-aarch64.tar.gz $sample_base-linux-x86_64.tar.gz \
$sample_base-web.zip $sample_base-windows-x64.zip SHA256SUMS "
sample="$work/sample"
mkdir "$sample"
tar -xzf "$a/dist/$sample_base-linux-x86_64.tar.gz" -C "$sample"
tar -xzf "$a/dist/$sample_base-linux-aarch64.tar.gz" -C "$sample"
unzip -q "$a/dist/$sample_base-windows-x64.zip" -d "$sample"
unzip -q "$a/dist/$sample_base-web.zip" -d "$sample"
for readme in "$sample/$sample_base-linux-x86_64/README.txt" "$sample/$sample_base-linux-aarch64/README.txt" \
  "$sample/$sample_base-windows-x64/README.txt" "$sample/$sample_base-web/README.txt"; do
  check "$readme says SAMPLE first" sample_notice_first "$readme"
done
for program in KestraneFwUpgrade fwimage web-package; do
  check "$program of a sample release says so" grep -q '^sample build: yes: SYNTHETIC SAMPLE' \
    <<<"$("$sample/$sample_base-linux-x86_64/$program" --version)"
  check "$program (ARM) of a sample release says so" grep -q '^sample build: yes: SYNTHETIC SAMPLE' \
    <<<"$(run_arm "$sample/$sample_base-linux-aarch64/$program" --version)"
  check "$program.exe of a sample release says so in its version resource" \
    test "$(resource_value "$sample/$sample_base-windows-x64/$program.exe" ProductVersion)" = "1.0.6 SAMPLE"
done

elapsed=$(($(date +%s) - started))
echo "check-release: first release built in $((first_done - started)) s; all checks in $((elapsed / 60)) min $((elapsed % 60)) s"
[ $failures -eq 0 ] || { keep_work=1; echo "check-release: work folder kept: $work"; }
echo "check-release: $passes passed, $failures failed"
[ $failures -eq 0 ]
