# The set-up commands of README.md. Each installs what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
# The fuzz targets live in the sanitizer build (see SAN_CONFIG).
FUZZ_BUILD ?= $(ASAN_BUILD)
JOBS       ?= $(shell nproc)
# Seconds each fuzz target runs in make fuzz.
FUZZ_SECONDS ?= 20
# The interpreter of the scripts, as of the tests: Debian's, never whichever python3
# PATH offers.
PYTHON     ?= /usr/bin/python3
# Where make install puts Vesk and make uninstall removes it from: the user's own
# ~/.local, or /usr/local when root runs it.
ROOT       := $(filter 0,$(shell id -u))
PREFIX     ?= $(if $(ROOT),/usr/local,$(HOME)/.local)

.PHONY: run test fuzz deps build asan clean install uninstall

deps:
	@scripts/install-deps

# Release: what users run, and the optimisation level at which the compiler's flow
# warnings (-Wrestrict, -Wstringop-overflow, -Warray-bounds) see the most, so that
# make test proves the release build clean. CHECKS is empty for make run: a newer
# compiler's new warning must not stop a user's build.
build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CHECKS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ ! -x $(BUILD)/bin/veskmain ]; then \
		echo "veskmain is not built yet: this version of Vesk has no main program to start."; \
		exit 1; \
	fi
	@$(BUILD)/bin/veskmain $(if $(ARCHIVE),"$(ARCHIVE)")

# The programs, the context-menu extension and their data under PREFIX (see
# cmake/VeskInstall.cmake). Root (sudo make install) installs what the user's own
# make run built, without building in the user's tree; it builds only where nothing is
# built yet. The list make uninstall reads is PREFIX/lib/vesk/install_manifest.txt.
install: $(if $(ROOT),$(if $(wildcard $(BUILD)/build.ninja),,build),build)
	@cmake --install $(BUILD) --prefix "$(PREFIX)"
	@rm -f $(BUILD)/install_manifest.txt

uninstall:
	@cmake -DPREFIX="$(PREFIX)" -P cmake/VeskUninstall.cmake

# The sanitizers' and libFuzzer's reports need only the file and line of each frame:
# line tables compile in two thirds of the time full debug information takes.
LINE_TABLES := -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

# A sanitizer build folder configured with another compiler (GCC, before the sanitizer
# build moved to clang) cannot be reconfigured in place: it is made anew.
san_fresh = @if [ -f $(1)/CMakeCache.txt ] && \
	! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=/usr/bin/clang++$$' $(1)/CMakeCache.txt; then \
	rm -rf $(1); fi

# The sanitizer build: clang, AddressSanitizer and UBSan, Debug, of the non-GUI code. It
# is also the fuzz build (VESK_FUZZ: every library reports its coverage to libFuzzer),
# so that the suites and the libFuzzer targets share one compile of the engine.
SAN_CONFIG := -G Ninja -DCMAKE_BUILD_TYPE=Debug $(LINE_TABLES) -DCMAKE_C_COMPILER=/usr/bin/clang \
	-DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DVESK_FUZZ=ON -DVESK_GUI=OFF -DVESK_BENCH=OFF

# Every suite, then the non-GUI suites again under AddressSanitizer and UBSan (a Debug
# build), both with warnings as errors.
test: CHECKS = -DVESK_WERROR=ON
test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(call san_fresh,$(ASAN_BUILD))
	@cmake -S . -B $(ASAN_BUILD) $(SAN_CONFIG) $(CHECKS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/, built in the sanitizer build (after make test there is
# nothing left to build), each run for FUZZ_SECONDS from a seed corpus made on the spot.
fuzz: deps
	$(call san_fresh,$(FUZZ_BUILD))
	@cmake -S . -B $(FUZZ_BUILD) $(SAN_CONFIG) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vesk_fuzzers
	@$(PYTHON) fuzz/run_fuzzers.py $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-fuzz
