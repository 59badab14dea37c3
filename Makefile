# Quillberry: `make run` builds and starts the app; `make test` runs every suite headless.
# Both install whatever is missing first (Debian packages and pinned npm modules).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test test-host test-asan test-page test-e2e test-fakenas test-packaging bench fuzz soak soak-starts soak-edits deps deps-test deps-fuzz format format-check lint clean

all: build

deps:
	@scripts/deps run

deps-test:
	@scripts/deps test

deps-fuzz:
	@scripts/deps fuzz

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/Makefile
	@cmake --build $(BUILD) -j $(JOBS)

run: deps build
	$(BUILD)/quillberry

test: deps-test
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DQB_WERROR=ON $(CMAKE_FLAGS)"
	@scripts/test-all

# The pieces of `make test`, for running one suite (see README).
test-host: build
	scripts/headless $(BUILD)/host-tests

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DQB_SANITIZE=ON -DQB_APP=OFF -DQB_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target host-tests host-call
	scripts/headless $(ASAN_BUILD)/host-tests

test-page:
	node --test tests/page/

test-fakenas:
	node --test tests/fakenas/

test-packaging: build
	QB_BUILD=$(BUILD) node --test tests/packaging/

test-e2e: build
	scripts/headless node --test --test-concurrency=1 tests/e2e/

bench: deps-test build
	@scripts/bench

# The host's libFuzzer targets and the page's zip reader generator, each for FUZZ_SECONDS
# (default 60), in a build folder of their own; found inputs are kept (scripts/fuzz).
fuzz: deps-fuzz
	@scripts/fuzz

# Both soaks: hundreds of cold starts in a row, then SOAK_MINUTES (30) of seeded user actions,
# NAS faults and kills checked for lost words (SOAK_SEED to replay a run; random otherwise).
soak: soak-starts soak-edits

# Hundreds of cold starts in a row, each to the list of the account used last.
soak-starts: deps-test build
	scripts/headless node tests/soak/starts.js

soak-edits: deps-test build
	scripts/headless node tests/soak/soak.js --minutes $(or $(SOAK_MINUTES),30) $(if $(SOAK_SEED),--seed $(SOAK_SEED))

# Every C and C++ file we own; `make test` fails when one is not as clang-format writes it.
FORMAT_FILES = $(shell git ls-files 'host/*.[ch]pp' 'tools/*.[ch]pp' 'tests/host/*.[ch]pp' 'tests/fuzz/*.[ch]pp' 'bench/*.[ch]' 'bench/*.[ch]pp')

# ESLint over the page, the tests and the benchmarks (pinned in package-lock.json).
lint: deps-test
	npx --no-install eslint page tests bench eslint.config.js

format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
