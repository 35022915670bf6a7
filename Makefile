# Two entry points: `make run` installs, builds and starts Tavrin; `make test` installs, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_AUTOMATION=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tavrin

test: build
	./scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
