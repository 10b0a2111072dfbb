"""The product's images hold no copy of the layer and no test hook: nm reads
Qavorin.exe, Framework.dll and reg, none of which may define a function that
libwinapi.so exports as API; neither they nor libwinapi.so may define a
symbol of the test libraries (winapi_testing, winapi_scoped_temp_dir,
base_test_support) or name the test hooks, nor any symbol whose name holds
"ForTesting". conftest.py names the options.
"""

import subprocess

import pytest

# Parts of the test hooks' names, also where a test library changes.
TEST_NAME_PARTS = ("FailCreateFile", "FailCreateMutex", "LimitFileWrites", "ClearFaults",
                   "TemporaryRegistry", "system_info_test_seam", "SetReported",
                   "ResetReportedSystem", "MutexLockFilePath", "SetMutexTemporaryFolder",
                   "ForTesting", "winapi::testing", "base::test::")


def defined_symbols(nm, path, dynamic=False, demangle=False):
    """{name: type letter} of the symbols `path` defines."""
    command = [nm, "--defined-only"]
    if dynamic:
        command.append("-D")
    if demangle:
        command.append("-C")
    result = subprocess.run(command + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=120)
    if result.returncode != 0:
        pytest.fail(f"{nm} failed on {path}: {result.stderr.decode(errors='replace')}")
    symbols = {}
    for line in result.stdout.decode(errors="replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and len(parts[1]) == 1:
            symbols[parts[2]] = parts[1]
    return symbols


def image_symbols(nm, path, demangle=False):
    """Every symbol `path` defines, from its symbol table and its dynamic one."""
    symbols = defined_symbols(nm, path, demangle=demangle)
    symbols.update(defined_symbols(nm, path, dynamic=True, demangle=demangle))
    return symbols


@pytest.fixture(scope="module")
def options(request):
    return request.config.option


@pytest.fixture(scope="module")
def api(options):
    """The C functions the layer exports (names the linker makes for every
    object, such as _init, start with "_")."""
    layer = defined_symbols(options.nm, options.layer, dynamic=True)
    return {name for name, kind in layer.items() if kind in "TtWi" and not name.startswith("_")}


@pytest.fixture(scope="module")
def hook_symbols(options, api):
    """The test libraries' own strong definitions, without the API functions
    they define in front of the layer's."""
    symbols = set()
    for library in options.test_libraries:
        for name, kind in defined_symbols(options.nm, library).items():
            if kind in "TDBR" and name not in api:
                symbols.add(name)
    return symbols


def test_layer_exports_the_api(api):
    assert len(api) >= 50, f"libwinapi.so exports only {len(api)} API functions: {sorted(api)!r}"


def test_image_defines_no_layer_function(options, api, image):
    symbols = image_symbols(options.nm, image)
    copies = sorted(name for name in symbols if name in api)
    assert not copies, f"{image} defines layer functions: {' '.join(copies[:20])}"


def test_image_holds_no_test_hook(options, hook_symbols, image_or_layer):
    image = image_or_layer
    symbols = image_symbols(options.nm, image)
    hooks = sorted(name for name in symbols if name in hook_symbols)
    readable = image_symbols(options.nm, image, demangle=True)
    hooks += sorted(name for name in readable if any(part in name for part in TEST_NAME_PARTS))
    with open(image, "rb") as data:
        content = data.read()
    for part in ("system_info_test_seam",):
        if part.encode() in content or part.encode("utf-16-le") in content:
            hooks.append(f"the text {part!r}")
    assert not hooks, f"{image} holds test hooks: {' '.join(hooks[:20])}"
