# slurrysim: `make demo` and `make test` do all the set-up on a fresh machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Extra settings for the configure steps, e.g. CMAKE_ARGS=-DSLURRYSIM_WERROR=ON
CMAKE_ARGS ?=
# The Debian packages of a group of scripts/debian-packages.txt.
debian_packages = $(shell awk '$$1 == "$(1)" {print $$2}' scripts/debian-packages.txt)

.PHONY: all deps windows-deps wine-deps browser-deps build test test-sanitize windows demo verify bench clean

all: build

# Installs the Debian packages of the list that are missing (when run as root).
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get install -y $$missing || { apt-get update && apt-get install -y $$missing; }; \
	  else echo "missing Debian packages (install them as root):$$missing"; fi; \
	fi
endef

deps:
	$(call install_missing,$(call debian_packages,build))

# The cross compilers of the Windows DLLs (make windows). The wine tests,
# which `make test` runs when the cross compilers are there, also need wine
# (make wine-deps); leave them out with `ctest --test-dir build -LE wine`.
windows-deps:
	$(call install_missing,$(call debian_packages,windows))

# wine for both widths: wine32 is an i386 package.
wine-deps:
	@if [ "$$(id -u)" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then \
	  dpkg --add-architecture i386 && apt-get update; fi
	$(call install_missing,$(call debian_packages,wine))

# Headless Chromium, its driver and Selenium for the browser tests of serve.
browser-deps:
	$(call install_missing,$(call debian_packages,browser))

build: deps
	cmake --preset default $(CMAKE_ARGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake --preset sanitize $(CMAKE_ARGS)
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -LE nosanitize

# slurrysim.dll for 32-bit and for 64-bit Windows, each with its import
# library libslurrysim.dll.a, cross-built with mingw-w64.
windows: windows-deps
	cmake --preset win32
	cmake --build build-win32 -j $(JOBS)
	cmake --preset win64
	cmake --build build-win64 -j $(JOBS)
	@echo "32-bit: build-win32/slurrysim.dll   64-bit: build-win64/slurrysim.dll"

# A few lines of its own; the build's output goes to demo-build.log.
demo:
	@JOBS=$(JOBS) scripts/demo.sh

# Runs the verification cases and writes docs/verification.md and its plots.
# Debian's Python is the one that sees python3-numpy.
VERIFY_PYTHON = $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)
verify: build
	$(VERIFY_PYTHON) examples/verify_page.py --cli build/app/slurrysim

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-sanitize build-win32 build-win64
