# Short names for the builds. `make demo` and `make test` are the two commands of the
# README; each installs what is missing (scripts/setup: the build group for the demo,
# everything for the tests) and builds what it needs.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
GEN := -G Ninja
B := build
# Every build of ours treats warnings as errors.
WERROR := -DZU_WERROR=ON

.PHONY: all setup setup-build host asan tsan aarch64 fuzz bench demo test \
        test-host test-asan test-tsan test-aarch64 test-fuzz clean \
        android-libs test-android-libs

all: host

setup:
	@scripts/setup all

setup-build:
	@scripts/setup build

$(B)/host/build.ninja: | setup
	$(CMAKE) -S . -B $(B)/host $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_BENCH=ON

host: $(B)/host/build.ninja
	$(CMAKE) --build $(B)/host -j $(JOBS)

$(B)/asan/build.ninja: | setup
	$(CMAKE) -S . -B $(B)/asan $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
	  -DZU_SANITIZE=address,undefined

asan: $(B)/asan/build.ninja
	$(CMAKE) --build $(B)/asan -j $(JOBS)

$(B)/tsan/build.ninja: | setup
	$(CMAKE) -S . -B $(B)/tsan $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZU_SANITIZE=thread -DZU_THREAD_TESTS_ONLY=ON

tsan: $(B)/tsan/build.ninja
	$(CMAKE) --build $(B)/tsan -j $(JOBS)

$(B)/aarch64/build.ninja: | setup
	$(CMAKE) -S . -B $(B)/aarch64 $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake

aarch64: $(B)/aarch64/build.ninja
	$(CMAKE) --build $(B)/aarch64 -j $(JOBS)

# The library and its lifecycle, driver and dump suites (and replay's log reader) linked
# with Debian's builds of Android's liblog and libcutils instead of the stand-in's log and
# trace (cmake/android_libs.cmake); only those targets are built.
$(B)/android-libs/build.ninja: | setup
	$(CMAKE) -S . -B $(B)/android-libs $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=Release \
	  -DZU_ANDROID_LIBS=ON -DZU_BUILD_TOOLS=OFF -DZU_WITH_OPENCV=OFF

android-libs: $(B)/android-libs/build.ninja
	$(CMAKE) --build $(B)/android-libs -j $(JOBS) --target android_libs_suites

$(B)/fuzz/build.ninja: | setup
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(B)/fuzz $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZU_SANITIZE=address,undefined -DZU_BUILD_TESTS=OFF -DZU_BUILD_TOOLS=OFF -DZU_BUILD_FUZZERS=ON

fuzz: $(B)/fuzz/build.ninja
	$(CMAKE) --build $(B)/fuzz -j $(JOBS)

# ZU_REQUIRE_CHROMIUM: the page tests fail, not skip, without chromium (setup installs it).
test-host: host
	cd $(B)/host && ZU_REQUIRE_CHROMIUM=1 ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(B)/asan && ZU_REQUIRE_CHROMIUM=1 ctest --output-on-failure -j $(JOBS)

test-tsan: tsan
	cd $(B)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test-aarch64: aarch64
	cd $(B)/aarch64 && ctest --output-on-failure -j $(JOBS)

test-android-libs: android-libs
	cd $(B)/android-libs && ctest --output-on-failure -j $(JOBS) -L android_libs

# The library's fuzzers run FUZZ_SECONDS each, those of the tool's parsers
# FUZZ_TOOL_SECONDS; two at a time (scripts/run-fuzzers).
FUZZ_SECONDS ?= 60
FUZZ_TOOL_SECONDS ?= 15
test-fuzz: fuzz
	scripts/run-fuzzers $(B)/fuzz $(FUZZ_SECONDS) $(FUZZ_TOOL_SECONDS)

test: test-host test-asan test-tsan test-aarch64 test-android-libs test-fuzz

# The demo needs the library and the tool only: a tree of its own without tests or
# benchmarks, so that the build group of scripts/setup is enough.
$(B)/demo/build.ninja: | setup-build
	$(CMAKE) -S . -B $(B)/demo $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=Release -DZU_BUILD_TESTS=OFF \
	  -DZU_BUILD_BENCH=OFF

demo: $(B)/demo/build.ninja
	$(CMAKE) --build $(B)/demo -j $(JOBS)
	$(B)/demo/tools/zu-facepp demo --out out

# Benchmarks run from their own trees: build/bench with clang, the Android NDK's compiler
# and the host build's default when installed (CMakeLists.txt: ZU_PREFER_CLANG), and
# build/bench-gcc with g++, the compiler of hosts without clang. The kernel and
# golden-digest suites of each tree run first, so every measured build is proven to produce
# the same bytes. scripts/bench-report runs both programs in turn (BENCH_ROUNDS times) and
# prints the ratio tables of each, ours per compiler and the goals; scripts/bench-mca the
# llvm-mca estimate for the device beside libyuv's arm64 loops.
BENCH_CC ?= clang
BENCH_CXX ?= clang++
$(B)/bench/build.ninja: | setup
	CC=$(BENCH_CC) CXX=$(BENCH_CXX) $(CMAKE) -S . -B $(B)/bench $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=Release \
	  -DZU_BUILD_BENCH=ON -DZU_BUILD_TOOLS=OFF

$(B)/bench-gcc/build.ninja: | setup
	CC=gcc CXX=g++ $(CMAKE) -S . -B $(B)/bench-gcc $(GEN) $(WERROR) -DCMAKE_BUILD_TYPE=Release \
	  -DZU_BUILD_BENCH=ON -DZU_BUILD_TOOLS=OFF

BENCH_TREES := $(B)/bench $(B)/bench-gcc

# The dataset benchmark (scripts/bench-batch) times zu-facepp batch, detect and
# zufacepp.prepare of the host tree; scripts/detect-quality measures the detector on real
# photos of Debian packages (fetched into build/photos, not installed).
bench: $(addsuffix /build.ninja,$(BENCH_TREES)) host
	for t in $(BENCH_TREES); do $(CMAKE) --build $$t -j $(JOBS) --target zu_bench zu_kernel_tests \
	  zu_golden_tests && (cd $$t && ctest --output-on-failure -R 'zu_kernel_tests|zu_golden_tests') \
	  || exit 1; done
	scripts/bench-report $(addsuffix /bench/zu_bench,$(BENCH_TREES)) $(BENCH_ARGS)
	scripts/bench-mca $(B)/mca
	scripts/bench-batch $(B)/host
	scripts/detect-quality $(B)/host $(B)/photos

clean:
	rm -rf $(B) out
