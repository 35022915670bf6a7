# Entry points: `make run` installs, builds and starts Tavrin; `make test` installs, builds and
# runs every test: the release build's suites (ctest, vitest, the test relay's node suite, window
# tests), then the ctest suites again under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer.
BUILD ?= build
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -G Ninja -DTAVRIN_AUTOMATION=ON

.PHONY: setup build run test test-release debug asan tsan format clean screenshots

setup:
	./scripts/setup.sh

build: setup
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tavrin

# The release build's suites only.
test-release: build
	./scripts/test.sh $(BUILD)

test: test-release asan tsan

# Every named screenshot of the window in $(BUILD)/screenshots: those of
# tests/window/screens.mjs and those that window tests take of the states they
# bring the page to (each file that writes there runs whole).
SHOT_TESTS = $(shell grep -l -E 'SCREENSHOTS|settingsShot|kestrowShot|captureScreens' tests/window/*.test.mjs)
screenshots: build
	TAVRIN_WINDOW_TESTS="$(SHOT_TESTS)" tests/window/run.sh $(BUILD)

# Debug build in build-debug: no optimisation, assertions and the main-thread checks on.
debug: setup
	$(CONFIGURE) -B build-debug -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-debug -j $(JOBS)

# Sanitizer builds (in build-asan, build-tsan) and their ctest suites.
asan: setup
	$(CONFIGURE) -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	./scripts/test.sh --sanitized build-asan

tsan: setup
	$(CONFIGURE) -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	./scripts/test.sh --sanitized build-tsan

# Formats the C++ sources in place with .clang-format (clang-format-19 where installed), and the
# page's with prettier and eslint's fixes (`make test` checks the page's).
CLANG_FORMAT ?= $(shell command -v clang-format-19 || command -v clang-format)
format:
	git ls-files -z 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
	  'fleet-proto/*.cpp' 'fleet-proto/*.hpp' | xargs -0 $(CLANG_FORMAT) -i
	cd frontend && npm run --silent format

clean:
	rm -rf $(BUILD) build-debug build-asan build-tsan
