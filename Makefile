# The two commands that matter: `make demo` and `make test`. `make check` is the inner loop (unit and wire
# tests, no database), `make format` / `make lint` the style. `make bench` (never part of `make test`)
# measures the service against the database ceiling; DURATION (seconds per run), RUNS (rounds) and ROUTES (a
# subset of the paths) are settable. CPUS=2 is the small server (PostgreSQL and the service on the same 2
# CPUs, the load elsewhere); BASELINE=<commit> and PEERS='label=command;...' measure other servers beside
# this tree's (bench/run says more).
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
DURATION ?= 5
RUNS ?= 3
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps test-deps test-build configure build programs test demo bench install deb clean sanitize asan \
	tsan tsan-test fuzz-build fuzz soak hostile faults bench-content bench-preview restart-bench instances-bench audit check format format-check lint

all: build

# What building the programs needs, and nothing more: `make` installs it.
deps:
	@scripts/install-deps

# What the demo needs besides the build's: PostgreSQL, and what its page is served and its URLs fetched with.
.PHONY: demo-deps
demo-deps:
	@scripts/install-deps --demo

CONFIGURE = [ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

configure: deps
	@$(CONFIGURE)

# What `make`, `make demo`, `make install` and `make deb` build: the programs and their manual pages, not
# the test suites.
PROGRAMS = vitae vitae-content manpages

build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# The same with what is installed already: install and deb never install packages (make deps does).
programs:
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# What the tests need: the demo's packages and what only the tests need (googletest, the HTTP/2 client
# tools, a browser, node and the npm packages of tests/node, ...).
test-deps:
	@scripts/install-deps --tests

# Everything, test suites included. Configured again, so that a build directory first made by `make` or
# `make demo` (before googletest was there) gains the test suites.
test-build: test-deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Under AddressSanitizer the C++ suites run again, and under ThreadSanitizer the concurrent ones; the
# documentation, browser and installation checks, which add nothing there, run once, and so does the test
# that takes every descriptor, since the sanitizers' runtime needs some of its own.
NOT_UNDER_ASAN = ^(Listener\.AConnectionThatCameWhileDescriptorsRanOutIsServedOnceOneIsFree|readme_api_examples|openapi_lint|openapi_live_answers|browser_cors|front_end|front_end_awkward|front_end_languages|front_end_rtl|front_end_ja|front_end_print|html_check|demo_script|preview|replica_streaming|install_and_unit|debian_package|tls_proxy|site_schema|layering)$$
test: format-check test-build asan tsan fuzz-build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	@ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure -E '$(NOT_UNDER_ASAN)'
	@ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -R '$(TSAN_TESTS)'
	@scripts/fuzz $(FUZZ_BUILD) 30

# The inner loop: the unit and wire tests and the include check (no PostgreSQL, no port 8000, no browser),
# in the main build; seconds on a warm build. Says what it left out, which `make test` runs.
check: test-deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(CHECK_TARGETS)
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --progress -L '^check$$' --no-tests=error
	@echo "make check left out $$(ctest --test-dir $(BUILD) -N -LE '^check$$' | sed -n 's/^Total Tests: //p') tests" \
	  "(PostgreSQL, the binary on port 8000, the browser, documentation and package checks), the sanitizer" \
	  "builds and the fuzzers: make test runs them"
CHECK_TARGETS = unit_tests net_tests

# clang-format 14 (Debian's) over every tracked C++ file; format-check, part of `make test`, names the files
# that drift and fails. The files are listed by git, so that build trees and scratch copies are not touched.
FORMAT_FILES = $(shell git ls-files -- 'src/*.[ch]pp' 'tests/*.[ch]pp' 'fuzz/*.[ch]pp' 'bench/*.[ch]pp')
format:
	@scripts/install-deps clang-format
	@clang-format -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps clang-format
	@drift=$$(printf '%s\n' $(FORMAT_FILES) | xargs -P $(JOBS) -n 16 sh -c \
	  'for f; do clang-format --dry-run -Werror "$$f" 2>/dev/null || echo "$$f"; done' -- | sort); \
	  [ -z "$$drift" ] || { echo "$$drift"; echo "format-check: these files drift from .clang-format (make format)"; exit 1; } >&2

# clang-tidy 14 with the checks of .clang-tidy over every source of the main build (its
# compile_commands.json); a finding fails. Not part of `make test`: it takes minutes. clang 14 needs the
# std::source_location of cmake/ (see there).
lint: test-deps
	@scripts/install-deps clang-tidy
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@run-clang-tidy -quiet -j $(JOBS) -p $(BUILD) -extra-arg=-include \
	  -extra-arg=$(CURDIR)/cmake/clang14_source_location.hpp "$(CURDIR)/(src|tests)/" >$(BUILD)/lint.log 2>&1 \
	  || { sed 's/\x1b\[[0-9;]*m//g' $(BUILD)/lint.log | grep -E -A3 '^/.*(warning|error):'; \
	       echo "lint: findings above; the whole output is in $(BUILD)/lint.log"; exit 1; } >&2

# SITE=path/to/site.yaml shows that file instead of content/demo.yaml, once it passes `vitae-content check`,
# and follows its saves: the demo is `vitae-content preview` (scripts/demo).
demo: build demo-deps
	@scripts/demo $(BUILD)/vitae $(SITE)

# Lighthouse on the rendered page (the demo's and a right-to-left site's): Performance, Accessibility, Best
# Practices and SEO, goal 100 each. Slow, so never part of `make test`. Writes bench/audit.md.
audit: programs test-deps
	@bench/audit $(BUILD)

# vitae-content preview from a save of the demo's site file to the page reloaded in Chromium (ports 8000 and
# 8080); SAVES saves, default 20. Writes bench/preview.md.
bench-preview: programs test-deps
	@SAVES=$(or $(SAVES),20) node bench/preview.mjs $(CURDIR)/$(BUILD)/vitae-content

# The service under attack (HTTP/2 reset flood, stalled readers, slow heads, idle keep-alive); SCALE and the
# per-shape sizes in bench/hostile make a quick run. Writes bench/hostile.md.
hostile:
	@bench/hostile

# The service under faults, one at a time under a steady load: the database stopped, paused, cut off by
# dropped packets, its connection slots or its tables taken, more requests than handler slots, descriptors
# run out. FAULTS (a subset) and the durations in bench/faults make a quicker run. Writes bench/faults.md;
# fails when a goal is missed.
faults:
	@bench/faults

# The service restarted 10 times under a steady load, as systemd restarts it with the socket unit; writes
# bench/restart.md.
restart-bench:
	@scripts/install-deps --demo
	@bench/restart

# One, two and four instances sharing port 8000 (VITAE_REUSEPORT=1) against one database: bench/instances.md.
instances-bench:
	@scripts/install-deps --demo
	@bench/instances

# vitae-content on a site of 2,000 projects and 50,000 tags: check, publish, export, render. Writes
# bench/content.md. Then from-jsonresume --update on JSON Resume files of that size: bench/content-update.md.
# Then check on bad and oversized files under a memory cap: bench/bad-files.md.
bench-content:
	@scripts/install-deps --demo time
	@bench/content
	@bench/content-update
	@bench/bad-files

bench:
	@DURATION=$(DURATION) RUNS=$(RUNS) ROUTES="$(ROUTES)" PLACE=$(PLACE) BASELINE=$(BASELINE) SIZES=$(SIZES) PACED=$(PACED) CPUS=$(CPUS) bench/run

# The binaries, the systemd units (pointing at where the binary went), the database files, the front end and
# the docs, by CMake's install rules (CMakeLists.txt). Nothing is installed from Debian: build first with
# `make` where the build tools are missing.
install: programs
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) >/dev/null

