# The two set-up commands of README.md. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

.PHONY: run test deps build asan fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ ! -x $(BUILD)/src/shell/veskmain ]; then \
		echo "veskmain is not built yet: this version of Vesk has no main program to start."; \
		exit 1; \
	fi
	@$(BUILD)/src/shell/veskmain $(if $(ARCHIVE),"$(ARCHIVE)")

# Every suite, then the non-GUI suites again under AddressSanitizer and UBSan.
test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_GUI=OFF -DVESK_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS from its seed corpus (clang, with ASan and
# UBSan); a crashing input is left in $(FUZZ_BUILD) and becomes a fixture of the suites.
fuzz: build
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON -DVESK_GUI=OFF -DVESK_BENCH=OFF -DVESK_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_zipx_jpeg_decoder
	@python3 fuzz/make_seeds.py $(BUILD)/bench/vesk-bench $(FUZZ_BUILD)/seeds
	@mkdir -p $(FUZZ_BUILD)/corpus/zipx_jpeg_decoder
	@cd $(FUZZ_BUILD) && fuzz/fuzz_zipx_jpeg_decoder -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
		corpus/zipx_jpeg_decoder seeds/zipx_jpeg_decoder

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
