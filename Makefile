# The two commands that matter: `make demo` and `make test`. `make bench` (never part of `make test`) measures
# the service against the database ceiling; DURATION (seconds per run) and RUNS (rounds) are settable.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
DURATION ?= 5
RUNS ?= 3
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

demo: build
	@scripts/demo $(BUILD)/vitae

bench:
	@DURATION=$(DURATION) RUNS=$(RUNS) bench/run

clean:
	rm -rf $(BUILD)
