# `make test` and `make demo` do all set-up themselves: a virtual environment for PYTHON, Pillow,
# pytest and the module built from this checkout.
PYTHON ?= $(shell ./scripts/find-python)
VENV ?= .venv/$(notdir $(PYTHON))
SANITIZE ?= OFF
# Release, or Debug: a build whose linker merges no equal literals and optimises nothing.
BUILD_TYPE ?= Release
BUILD_DIR ?= build/$(notdir $(PYTHON))-$(SANITIZE)
PIP_FLAGS ?=
TEST_ENV ?=
# Each compile of a source holds half a gigabyte; a few at a time is what the machine can carry.
export CMAKE_BUILD_PARALLEL_LEVEL ?= 3

STAMP := $(VENV)/.installed-$(SANITIZE)
SOURCES := $(shell find library stubs -type f) CMakeLists.txt pyproject.toml

.PHONY: test demo viewer bench install clean

$(VENV)/bin/python:
	$(PYTHON) -m venv $(VENV)
	$(VENV)/bin/python -m pip install -q --upgrade pip

# The stamp is taken before the build, so a source saved while it runs is built again next time.
$(STAMP): $(VENV)/bin/python $(SOURCES)
	touch $(VENV)/.building
	$(VENV)/bin/python -m pip install -q Pillow pytest
	LIBRARY_SANITIZE=$(SANITIZE) $(VENV)/bin/python -m pip install -q $(PIP_FLAGS) \
	    --config-settings=build-dir=$(BUILD_DIR) --config-settings=cmake.build-type=$(BUILD_TYPE) .
	rm -f $(VENV)/.installed-*
	mv $(VENV)/.building $(STAMP)

install: $(STAMP)

test: $(STAMP)
	env $(TEST_ENV) $(VENV)/bin/python -m pytest -q $(PYTEST_ARGS)

demo: $(STAMP)
	$(VENV)/bin/python demo/tour.py $(DEMO_ARGS)

# The reference viewer in a window: `make viewer VIEWER_ARGS=~/Pictures`.
viewer: $(STAMP)
	$(VENV)/bin/python viewer/main.py $(VIEWER_ARGS)

bench: $(STAMP)
	$(VENV)/bin/python bench/run.py

clean:
	rm -rf .venv build
