# The two commands of the README. Both set up a fresh Debian 12 machine first: `run` with what the
# Linux client and its development gateways need, `test` with everything the tests add.
BUILD_DIR := build/dev
JOBS ?= $(shell nproc)

.PHONY: run test deps run-deps build run-build fuzz clean

run-deps:
	@bash scripts/install-deps run

deps:
	@bash scripts/install-deps test

# The client and the gateways only: no tests, no Windows cross build (MOONHARBOR_TESTS=OFF).
run-build: run-deps
	@cmake --preset dev -DMOONHARBOR_TESTS=OFF >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target moonharbor moonharbor-dev-gateway

build: deps
	@cmake --preset dev -DMOONHARBOR_TESTS=ON >/dev/null
	@cmake --build --preset dev -j $(JOBS)

run: run-build
	@bash scripts/run-dev

# The test options (jobs, time-out, output) are the `dev` test preset's, in CMakePresets.json.
test: build
	@ctest --preset dev

# Sanitized libFuzzer runs, FUZZ_SECONDS each, starting from the committed corpus; new inputs go to
# build/fuzz/scratch and a crashing input to build/fuzz/artifacts, never into tests/fuzz. The
# targets are those of tests/fuzz/CMakeLists.txt, which the build lists in fuzz_targets.txt.
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@set -e; for t in $$(cat $(FUZZ_DIR)/tests/fuzz/fuzz_targets.txt); do \
	  mkdir -p $(FUZZ_DIR)/scratch/$$t $(FUZZ_DIR)/artifacts; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/tests/fuzz/fuzz_$$t -dict=tests/fuzz/dict/$$t.dict -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=10 -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- \
	    $(FUZZ_DIR)/scratch/$$t tests/fuzz/corpus/$$t; \
	done

clean:
	rm -rf build

# Figures, not pass/fail: start-up and memory, failover, verification, update memory and time (see scripts/bench).
.PHONY: bench
bench: build
	@scripts/bench --build-dir $(BUILD_DIR) $(BENCH_ARGS)

# Long run of the real client against flapping development gateways: memory of the process tree
# and what the page leaves behind (see bench/soak.py). Not part of `make test`.
.PHONY: soak
soak: build
	@/usr/bin/python3 bench/soak.py --build-dir $(BUILD_DIR) $(SOAK_ARGS)

# A release folder from one command: RELEASE_ARGS are scripts/release's (see the README's
# "Releasing an update").
.PHONY: release
release: deps
	@scripts/release $(RELEASE_ARGS)
