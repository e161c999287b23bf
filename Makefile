BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings are errors in CI; .ci/run asks for it explicitly.
WERROR ?= $(if $(CI),ON,OFF)
# Where `make run` starts the cloud stand-in. The pages are built for it; the end-to-end tests
# start stand-ins of their own on free ports and point the pages at them at run time, so
# `make run` and `make test` share one build and switching between them rebuilds nothing.
SIM_PORT ?= 8787

.PHONY: bootstrap pages build check-display run test bench clean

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

check-display:
	@scripts/check-display

# The display is checked before anything is installed or built.
run: check-display
	@$(MAKE) --no-print-directory build
	@BUILD=$(BUILD) SIM_PORT=$(SIM_PORT) scripts/run

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

bench: build
	@$(BUILD)/kivo_bench
	@$(BUILD)/kivo_shell_bench
	@/usr/bin/python3 -B bench/worker_render_bench.py

clean:
	rm -rf $(BUILD) compile_commands.json
