# slurrysim: `make demo` and `make test` do all the set-up on a fresh machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES = cmake g++ make googletest libgtest-dev libbenchmark-dev \
  libtomlplusplus-dev libcli11-dev nlohmann-json3-dev gfortran python3 librsvg2-bin pkg-config libceres-dev \
  python3-distributed

.PHONY: all deps build test test-sanitize demo bench clean

all: build

# Installs the Debian packages that are missing (when run as root).
deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get install -y $$missing || { apt-get update && apt-get install -y $$missing; }; \
	  else echo "missing Debian packages (install them as root):$$missing"; fi; \
	fi

build: deps
	cmake --preset default
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake --preset sanitize
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -LE nosanitize

demo: build
	@scripts/demo.sh

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-sanitize
