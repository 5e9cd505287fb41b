# The set-up commands of README.md. Each installs what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
# Seconds each fuzz target runs in make fuzz.
FUZZ_SECONDS ?= 20

.PHONY: run test fuzz deps build asan clean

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

# Every suite, then the non-GUI suites again under AddressSanitizer and UBSan (a Debug
# build), both with warnings as errors.
test: CHECKS = -DVESK_WERROR=ON
test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_GUI=OFF -DVESK_BENCH=OFF $(CHECKS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/, built with clang (only the libraries they reach), each
# run for FUZZ_SECONDS from a seed corpus made on the spot.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=/usr/bin/clang \
		-DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DVESK_FUZZ=ON -DVESK_GUI=OFF -DVESK_TESTS=OFF -DVESK_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vesk_fuzzers
	@fuzz/run_fuzzers.py $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
