# Quick start: `make demo` runs an update against the simulated device,
# `make test` builds and runs every test. Both install what is missing first.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps configure build test demo gui-demo clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)/bin

gui-demo: build
	@scripts/gui-demo.sh $(BUILD)/bin

clean:
	rm -rf $(BUILD)
