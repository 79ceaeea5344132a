# User entry points. `make test` is what CI runs; `make demo` prints a document through the
# whole road into a fresh system root.

BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# The fuzz stage's whole time in seconds, shared evenly by the fuzz targets.
FUZZ_BUDGET ?= 300
CTEST_ARGS ?= --output-on-failure -j $(JOBS)
# Line tables only: what the sanitizers' stack traces and a profiler read, at a fraction of the
# compile and link time of full debug information. DEBUG_INFO=-g gives that back.
DEBUG_INFO ?= -g1
# lld links the big test programs several times faster than ld; without it the default linker.
LINKER     ?= $(if $(shell command -v ld.lld),lld)
CMAKE_OPTS := $(CMAKE_GEN) -DZRKV_DEBUG_INFO=$(DEBUG_INFO) -DZRKV_LINKER=$(LINKER)

SHELL := /bin/bash

.PHONY: all deps build programs test test-release test-asan test-tsan fuzz cross-check windows windows-x64 windows-x86 windows-check bench demo clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release $(CMAKE_OPTS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

# The modules, the host, the decoder and the emulator in the release build, without the tests.
programs: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target programs

# `make test` runs these in turn, each to its end even when one before it failed, and closes with
# each stage's wall and processor time (all its processes') and one line of counts. Every test
# runs once, under ASan/UBSan; the release build makes only what the demo and the benchmarks need
# and prints through the host.
# The Windows stage builds the DLLs (the x64 build is also the check that every product source is
# Windows C++) and checks them.
TEST_STAGES := test-asan test-tsan fuzz test-release windows-check
# A stage run only when the Makefile has its target (`make -q` answers 2 for a target it has no
# rule for).
TEST_OPTIONAL_STAGES :=
STAGE_TIMES := $(BUILD)/stage-times

test: deps
	@mkdir -p $(BUILD); rm -f $(STAGE_TIMES); \
	cpu() { awk 'END { for (i = 1; i <= 2; i++) { split($$i, t, "m"); s += t[1] * 60 + t[2] } printf "%d", s }' $(STAGE_TIMES).cpu; }; \
	for stage in $(TEST_STAGES) $(TEST_OPTIONAL_STAGES); do \
	  if [[ " $(TEST_OPTIONAL_STAGES) " == *" $$stage "* ]]; then \
	    $(MAKE) -q --no-print-directory $$stage >/dev/null 2>&1; [ $$? -ne 2 ] || continue; \
	  fi; \
	  echo "==== make test: $$stage"; \
	  start=$$(date +%s); times > $(STAGE_TIMES).cpu; cpu0=$$(cpu); \
	  $(MAKE) --no-print-directory $$stage; rc=$$?; \
	  times > $(STAGE_TIMES).cpu; \
	  echo "$$stage $$rc $$(( $$(date +%s) - start )) $$(( $$(cpu) - cpu0 ))" >> $(STAGE_TIMES); \
	done; rm -f $(STAGE_TIMES).cpu; \
	bash scripts/test-summary.sh $(STAGE_TIMES) $(JOBS) $(BUILD)/asan/ctest.log $(BUILD)/tsan/ctest.log

$(BUILD)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD)/asan $(CMAKE_OPTS) -DCMAKE_BUILD_TYPE=Debug -DZRKV_SANITIZE=ON -DZRKV_BENCH=OFF \
	  -DZRKV_OPTIMIZE=$(ASAN_OPTIMIZE)

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer. The code under test is built
# with ASAN_OPTIMIZE (the test files themselves at -O0): the printing tests run twice as fast.
ASAN_OPTIMIZE ?= -O1
# The cases that spend most of their time waiting on a printer's timers (a stalled or slow
# printer, busy windows, paper out, queues held across hosts) run beside the others, WAIT_JOBS at
# a time, while the others keep JOBS cores busy at a lower priority: the cores do not idle while a
# case waits, and a case that checks a window still gets a core the moment it needs one. Empty
# WAIT_TESTS runs every test in one CTest run; CTEST_ARGS applies to both runs. The test programs'
# lists are written once before the two start (each CTest run writes those that are out of date).
WAIT_TESTS ?= ^(monitor_print_path_|host_queue_control_(pause|busy|exit|restart|words)|host_queue_across_hosts$$|host_printer_says_paper_out$$|host_print_to_emulator$$)
WAIT_JOBS  ?= 4
test-asan: deps $(BUILD)/asan/build.ninja
	rm -f $(BUILD)/asan/ctest.log $(BUILD)/asan/ctest-waits.log
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1; \
	if [ -z '$(WAIT_TESTS)' ]; then ctest $(CTEST_ARGS) 2>&1 | tee ctest.log; exit $${PIPESTATUS[0]}; fi; \
	ctest -N > /dev/null; \
	ctest $(CTEST_ARGS) -j $(WAIT_JOBS) -R '$(WAIT_TESTS)' > ctest-waits.log 2>&1 & waits=$$!; \
	nice -n 10 ctest $(CTEST_ARGS) -E '$(WAIT_TESTS)' 2>&1 | tee ctest.log; rc=$${PIPESTATUS[0]}; \
	wait $$waits; wrc=$$?; \
	echo "---- the cases that wait on a printer's timers (run beside the others)" | tee -a ctest.log; \
	tee -a ctest.log < ctest-waits.log; \
	[ $$rc -eq 0 ] && [ $$wrc -eq 0 ]

