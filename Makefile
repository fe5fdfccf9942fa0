# Front door: every target installs what is missing, configures and builds as needed.
#   make test   shellcheck every shell script, build with AddressSanitizer and
#               UndefinedBehaviorSanitizer, run every test, then a bounded fuzz run
#               (fails on any shellcheck error, crash, leak or sanitizer report)
#   make demo   the monitor in a private network namespace, fed the sample capture
#   make run    build and start the monitor in the current directory
#   make bench  micro-benchmarks and the end-to-end throughput run
#   make fuzz   a longer fuzz run (FUZZ_SECONDS, default 300)
#   make check-threads   the unit tests (the writer threads' among them) built with
#               ThreadSanitizer in build-tsan, run; fails on any data race it reports
#   make install   the programs, manual pages, completions and library under PREFIX
#                  (default /usr/local), below DESTDIR when given
#   make deb    Debian packages lurkit, lurkit-dbgsym and libvorn-dev in build-deb/
#               (dpkg-buildpackage -us -uc -b over a copy of the tree)

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
BUILD    ?= build
ASAN     ?= build-asan
BENCHDIR ?= build-bench
FUZZDIR  ?= build-fuzz
TSAN     ?= build-tsan
DEBDIR   ?= build-deb
FUZZ_SECONDS ?= 300
PREFIX   ?= /usr/local
# CI builds with warnings as errors; by hand a warning does not stop the tests.
WERROR   ?= $(if $(CI),ON,OFF)
CMAKE    := cmake

# The builds are make processes under this one: without this they name every directory.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test shellcheck unit-test check-threads fuzz-check fuzz bench demo run install deb clean

all: build

deps:
	@tools/install-deps

# build, demo and run share one build directory; demo and run build only the programs
# they start, not the tests.
configure: deps
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON >/dev/null

build: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

unit-test: deps
	@$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=ON \
	  -DVORN_WERROR=$(WERROR) >/dev/null
	@$(CMAKE) --build $(ASAN) -j $(JOBS)
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Every shell script of the tree: *.sh, and any file whose first line starts sh or bash
# or names its shell to shellcheck (bash completions).
shellcheck: deps
	@scripts=$$(find . \( -name .git -o -name 'build*' \) -prune -o -type f -print \
	  | LC_ALL=C sort | while read -r f; do \
	      case $$f in *.sh) echo "$$f"; continue;; esac; \
	      head -n 1 "$$f" 2>/dev/null | grep -qE '^(#!.*[/ ](ba|da)?sh([[:space:]]|$$)|# shellcheck shell=)' && echo "$$f"; \
	    done); \
	  shellcheck -S error $$scripts

# The unit tests only: the end-to-end ones run the programs, whose threads the unit tests
# of the writers already drive. Tests that need a private network run inside one.
# setarch -R: ThreadSanitizer maps its shadow memory where a randomised layout may not leave room.
TSAN_TESTS := utils_tests packets_tests scheduler_tests socket_tests Examples/Lurkit/lurkit_tests
check-threads: deps
	@$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE_THREADS=ON \
	  -DVORN_WERROR=$(WERROR) >/dev/null
	@$(CMAKE) --build $(TSAN) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	@for t in $(TSAN_TESTS); do \
	  echo "check-threads: $$t"; \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    setarch "$$(uname -m)" -R tools/netns-run $(TSAN)/$$t --gtest_brief=1 || exit 1; \
	done

fuzz-check: deps
	@if [ -x tools/run-fuzz ]; then tools/run-fuzz $(FUZZDIR) 30; fi

test: shellcheck unit-test fuzz-check

fuzz: deps
	@tools/run-fuzz $(FUZZDIR) $(FUZZ_SECONDS)

bench: deps
	@tools/install-deps --bench
	@$(CMAKE) -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=ON >/dev/null
	@$(CMAKE) --build $(BENCHDIR) -j $(JOBS)
	@tools/run-bench $(BENCHDIR)

demo: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target lurkit lurkit-feed
	@tools/demo $(BUILD)

run: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target lurkit
	@exec $(CURDIR)/$(BUILD)/Examples/Lurkit/lurkit

install: build
	@DESTDIR=$(DESTDIR) $(CMAKE) --install $(BUILD) --prefix $(PREFIX)

# dpkg-buildpackage writes the packages beside the tree it builds: it builds a copy of
# this one (what git tracks or would track), so that they land in $(DEBDIR) and the
# tree stays as it was.
deb: deps
	@tools/install-deps --deb
	@rm -rf $(DEBDIR) && mkdir -p $(DEBDIR)/src/lurkit
	@git ls-files -z --cached --others --exclude-standard \
	  | tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C $(DEBDIR)/src/lurkit -xf -
	@cd $(DEBDIR)/src/lurkit && DEB_BUILD_OPTIONS="parallel=$(JOBS) $$DEB_BUILD_OPTIONS" \
	  dpkg-buildpackage -us -uc -b >../build.log 2>&1 \
	  || { tail -n 40 ../build.log >&2; echo "make deb: dpkg-buildpackage failed, log: $(DEBDIR)/src/build.log" >&2; exit 1; }
	@mv $(DEBDIR)/src/*.deb $(DEBDIR)/src/*.changes $(DEBDIR)/src/*.buildinfo $(DEBDIR)/
	@ls -1 $(CURDIR)/$(DEBDIR)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(BENCHDIR) $(FUZZDIR) $(DEBDIR)
