# Thin wrapper over CMake: `make demo` and `make test` are all a new machine needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build build-tools test-tools test check sanitize-check windows windows-tools arm arm-tools web web-tools demo bench fuzz clean

# The builds below are sub-makes of CMake's: their "Entering directory" lines say nothing.
MAKEFLAGS += --no-print-directory

all: build

# The end-to-end tests of build/ also run the programs of the Windows build and of the
# ARM build, when made.
WINDOWS_DIR ?= build-windows
ARM_DIR ?= build-arm
# Configured again whenever the folder has no generated build files: a configure that
# failed (GoogleTest missing, say) leaves its cache behind, and the next make must not stop
# at that cache.
ifeq ($(wildcard $(BUILD_DIR)/Makefile $(BUILD_DIR)/build.ninja),)
$(BUILD_DIR)/CMakeCache.txt: FORCE
endif
$(BUILD_DIR)/CMakeCache.txt: | build-tools
	cmake -S . -B $(BUILD_DIR) -DKESTRANE_WINDOWS_BIN_DIR=$(abspath $(WINDOWS_DIR)) \
	  -DKESTRANE_ARM_BIN_DIR=$(abspath $(ARM_DIR)) $(CMAKE_FLAGS)
FORCE:

build: build-tools $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test: in the normal build, where the end-to-end tests also run the programs of the
# Windows build under Wine, then in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (every finding fatal), end-to-end tests included (the facility
# playbook's test apart: it tests the playbook, and the tool's runs in it are those of the
# tests of --list and --all). Most tests wait on serial time-outs rather than compute, so
# more of them run at once than there are cores. The shipping program's upgrade at real timing (three minutes, the code paths
# of the test-time upgrades) runs in the normal build only.
# While the normal suite mostly waits, the sanitizer build compiles beside it, at a lower
# priority than the tests.
TEST_JOBS ?= 8
SANITIZE_DIR ?= build-asan
test: build windows
	cmake -S . -B $(SANITIZE_DIR) -DKESTRANE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@( nice -n 10 cmake --build $(SANITIZE_DIR) -j $(JOBS) >$(SANITIZE_DIR)/build.log 2>&1 ) & sanitizer=$$!; \
	  echo "make test: building $(SANITIZE_DIR) in the background while the normal suite runs"; \
	  $(MAKE) --no-print-directory check; checked=$$?; \
	  wait $$sanitizer; built=$$?; \
	  [ $$built -eq 0 ] || { cat $(SANITIZE_DIR)/build.log; echo "make test: the build of $(SANITIZE_DIR) failed"; }; \
	  [ $$checked -eq 0 ] && [ $$built -eq 0 ]
	$(MAKE) --no-print-directory sanitize-check

# Wine's first start in a new prefix takes some ten seconds, far more on a busy machine:
# the Windows tests' template prefix is made before they run, not inside their time-outs.
check: build windows arm web test-tools
	KESTRANE_WINE_TEMPLATE=$(abspath $(WINDOWS_DIR))/wine-template \
	  scripts/wine-run.sh $(WINDOWS_DIR)/fwimage.exe --version >/dev/null
	cd $(BUILD_DIR) && $(CURDIR)/scripts/run-ctest.sh --output-on-failure -j $(TEST_JOBS)

sanitize-check:
	cmake -S . -B $(SANITIZE_DIR) -DKESTRANE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(CURDIR)/scripts/run-ctest.sh --output-on-failure -j $(TEST_JOBS) -E '^(RealTiming|AnsibleFleet|RealDriver)[.]'

# The Windows programs, cross-built with mingw-w64 into build-windows/ (statically linked).
# The image generators run natively, from the Linux build. FIRMWARE_DIR=/path/to/images
# embeds the real images, as for the Linux build.
FIRMWARE_DIR ?=
windows: windows-tools $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target embed_images sample_images
	cmake -S . -B $(windows_build_dir) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DKESTRANE_HOST_TOOLS_DIR=$(abspath $(BUILD_DIR)) -DFIRMWARE_DIR=$(FIRMWARE_DIR)
	cmake --build $(windows_build_dir) -j $(JOBS)

windows-tools:
	scripts/install-windows-tools.sh