# The threaded components (device access and the language monitor) under ThreadSanitizer, and the
# printing path: the graphics DLL's band-mode, hostile and scene printing tests (band coders on
# threads, AbortDoc from another thread), the spooler's shared queue and the registry's store with
# its checkpoint thread (label tsan_print); and the interface DLL's calls from several threads at
# once (label tsan_ui).
TSAN_TARGETS := monitor_tests devacc_common_tests devacc_usb_tests devacc_dispatch_tests devacc_dispatcher_module_tests devacc_dispatcher_shipped_tests graphics_tests platform_tests ui_tests
TSAN_LABELS  := monitor|devacc|tsan_print|tsan_ui
# The print-path cases run the host and the printer emulator, which this tree does not build.
TSAN_EXCLUDE := ^monitor_print_path_
# The code under test at -O1, as in the ASan tree (the test files at -O0): the printing tests run
# several times faster than at -O0.
TSAN_OPTIMIZE ?= -O1

$(BUILD)/tsan/build.ninja: | deps
	cmake -S . -B $(BUILD)/tsan $(CMAKE_OPTS) -DCMAKE_BUILD_TYPE=Debug -DZRKV_TSAN=ON -DZRKV_BENCH=OFF \
	  -DZRKV_OPTIMIZE=$(TSAN_OPTIMIZE)

test-tsan: deps $(BUILD)/tsan/build.ninja
	rm -f $(BUILD)/tsan/ctest.log
	cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest $(CTEST_ARGS) -L '$(TSAN_LABELS)' -E '$(TSAN_EXCLUDE)' 2>&1 | tee ctest.log; exit $${PIPESTATUS[0]}

# The release build: what the demo and the benchmarks need (built, not run), then one page of the
# colour test page printed through the host into a fresh system root and decoded.
SMOKE_JOBS := "colour:--content scene --pages 1"

test-release: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS) --target programs benchmarks
	$(MAKE) --no-print-directory demo DEMO_OUT=$(BUILD)/release/smoke DEMO_JOBS='$(SMOKE_JOBS)'
	grep -qE ', [1-9][0-9]* sides? on [1-9][0-9]* sheets?,' $(BUILD)/release/smoke/colour.txt

# Fuzzers need clang with libFuzzer; without it they are skipped with a note. The fuzz tree builds
# only the fuzzers and what they link; they run JOBS at a time, each for its share of the budget.
fuzz: deps
	@probe=$$(mktemp -d); \
	printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > $$probe/p.cpp; \
	if command -v clang++ >/dev/null && clang++ -fsanitize=fuzzer $$probe/p.cpp -o $$probe/p 2>/dev/null; then \
	  cmake -S . -B $(BUILD)/fuzz $(CMAKE_OPTS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZRKV_FUZZ=ON -DZRKV_BENCH=OFF \
	    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
	    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" && \
	  cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers && \
	  bash scripts/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_BUDGET) $(JOBS); \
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

bench: deps
	cmake -S . -B $(BUILD)/release $(CMAKE_OPTS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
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

demo: programs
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
	echo "demo: job files, their decoder reports (.txt) and a PNG per side's plane and preview are in $$out/:"; \
	ls "$$out"/*-preview.png | sed 's/^/  /'

clean:
	rm -rf $(BUILD)
