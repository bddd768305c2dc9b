# The two commands a new user needs: `make test` and `make run`.
# Debian packages, kept in one place. `make run` installs only what the
# release build needs to build and run; `make test` adds the rest: the test
# frameworks, the SQLite back end of the Oracle tests, the MariaDB server
# and the mail and FTP peers of the tests, and the tools that make fixtures.
RUN_PACKAGES  := cmake g++ make pkgconf libffi-dev libmariadb-dev
TEST_PACKAGES := libgtest-dev libgmock-dev libsqlite3-dev python3 python3-xlrd \
                 python3-aiosmtpd python3-pyftpdlib mariadb-server \
                 gzip zip ncompress lhasa libxml2-utils

JOBS  ?= $(shell nproc)
SUDO  := $(if $(filter 0,$(shell id -u)),,sudo)

# Only `make bench` needs Google Benchmark, Lua 5.4 and Python to compare
# against, and GNU time for peak memory.
BENCH_PACKAGES := libbenchmark-dev lua5.4 python3 time

# The port `make run` serves on.
PORT ?= 55681

# Only `make fuzz` needs clang's libFuzzer.
FUZZ_PACKAGES := clang
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = $(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp)))

.PHONY: test run deps test-deps build-test build-release bench bench-deps clean fuzz fuzz-deps

# Installs the Debian packages of $(1) that are missing.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi
endef

deps:
	$(call install_missing,$(RUN_PACKAGES))

test-deps: deps
	$(call install_missing,$(TEST_PACKAGES))

build-test: test-deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_ORACLE_SQLITE=ON
	cmake --build build/test -j$(JOBS)

test: build-test
	cd build/test && ctest --output-on-failure -j$(JOBS)

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_ORACLE_SQLITE=OFF
	cmake --build build/release -j$(JOBS)

# dode in the foreground, logging to the terminal; its sessions work in
# build/release, so nothing is written into the checkout. Ctrl-C stops it.
run: build-release
	cd build/release && ./dode -nodaemon -P$(PORT) -Ldode.log

bench-deps:
	$(call install_missing,$(BENCH_PACKAGES))

# Builds the benchmarks, then runs the same programs in Kiv, Lua 5.4 and
# CPython side by side.
bench: deps bench-deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	./bench/compare --kiv build/bench/kiv --runs 5

clean:
	rm -rf build

fuzz-deps:
	$(call install_missing,$(FUZZ_PACKAGES))

# Each fuzz target runs FUZZ_SECONDS seconds; new inputs go to
# build/fuzz/corpus, crashes to crash-* files here (add those to
# tests/fuzz/corpus/<target> once mended).
fuzz: test-deps fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DKIV_FUZZ=ON
	cmake --build build/fuzz -j$(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  ./build/fuzz/tests/$$t -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done
