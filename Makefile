# The two commands a new user needs: `make test` and `make run`.
# Debian packages needed to build and test, kept in one place.
PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev python3 \
            gzip zip ncompress lhasa libffi-dev pkgconf libxml2-utils python3-xlrd \
            mariadb-server libmariadb-dev python3-aiosmtpd python3-pyftpdlib \
            libsqlite3-dev

JOBS  ?= $(shell nproc)
SUDO  := $(if $(filter 0,$(shell id -u)),,sudo)

# Only `make bench` needs Lua 5.4, to compare against.
BENCH_PACKAGES := lua5.4

# Only `make fuzz` needs clang's libFuzzer.
FUZZ_PACKAGES := clang
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = $(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp)))

.PHONY: test run deps build-test build-release bench bench-deps clean fuzz fuzz-deps

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

build-test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_ORACLE_SQLITE=ON
	cmake --build build/test -j$(JOBS)

test: build-test
	cd build/test && ctest --output-on-failure -j$(JOBS)

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_ORACLE_SQLITE=OFF
	cmake --build build/release -j$(JOBS)

run: build-release
	@if [ ! -x build/release/dode ]; then \
	  echo "dode is not built yet: the daemon does not exist in this version"; exit 1; fi
	./build/release/dode -nodaemon

bench-deps:
	@missing=""; for p in $(BENCH_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

# Builds the benchmarks, then runs the same programs in Kiv, Lua 5.4 and
# CPython side by side.
bench: deps bench-deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	./bench/compare --kiv build/bench/kiv --runs 5

clean:
	rm -rf build

fuzz-deps:
	@missing=""; for p in $(FUZZ_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

# Each fuzz target runs FUZZ_SECONDS seconds; new inputs go to
# build/fuzz/corpus, crashes to crash-* files here (add those to
# tests/fuzz/corpus/<target> once mended).
fuzz: deps fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DKIV_FUZZ=ON
	cmake --build build/fuzz -j$(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  ./build/fuzz/tests/$$t -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done