# The Debian package of the same, for /usr: $(BUILD)/vitae_<version>_<arch>.deb (CPack; dpkg-shlibdeps of
# dpkg-dev computes its dependencies).
deb: programs
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls -1 "$$PWD"/vitae_*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# Sanitizer builds: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrent
# parts (pool, HTTP sessions, the binary end to end) under ThreadSanitizer; any report fails its test.
# Line tables (-g1) are all a report's stack needs, and ASan+UBSan at -O0 compiles in half the time of
# -O1; ThreadSanitizer stays at -O1, where it runs at a usable speed. GCC's coroutine inlining trips
# -Wmismatched-new-delete on Asio's frame allocator (a false alarm), as does -Wmaybe-uninitialized on
# std::function inside std::regex; -Wtsan only says that TSan does not model Asio's fences.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SAN_CXXFLAGS = -g1 -fno-omit-frame-pointer -Wno-mismatched-new-delete -Wno-maybe-uninitialized
ASAN_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all
ASAN_CXXFLAGS = -O0 $(SAN_CXXFLAGS) $(ASAN_FLAGS)
TSAN_FLAGS = -fsanitize=thread
TSAN_CXXFLAGS = -O1 $(SAN_CXXFLAGS) -Wno-tsan $(TSAN_FLAGS)
TSAN_TESTS = ^(PoolTest|HandlerSlots|Http1Wire|Http2Wire|Http2Streams|Http2Rest|HeadTimeLimit|Service|Startup|Faults|IdleClients|MalformedHttp2|Secrets|PreviewPages)\.
export ASAN_OPTIONS = halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS = halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp

sanitize: asan tsan

# Configured every time, so that a change of flags here reaches an existing build directory.
asan: test-deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None \
	  "-DCMAKE_CXX_FLAGS=$(ASAN_CXXFLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(ASAN_FLAGS)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

tsan: test-deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None \
	  "-DCMAKE_CXX_FLAGS=$(TSAN_CXXFLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(TSAN_FLAGS)" >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target vitae pg_tests net_tests e2e_tests unit_tests

tsan-test: tsan
	@ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -R '$(TSAN_TESTS)'

# libFuzzer targets (clang): `make fuzz` runs each for FUZZ_SECONDS from its seed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600

# clang and its libFuzzer and sanitizer runtimes (a recommendation of clang's, which install-deps skips).
fuzz-build:
	@scripts/install-deps clang libclang-rt-14-dev
	@[ -f $(FUZZ_BUILD)/build.ninja ] || cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Ten minutes of mixed load on the real binary (outside CI): SOAK_SECONDS to shorten it.
SOAK_SECONDS ?= 600
soak: build
	@scripts/install-deps --demo wrk
	@scripts/soak $(BUILD)/vitae $(SOAK_SECONDS)
