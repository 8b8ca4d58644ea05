# The two commands of the README. Both set up a fresh Debian 12 machine first.
BUILD_DIR := build/dev
JOBS ?= $(shell nproc)

.PHONY: run test deps build fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

run: build
	@bash scripts/run-dev

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j 8 --timeout 900

clean:
	rm -rf build
