# Kestalune: install what is missing, build, and run a game or the tests.
#   make run GAME=path/to/game.nes    play a game in a window (without GAME: our demo cartridge)
#   make test                         every test, under ASan and UBSan
#   make bench                        the benchmarks (Release)
#   make fuzz FUZZ_SECONDS=600        longer fuzz runs

DEBS := build-essential cmake pkg-config clang libclang-rt-14-dev libgtest-dev \
        zlib1g-dev libminizip-dev libsamplerate0-dev cc65 \
        libsdl1.2-compat-dev libgl-dev libgl1-mesa-dri libpng-dev xvfb x11-apps x11-utils xdotool python3
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps release run test test-unit test-fuzz bench fuzz clean

deps:
	@missing=""; for p in $(DEBS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTALUNE_TESTS=OFF
	cmake --build build/release -j $(JOBS)

GAME ?= build/release/testroms/demo.nes

run: release
	./build/release/kestalune "$(GAME)"

test-unit: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTALUNE_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTALUNE_FUZZ=ON \
	  -DKESTALUNE_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build/fuzz -j $(JOBS)
	cd build/fuzz && ctest --output-on-failure -j $(JOBS)

test: test-unit test-fuzz

bench: release
	./build/release/kestalune-bench

fuzz: test-fuzz

clean:
	rm -rf build
