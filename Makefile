BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings are errors in CI; .ci/run asks for it explicitly.
WERROR ?= $(if $(CI),ON,OFF)
# Where `make run` starts the cloud stand-in. The pages are built for it; the end-to-end tests
# start stand-ins of their own on free ports and point the pages at them at run time, so
# `make run` and `make test` share one build and switching between them rebuilds nothing.
SIM_PORT ?= 8787
COMMA := ,

.PHONY: bootstrap pages build command-table check-display run test bench sanitize asan-build asan tsan tidy clean

bootstrap:
	@scripts/bootstrap

# The pages and the update feed are built for the stand-in of `make run`; the pages are embedded
# at configure time, so they are built before CMake configures.
pages build: export KIVO_CLOUD_BASE = http://127.0.0.1:$(SIM_PORT)/api/v1
pages: bootstrap
	@if [ -f web/package.json ]; then npm run build --prefix web; fi

build: pages
	@cmake -S . -B $(BUILD) -G Ninja -DKIVO_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json
	@cmake --build $(BUILD) -j $(JOBS)

# Writes the pages' copy of the core's command table and error codes after either changed. Only
# its tool is built: the pages may not build until the copy is written.
command-table:
	@cmake -S . -B $(BUILD) -G Ninja -DKIVO_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kivo-command-table
	@scripts/command-table write $(BUILD)/kivo-command-table

check-display:
	@scripts/check-display

# The display is checked before anything is installed or built.
run: check-display
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD) SIM_PORT=$(SIM_PORT) scripts/run

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

# The C++ suites (unit, integration and shell tests) under the sanitizers, each build in a folder
# of its own. Suppressions (tests/sanitizers/) cover only findings inside system libraries.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SANITIZERS_DIR := $(CURDIR)/tests/sanitizers
define sanitized_build
	@cmake -S . -B $(1) -G Ninja -DKIVO_WERROR=$(WERROR) -DKIVO_SANITIZE=$(2) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(1) -j $(JOBS) --target kivo_tests kivo_shell_tests
endef
# The real model renders are left out: their time is the Python worker's, which the sanitizers
# do not see, and the launch and progress around them run in the other model tests.
define sanitized_tests
	@cd $(1) && ctest -j $(JOBS) -L '^(core|shell)$$' -E '^RealDepthRender\.' --output-on-failure
endef

sanitize: asan tsan

# asan-build alone lets .ci/run build the sanitized tests while the normal ones run.
asan-build: bootstrap
	$(call sanitized_build,$(ASAN_BUILD),address$(COMMA)undefined)

asan: export ASAN_OPTIONS = check_initialization_order=1:strict_init_order=1:detect_leaks=1
asan: export LSAN_OPTIONS = suppressions=$(SANITIZERS_DIR)/lsan.supp
asan: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1:suppressions=$(SANITIZERS_DIR)/ubsan.supp
asan: asan-build
	$(call sanitized_tests,$(ASAN_BUILD))

tsan: export TSAN_OPTIONS = suppressions=$(SANITIZERS_DIR)/tsan.supp:halt_on_error=1:second_deadlock_stack=1
tsan: bootstrap
	$(call sanitized_build,$(TSAN_BUILD),thread)
	$(call sanitized_tests,$(TSAN_BUILD))

# clang-tidy's checks (.clang-tidy) over every C++ source, with the build's compile commands.
tidy: build
	@JOBS=$(JOBS) scripts/tidy $(BUILD)

# The shell's benchmarks open web views: without a display they get a virtual one big enough for
# the 800 x 600 window.
bench: build
	@$(BUILD)/kivo_bench
	@if [ -n "$$DISPLAY" ]; then $(BUILD)/kivo_shell_bench; \
	else xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" $(BUILD)/kivo_shell_bench; fi
	@/usr/bin/python3 -B bench/worker_render_bench.py
	@/usr/bin/python3 -B bench/model_accuracy_bench.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) compile_commands.json
