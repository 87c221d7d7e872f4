# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first; CMake does the building.
BUILD ?= build
ARGS ?= --dry-run
PREFIX ?= /usr/local
# Debian's interpreter, which has pytest from install-deps; the tests also install the
# package with the python3 first on PATH.
TEST_PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 300
# The Windows build, cross-compiled with mingw-w64 and tested under wine.
WINDOWS_BUILD ?= build-windows
SYSTEM := $(shell uname -s)
# In an MSYS2 shell CMake builds with Ninja, which MSYS2's toolchain comes with.
ifneq ($(filter MINGW% UCRT% CLANG%,$(SYSTEM)),)
export CMAKE_GENERATOR ?= Ninja
endif

.PHONY: all deps build run install package test unit-tests python-tests man-lint sanitize memcheck fuzz windows-build windows-tests bench clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/console $(BUILD)/hidagent $(ARGS)

# The agent in $(PREFIX)/bin and its man page in $(PREFIX)/share/man/man1; DESTDIR is honoured.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same, hidagent_<version>_<arch>.deb in $(BUILD) (Linux).
package: build
	cmake --build $(BUILD) --target package

# Every test: the suite, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the dry-run process tests under valgrind, and a
# minute of fuzzing (the last two on Linux), with the Python library's tests,
# the man-page check and the Windows build's suite under wine on Linux.
ifeq ($(SYSTEM),Darwin)
test: unit-tests sanitize
else
test: unit-tests python-tests man-lint sanitize memcheck windows-tests
	$(MAKE) fuzz FUZZ_SECONDS=60
endif

unit-tests: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Python library against the freshly built agent in dry-run mode.
python-tests: build
	HIDAGENT=$(abspath $(BUILD))/hidagent $(TEST_PYTHON) -m pytest -q -p no:cacheprovider clients/python/tests

# Any message, style included, fails.
man-lint: deps
	mandoc -Tlint -Wstyle doc/hidagent.1

sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DHIDAGENT_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

memcheck: build
	HIDAGENT_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite" \
	  $(BUILD)/tests/hidagent_process_tests --gtest_filter='DryRunTest.*:FaultTest.*'

# Runs the fuzzer for FUZZ_SECONDS; any finding fails. New inputs stay out of the checked-in corpus.
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DHIDAGENT_FUZZ=ON
	cmake --build build-fuzz --target hidagent_fuzzer -j $(JOBS)
	rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
	build-fuzz/hidagent_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=16384 -timeout=10 \
	  -print_final_stats=1 build-fuzz/corpus fuzz/corpus 2>build-fuzz/fuzz.log || \
	  { tail -n 60 build-fuzz/fuzz.log; exit 1; }
	grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' build-fuzz/fuzz.log

windows-build: deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows agent and its tests, cross-built, then run under wine on a
# private X display: unit tests, dry-run process tests and the end-to-end table.
windows-tests: windows-build
	tests/windows/run-under-wine $(WINDOWS_BUILD) ctest --output-on-failure -j $(JOBS)

# The benchmark peers and clients come first, so the build finds GTK for its client.
bench: deps
	scripts/install-deps --bench
	$(MAKE) build windows-build
	WINDOWS_BUILD=$(WINDOWS_BUILD) bench/throughput

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz $(WINDOWS_BUILD)