# The programs for 64-bit ARM Linux, cross-built with Debian's g++-aarch64-linux-gnu into
# build-arm/ (statically linked, the synthetic sample images), for the tests and the
# benchmark, which run them under qemu-aarch64. The image generators run natively, from
# the Linux build. A release builds its own (make release).
arm: arm-tools $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target embed_images sample_images
	cmake -S . -B $(ARM_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DKESTRANE_HOST_TOOLS_DIR=$(abspath $(BUILD_DIR)) -DFIRMWARE_DIR= >/dev/null
	cmake --build $(ARM_DIR) -j $(JOBS) --target KestraneFwUpgrade KestraneFwUpgrade-testtime fwimage web-package

arm-tools:
	scripts/install-arm-tools.sh

# The web page: the engine in WebAssembly (Debian's emscripten, in $(BUILD_DIR)/wasm, the
# image generators taken from $(BUILD_DIR)), then the page's folder $(BUILD_DIR)/web, and
# $(BUILD_DIR)/web-testtime, the same page with the test-time engine for the browser
# tests. Serve either folder as it is (python3 -m http.server). Emscripten with the
# machine's Node.js finds its acorn in Debian's Node.js modules.
WASM_DIR ?= $(BUILD_DIR)/wasm
EMSCRIPTEN_TOOLCHAIN ?= /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
export NODE_PATH := /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))
web: web-tools $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target embed_images sample_images
	cmake -S . -B $(WASM_DIR) -DCMAKE_TOOLCHAIN_FILE=$(EMSCRIPTEN_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	  -DKESTRANE_HOST_TOOLS_DIR=$(abspath $(BUILD_DIR)) >/dev/null
	cmake --build $(WASM_DIR) -j $(JOBS)
	node web/build.mjs --wasm $(WASM_DIR) --engine engine --out $(BUILD_DIR)/web
	node web/build.mjs --wasm $(WASM_DIR) --engine engine-testtime --out $(BUILD_DIR)/web-testtime

web-tools:
	scripts/install-web-tools.sh

# Libraries the build needs from Debian (the JSON header of --json), installed when missing.
build-tools:
	scripts/install-build-tools.sh

# What the tests need beyond the build (Ansible, for the facility playbook's test).
test-tools:
	scripts/install-test-tools.sh

demo: build
	scripts/demo.sh $(BUILD_DIR)

bench: build arm web
	bench/run.sh $(BUILD_DIR)

# libFuzzer targets, built with clang into build-fuzz; each runs FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKESTRANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_intel_hex_line fuzz_assembly fuzz_version_reply fuzz_base64 fuzz_image_check
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(WINDOWS_DIR) $(ARM_DIR) build-fuzz

# ---- Releases ----
# make windows FIRMWARE_DIR=... builds into a folder of its own, so that the sample build
# of build-windows/, which make test builds and runs, never replaces the real images.
WINDOWS_FIRMWARE_DIR ?= build-windows-firmware
windows_build_dir = $(if $(FIRMWARE_DIR),$(WINDOWS_FIRMWARE_DIR),$(WINDOWS_DIR))

# make release [FIRMWARE_DIR=DIR] [SIGN_CERT=CERT SIGN_KEY=KEY]: the archives a field
# engineer takes, and SHA256SUMS, in dist/ (scripts/release/make-release.sh). The programs
# are built in Release mode in build-release-linux/ and build-release-windows/, which no
# other target touches. make release-check builds the release of the commit twice, from
# two clones at other paths, and compares (scripts/release/check-release.sh).
SIGN_CERT ?=
SIGN_KEY ?=
.PHONY: release release-check clean-release
release: windows-tools arm-tools
	FIRMWARE_DIR='$(FIRMWARE_DIR)' SIGN_CERT='$(SIGN_CERT)' SIGN_KEY='$(SIGN_KEY)' JOBS='$(JOBS)' \
	  scripts/release/make-release.sh

release-check: build windows-tools arm-tools
	JOBS='$(JOBS)' scripts/release/check-release.sh $(BUILD_DIR)

clean-release:
	rm -rf build-release-linux build-release-arm build-release-windows $(WINDOWS_FIRMWARE_DIR)
clean: clean-release
