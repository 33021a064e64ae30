# Kestalune: build, and run a game or the tests. ./play.sh and ./test.sh install the Debian
# packages first (tools/install_packages.sh); so does `make deps` here.
#   make run GAME=path/to/game.nes    play a game in a window (without GAME: our demo cartridge)
#   make test                         every test, under ASan and UBSan, ThreadSanitizer for the
#                                     front end's threads, the fuzz smoke runs, then a summary
#   make bench                        the benchmarks (Release)
#   make bench-count                  callgrind's host instructions per frame on the bench set
#   make fuzz FUZZ_SECONDS=600        longer fuzz runs

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
GAME ?= build/release/testroms/demo.nes
export GAME
MAKEFLAGS += --no-print-directory
# Configure without CMake's status lines; ctest with one line a test and its output on failure,
# kept whole (also for passes) in junit.xml for the summary.
CMAKE_CONFIGURE := cmake --log-level=WARNING -S .
CTEST := ctest --output-on-failure --progress --test-output-size-passed 65536 --output-junit junit.xml -j $(JOBS)

.PHONY: deps release run test test-unit test-tsan test-fuzz bench bench-count fuzz clean

deps:
	@sh tools/install_packages.sh

release: deps
	$(CMAKE_CONFIGURE) -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTALUNE_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: release
	./build/release/kestalune "$$GAME"

test-unit: deps
	@rm -f build/test/junit.xml
	$(CMAKE_CONFIGURE) -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTALUNE_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && $(CTEST)

# The main loop's and the sound output's threads, in a tree of their own.
test-tsan: deps
	@rm -f build/tsan/junit.xml
	$(CMAKE_CONFIGURE) -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTALUNE_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target kestalune_tests_drivers_audio kestalune_tests_drivers_host
	cd build/tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/drivers/tsan.supp" $(CTEST) -R '^drivers_(audio|host)\.'

test-fuzz: deps
	@rm -f build/fuzz/junit.xml
	CC=clang CXX=clang++ $(CMAKE_CONFIGURE) -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTALUNE_FUZZ=ON \
	  -DKESTALUNE_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build/fuzz -j $(JOBS)
	cd build/fuzz && $(CTEST)

# Every stage runs even when one before it fails; the summary comes last and the status is
# non-zero when anything failed.
test: deps
	@status=0; \
	$(MAKE) test-unit || status=1; \
	$(MAKE) test-tsan || status=1; \
	$(MAKE) test-fuzz || status=1; \
	python3 tools/test_summary.py build/test build/tsan build/fuzz || status=1; \
	exit $$status

bench: release
	./build/release/kestalune-bench

bench-count: release
	python3 tools/bench_count.py --jobs $(JOBS)

fuzz: test-fuzz

clean:
	rm -rf build
