# Thin wrapper around CMake. `make run` builds everything in Release and runs the
# main job; `make test` builds and runs every test. Both install missing Debian
# packages first (as root) and are cheap on a second call.
JOBS      ?= $(shell nproc)
BUILD     ?= build/release
ASAN_BUILD ?= build/asan

.PHONY: all setup configure build run test test-asan format clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

configure: setup $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-main.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder.
$(ASAN_BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVEL_SANITIZE=ON -DORVEL_BENCHMARKS=OFF

test-asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Lays every C++ source of the project out as .clang-format describes
# (Debian package clang-format).
CLANG_FORMAT ?= clang-format
FORMAT_DIRS  := app bench engine examples solver tests worker

format:
	@command -v $(CLANG_FORMAT) >/dev/null || { echo "$(CLANG_FORMAT) is missing: apt-get install clang-format" >&2; exit 1; }
	find $(FORMAT_DIRS) \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | xargs -0 $(CLANG_FORMAT) -i

clean:
	rm -rf build
