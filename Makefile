# Quick start: `make demo` and `make test` each do all set-up on a fresh Debian 12 machine.
BUILD ?= build
# The benchmark and the API reference configure without the tests (so without GoogleTest), each in
# a build directory of its own, so that neither turns the tests off in $(BUILD).
BENCH_BUILD ?= $(BUILD)-bench
DOCS_BUILD ?= $(BUILD)-docs
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
WRENFOLD_WERROR ?= OFF
MAKEFLAGS += --no-print-directory

# The Debian packages each entry point needs; each installs only its own, and only when missing.
DEMO_PACKAGES := cmake make g++ zlib1g-dev gzip libisal-dev libdeflate-dev
TEST_PACKAGES := $(DEMO_PACKAGES) pkg-config googletest libgtest-dev libgmock-dev python3 pigz tabix \
  isal python3-indexed-gzip
BENCH_PACKAGES := $(DEMO_PACKAGES) valgrind pigz gnuplot-nox isal libdeflate-tools tabix \
  python3-indexed-gzip gztool
FUZZ_PACKAGES := $(DEMO_PACKAGES) clang libclang-rt-14-dev
DOCS_PACKAGES := $(DEMO_PACKAGES) doxygen
INSTALL := sh tools/install-packages.sh

# configure(DIR,OPTIONS): cmake's own chatter goes to a log, shown only when it fails.
define configure
	@mkdir -p $(1)
	@echo "configuring $(1)"
	@cmake -S . -B $(1) -DWRENFOLD_WERROR=$(WRENFOLD_WERROR) $(2) $(CMAKE_ARGS) \
	  >$(1)/configure.log 2>&1 || { cat $(1)/configure.log; exit 1; }
endef

.PHONY: all build test demo bench fuzz docs format clean

all: build

build:
	@$(INSTALL) "make build" $(TEST_PACKAGES)
	$(call configure,$(BUILD),-DWRENFOLD_BUILD_TESTS=ON -DWRENFOLD_BUILD_EXAMPLES=ON)
	@cmake --build $(BUILD) -j $(JOBS)

# Everything the tests need, every test target, then every test.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the libraries (zlib, ISA-L and libdeflate engines) and the example program.
demo:
	@$(INSTALL) "make demo" $(DEMO_PACKAGES)
	$(call configure,$(BUILD),-DWRENFOLD_BUILD_TESTS=OFF -DWRENFOLD_BUILD_EXAMPLES=ON \
	  -DWRENFOLD_BUILD_BENCH=OFF)
	@cmake --build $(BUILD) -j $(JOBS) --target wrenfold-pipe
	@sh examples/demo.sh $(BUILD)

# Speed against plain zlib in the same run, in $(BENCH_BUILD), and a chart of it drawn from the
# run's own figures, $(BENCH_BUILD)/bench/engines.svg; not part of `make test`.
bench:
	@$(INSTALL) "make bench" $(BENCH_PACKAGES)
	$(call configure,$(BENCH_BUILD),-DWRENFOLD_BUILD_TESTS=OFF -DWRENFOLD_BUILD_EXAMPLES=OFF \
	  -DWRENFOLD_BUILD_BENCH=ON)
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target wrenfold-bench
	@sh bench/run.sh $(BENCH_BUILD)

# Coverage-guided fuzzing with clang's libFuzzer, FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz:
	@$(INSTALL) "make fuzz" $(FUZZ_PACKAGES)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh

# The API reference from the public headers, into $(DOCS_BUILD)/html; a warning fails it. It
# builds nothing: configuring makes the version header, the one generated header it documents.
docs:
	@$(INSTALL) "make docs" $(DOCS_PACKAGES)
	$(call configure,$(DOCS_BUILD),-DWRENFOLD_BUILD_TESTS=OFF -DWRENFOLD_BUILD_EXAMPLES=OFF \
	  -DWRENFOLD_BUILD_BENCH=OFF)
	@WRENFOLD_VERSION=$$(sed -n 's/^#define WRENFOLD_VERSION_STRING "\(.*\)"/\1/p' \
	    $(DOCS_BUILD)/include/wrenfold/version.hpp) \
	  WRENFOLD_DOCS_OUT=$(DOCS_BUILD) WRENFOLD_GENERATED=$(DOCS_BUILD)/include doxygen docs/Doxyfile
	@echo "API reference: $(DOCS_BUILD)/html/index.html"

format:
	clang-format -i $$(git ls-files '*.hpp' '*.cpp')

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(DOCS_BUILD)
