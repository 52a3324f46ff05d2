# The front door. `make demo` runs the tool on the bundled example system; `make test` builds
# everything and runs every test suite in the plain and the sanitizer builds.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all bootstrap build demo picture test test-default test-asan test-extra clean format

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# Only what the demo runs: the library and the tool (make test builds the rest).
demo:
	@scripts/bootstrap demo
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target krjexfu_tool
	@scripts/demo build/release

# The picture of the example system that the README shows (a test checks that it is current).
picture: build
	build/default/tools/krjexfu/krjexfu draw --system examples/demo/system.json -o docs/example-system.svg

test: bootstrap test-default test-asan test-extra

test-default:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --test-dir build/default $(CTEST_FLAGS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	   ctest --test-dir build/asan $(CTEST_FLAGS)

# Further suites (thread sanitizer, fuzz regression, Windows under Wine) hook in here.
test-extra:
	@for s in scripts/test-*; do [ -x "$$s" ] || continue; echo "== $$s"; "$$s" || exit 1; done

format:
	find include src tests tools bench examples -name '*.h' -o -name '*.cpp' 2>/dev/null | xargs clang-format -i

clean:
	rm -rf build
