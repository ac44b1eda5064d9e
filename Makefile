# Quick start: `make demo` runs an update against the simulated device,
# `make demo-station` three simulated devices at once through two units each,
# `make test` builds and runs every test. Both install what is missing first.
BUILD ?= build
JOBS ?= 2
# Extra cache entries for a fresh build directory, e.g. -DVARDEX_SANITIZE=address.
CMAKE_ARGS ?=
# `make fuzz` builds the fuzz targets with clang in a directory of their own
# and runs each for FUZZ_SECONDS over a copy of its committed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120
# `make windows` cross-builds the core, vardex-cli.exe and their tests with
# mingw-w64 into WIN_BUILD and runs them under Wine (scripts/windows-tests.sh).
# With WIN_QT, a Qt built by scripts/build-qt-mingw.sh, the window and its
# tests too, in a build directory of their own.
WIN_QT ?=
WIN_BUILD ?= $(if $(WIN_QT),build-win-gui,build-win)
WIN_GUI_ARGS = $(if $(WIN_QT),-DVARDEX_GUI=ON -DCMAKE_PREFIX_PATH=$(WIN_QT) -DQT_HOST_PATH=/usr \
	-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(shell gcc -print-multiarch)/cmake,-DVARDEX_GUI=OFF)

.PHONY: all deps configure build test demo-build demo demo-station gui-demo clean fuzz windows format format-check

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@scripts/configure.sh $(BUILD) full $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demos build only what they run, and install only what that needs.
demo-build:
	@scripts/install-deps.sh demo
	@scripts/configure.sh $(BUILD) demo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target vardex-cli vardex-devsim

demo: demo-build
	@scripts/demo.sh $(BUILD)/bin

demo-station: demo-build
	@scripts/demo-station.sh $(BUILD)/bin

gui-demo:
	@scripts/install-deps.sh gui
	@scripts/configure.sh $(BUILD) gui $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target vardex-updater vardex-devsim
	@scripts/gui-demo.sh $(BUILD)/bin

fuzz:
	@scripts/install-deps.sh fuzz
	@test -f $(FUZZ_BUILD)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDEX_FUZZ=ON -DVARDEX_GUI=OFF -DVARDEX_TESTS=OFF \
		"-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@fuzz/run.sh $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

windows: build
	@scripts/install-deps.sh windows
	@test -f $(WIN_BUILD)/build.ninja || cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(WIN_GUI_ARGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)
	@scripts/windows-tests.sh $(BUILD) $(WIN_BUILD)
	@scripts/windows-zip.sh $(WIN_BUILD)

# `make install` installs what BUILD holds under DESTDIR and PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=
# `make package` builds the Debian packages into PKG_BUILD: a Release build
# for /usr without the tests, with Debian's hardening flags, stripped by CPack
# (cmake/packaging.cmake). `make package-test` lints, installs, exercises and
# purges them (scripts/package-tests.sh).
PKG_BUILD ?= build-pkg

.PHONY: install package package-test

# The programs and what goes with them; a fresh BUILD builds no tests.
install:
	@scripts/install-deps.sh gui
	@scripts/configure.sh $(BUILD) gui $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package:
	@scripts/install-deps.sh package
	@test -f $(PKG_BUILD)/build.ninja || { export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
		CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
		LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" cmake -S . -B $(PKG_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVARDEX_TESTS=OFF -DVARDEX_GUI=ON; }
	cmake --build $(PKG_BUILD) -j $(JOBS)
	cd $(PKG_BUILD) && cpack -G DEB

package-test:
	@scripts/package-tests.sh $(PKG_BUILD)

# Every C and C++ file git knows, each under the nearest .clang-format.
FORMAT_FILES = git ls-files -z '*.c' '*.cpp' '*.h'
format:
	@$(FORMAT_FILES) | xargs -0 clang-format -i

format-check:
	@$(FORMAT_FILES) | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) build-win build-win-gui
