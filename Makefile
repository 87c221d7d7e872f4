# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first; CMake does the building.
BUILD ?= build
ARGS ?= --dry-run
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

.PHONY: all deps build run test bench clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/console $(BUILD)/hidagent $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	scripts/install-deps --bench
	bench/throughput

clean:
	rm -rf $(BUILD)
