# The two commands that matter: `make demo` and `make test`. `make bench` (never part of `make test`) measures
# the service against the database ceiling; DURATION (seconds per run) and RUNS (rounds) are settable.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
DURATION ?= 5
RUNS ?= 3
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps test-deps configure build test demo bench install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# What only the tests need: a browser, node and the npm packages of tests/node.
test-deps:
	@scripts/install-deps --tests

test: build test-deps
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

demo: build
	@scripts/demo $(BUILD)/vitae

bench:
	@DURATION=$(DURATION) RUNS=$(RUNS) bench/run

# The binary, the systemd unit (pointing at where the binary went), the database files and the docs.
install: build
	install -D -m 755 $(BUILD)/vitae $(DESTDIR)$(PREFIX)/bin/vitae
	install -d $(DESTDIR)$(PREFIX)/lib/systemd/system
	sed -e 's|@bindir@|$(PREFIX)/bin|g' -e 's|@docdir@|$(PREFIX)/share/doc/vitae|g' deploy/vitae.service \
	  > $(DESTDIR)$(PREFIX)/lib/systemd/system/vitae.service
	chmod 644 $(DESTDIR)$(PREFIX)/lib/systemd/system/vitae.service
	install -D -m 644 -t $(DESTDIR)$(PREFIX)/share/vitae db/schema.sql db/roles.sql
	install -D -m 644 -t $(DESTDIR)$(PREFIX)/share/doc/vitae README.md docs/openapi.yaml docs/scaling.md

clean:
	rm -rf $(BUILD)
