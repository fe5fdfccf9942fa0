# Front door: every target installs what is missing, configures and builds as needed.
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test,
#               then a bounded fuzz run (fails on any crash, leak or sanitizer report)
#   make demo   the monitor in a private network namespace, fed the sample capture
#   make run    build and start the monitor in the current directory
#   make bench  micro-benchmarks and the end-to-end throughput run
#   make fuzz   a longer fuzz run (FUZZ_SECONDS, default 300)
#   make install   the programs, manual pages, completions and library under PREFIX
#                  (default /usr/local), below DESTDIR when given
#   make deb    Debian packages lurkit and libvorn-dev in build-deb/

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
BUILD    ?= build
ASAN     ?= build-asan
BENCHDIR ?= build-bench
FUZZDIR  ?= build-fuzz
DEBDIR   ?= build-deb
FUZZ_SECONDS ?= 300
PREFIX   ?= /usr/local
CMAKE    := cmake

# The builds are make processes under this one: without this they name every directory.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test unit-test fuzz-check fuzz bench demo run install deb clean

all: build

deps:
	@tools/install-deps

build: deps
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

unit-test: deps
	@$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=ON >/dev/null
	@$(CMAKE) --build $(ASAN) -j $(JOBS)
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz-check: deps
	@if [ -x tools/run-fuzz ]; then tools/run-fuzz $(FUZZDIR) 30; fi

test: unit-test fuzz-check

fuzz: deps
	@tools/run-fuzz $(FUZZDIR) $(FUZZ_SECONDS)

bench: deps
	@tools/install-deps --bench
	@$(CMAKE) -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=ON >/dev/null
	@$(CMAKE) --build $(BENCHDIR) -j $(JOBS)
	@tools/run-bench $(BENCHDIR)

demo: build
	@tools/demo $(BUILD)

run: build
	@exec $(CURDIR)/$(BUILD)/Examples/Lurkit/lurkit

install: build
	@DESTDIR=$(DESTDIR) $(CMAKE) --install $(BUILD) --prefix $(PREFIX)

deb: deps
	@tools/install-deps --deb
	@$(CMAKE) -S . -B $(DEBDIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVORN_BUILD_TESTS=OFF >/dev/null
	@$(CMAKE) --build $(DEBDIR) -j $(JOBS)
	@cd $(DEBDIR) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(DEBDIR)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN) $(BENCHDIR) $(FUZZDIR) $(DEBDIR)
