# KontorBuchhaus – build, run and test.
#   make run    set up, build the server, prepare ./data on first use, start on 127.0.0.1:8080
#   make test   set up, build everything, start the test services, run every test
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Units include the precompiled header; without these the compiler cache takes
# none of them and every build is cold.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: all setup configure build server run test bench schema-reference empty-db clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The server alone and what it links (the schema and web archives come with
# it): a first start waits for none of the test and check targets, which
# make test builds. Quiet: the build's output goes to $(BUILD)/bau.log.
server: configure
	@bash scripts/bau.sh $(BUILD) $(JOBS)

# A failed start has said why in its own words; make's "Error 1" line after
# them would only hide that sentence. make ends silently on an interrupt, so
# the failure reaches it as one and the exit status stays non-zero; the
# recipe outlives the signal a moment, so that make takes it while its child
# still runs (else a parallel make reports the child it already lost).
run: server
	@bash scripts/run.sh $(BUILD) || { kill -INT $$PPID; sleep 1; }

test: build
	@bash scripts/test.sh $(BUILD)

bench: setup
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKH_TESTS=OFF -DKH_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@bash scripts/bench.sh $(BUILD)-bench

# The empty SQLite database that a new installation copies into place.
empty-db: deploy/sqlite/kontorbuchhaus-empty.db
deploy/sqlite/kontorbuchhaus-empty.db: build
	@mkdir -p deploy/sqlite
	@rm -f $@
	@sqlite3 -bail $@ < $(BUILD)/schema/stage/sqlite/000_install_full.sql >/dev/null
	@echo "$@ erstellt"

# Writes schema/mariadb/referenz_struktur.json from a real MariaDB server.
schema-reference: build
	@bash scripts/schema-reference.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench
