# User entry points. `make test` is what CI runs; `make demo` prints a document through the
# whole road into a fresh system root.

BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# The fuzz stage's whole time in seconds, shared evenly by the fuzz targets.
FUZZ_BUDGET ?= 300
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

SHELL := /bin/bash

.PHONY: all deps build test test-release test-asan test-tsan fuzz cross-check windows windows-x64 windows-x86 windows-check bench demo clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

test-release: build
	cd $(BUILD)/release && ctest $(CTEST_ARGS) 2>&1 | tee ctest.log; exit $${PIPESTATUS[0]}

$(BUILD)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZRKV_SANITIZE=ON -DZRKV_BENCH=OFF

test-asan: deps $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_ARGS) 2>&1 | tee ctest.log; \
	  exit $${PIPESTATUS[0]}

# The threaded components (device access and the language monitor) under ThreadSanitizer.
TSAN_TARGETS := monitor_tests devacc_common_tests devacc_usb_tests devacc_dispatch_tests devacc_dispatcher_module_tests devacc_dispatcher_shipped_tests
TSAN_LABELS  := monitor|devacc

$(BUILD)/tsan/build.ninja: | deps
	cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZRKV_TSAN=ON -DZRKV_BENCH=OFF

test-tsan: deps $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest $(CTEST_ARGS) -L '$(TSAN_LABELS)' 2>&1 | tee ctest.log; exit $${PIPESTATUS[0]}

# Fuzzers need clang with libFuzzer; without it they are skipped with a note.
fuzz: deps
	@probe=$$(mktemp -d); \
	printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > $$probe/p.cpp; \
	if command -v clang++ >/dev/null && clang++ -fsanitize=fuzzer $$probe/p.cpp -o $$probe/p 2>/dev/null; then \
	  cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZRKV_FUZZ=ON -DZRKV_BENCH=OFF \
	    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
	    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" && \
	  cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers && \
	  bash scripts/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_BUDGET); \
	else echo "fuzz: clang with libFuzzer not available, fuzzers skipped"; fi; \
	status=$$?; rm -rf $$probe; exit $$status

# The Windows modules: every deliverable linked by mingw-w64 as a PE DLL into $(BUILD)/windows/
# (x64, and the three 32-bit modules for x86), each processor's build in a folder beside them.
WINDOWS_OUT := $(BUILD)/windows
CCACHE      := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

$(WINDOWS_OUT)/x64/build.ninja: | deps
	cmake -S . -B $(WINDOWS_OUT)/x64 $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake -DZRKV_WINDOWS_OUTPUT_DIR=$(abspath $(WINDOWS_OUT))

$(WINDOWS_OUT)/x86/build.ninja: | deps
	cmake -S . -B $(WINDOWS_OUT)/x86 $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake -DZRKV_WINDOWS_OUTPUT_DIR=$(abspath $(WINDOWS_OUT))

windows-x64: deps $(WINDOWS_OUT)/x64/build.ninja
	cmake --build $(WINDOWS_OUT)/x64 -j $(JOBS) --target windows-modules

windows-x86: deps $(WINDOWS_OUT)/x86/build.ninja
	cmake --build $(WINDOWS_OUT)/x86 -j $(JOBS) --target windows-modules

windows: windows-x64 windows-x86

# The modules' machine types, exports and imports (objdump), then the ones that need no printer
# run under Wine when it is installed.
windows-check: windows $(BUILD)/release/build.ninja
	bash scripts/windows-check.sh $(WINDOWS_OUT)
	cmake --build $(WINDOWS_OUT)/x64 -j $(JOBS) --target zrkv_wine_check
	cmake --build $(BUILD)/release -j $(JOBS) --target zrkv_windows_reference
	bash scripts/windows-wine-check.sh $(WINDOWS_OUT) $(BUILD)/release

# The x64 build compiles every product source against mingw-w64's headers (with -Wall -Wextra),
# which is what this check did alone before the modules were linked.
cross-check: windows-x64

test: test-release test-asan test-tsan fuzz windows-check
	@bash scripts/test-summary.sh $(BUILD)/release/ctest.log $(BUILD)/asan/ctest.log $(BUILD)/tsan/ctest.log

bench: deps
	cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/release -j $(JOBS) --target run-bench

# The demo's system root (made afresh), and the build whose programs it runs.
DEMO_OUT   ?= out
DEMO_BUILD ?= $(BUILD)/release
# name:host print options, one document each: the colour test page through the raster engine
# (the driver's page planes, then the engine's bands), then the imposition of its pages on N-up,
# booklet and duplex sheets (played back by the print processor in the order of their sides).
DEMO_JOBS  := "colour:--content scene --pages 1 --paper A4" "colour-bands:--content scene --pages 1 --mode bands --paper A4" \
              "nup4:--pages 8 --nup 4 --border 1 --paper A4" "nup9:--pages 9 --nup 9 --border 2 --paper A4" \
              "booklet:--pages 8 --layout booklet --paper A4" "duplex:--pages 3 --duplex long --source tray1 --copies 2 --paper A4"

# Builds only what the demo runs: the package's modules, the host and the decoder.
demo: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target zrkv_package zrkvhost zrkvjob
	@set -e; out='$(DEMO_OUT)'; host='$(DEMO_BUILD)/host/zrkvhost'; job='$(DEMO_BUILD)/tools/zrkvjob'; \
	case "$$out" in ""|/|.|..) echo "demo: DEMO_OUT must name a folder of its own"; exit 2;; esac; \
	rm -rf "$$out"; \
	"$$host" --root "$$out" install > "$$out.install.log" || { cat "$$out.install.log"; exit 1; }; \
	mv "$$out.install.log" "$$out/install.log"; \
	for spec in $(DEMO_JOBS); do \
	  name=$${spec%%:*}; args=$${spec#*:}; \
	  "$$host" --root "$$out" print $$args --title "Demo $$name"; \
	  cp "$$out/C/Output/printer.prn" "$$out/$$name.prn"; \
	  "$$job" "$$out/$$name.prn" --png "$$out/$$name" > "$$out/$$name.txt"; \
	  echo "  $$out/$$name.prn: $$(head -1 "$$out/$$name.txt")"; \
	done; \
	echo "demo: job files, their decoder reports (.txt) and a PNG per sheet plane and preview are in $$out/:"; \
	ls "$$out"/*-preview.png | sed 's/^/  /'

clean:
	rm -rf $(BUILD)
