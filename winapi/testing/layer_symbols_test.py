#!/usr/bin/env python3
"""The product's images hold no copy of the layer and no test hook: nm reads
Qavorin.exe, Framework.dll and reg, none of which may define a function that
libwinapi.so exports as API; neither they nor libwinapi.so may define a
symbol of the test libraries (winapi_testing, base_test_support) or name the
test hooks, nor any symbol whose name holds "ForTesting".

  layer_symbols_test.py --nm nm --layer libwinapi.so --images <image>... \
      --test-libraries <archive>...
"""

import argparse
import subprocess
import sys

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
        raise SystemExit("%s failed on %s: %s" % (nm, path, result.stderr.decode(errors="replace")))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--layer", required=True)
    parser.add_argument("--images", nargs="+", required=True)
    parser.add_argument("--test-libraries", nargs="+", required=True)
    args = parser.parse_args()
    failures = []

    # The API: the C functions the layer exports (names the linker makes for
    # every object, such as _init, start with "_").
    layer = defined_symbols(args.nm, args.layer, dynamic=True)
    api = {name for name, kind in layer.items()
           if kind in "TtWi" and not name.startswith("_")}
    if len(api) < 50:
        failures.append("libwinapi.so exports only %d API functions: %r" % (len(api), sorted(api)))

    # The test libraries' own strong definitions, without the API functions
    # they define in front of the layer's.
    test_symbols = set()
    for library in args.test_libraries:
        for name, kind in defined_symbols(args.nm, library).items():
            if kind in "TDBR" and name not in api:
                test_symbols.add(name)

    for image in args.images:
        symbols = image_symbols(args.nm, image)
        copies = sorted(name for name in symbols if name in api)
        if copies:
            failures.append("%s defines layer functions: %s" % (image, " ".join(copies[:20])))
    for image in args.images + [args.layer]:
        symbols = image_symbols(args.nm, image)
        hooks = sorted(name for name in symbols if name in test_symbols)
        readable = image_symbols(args.nm, image, demangle=True)
        hooks += sorted(name for name in readable if any(part in name for part in TEST_NAME_PARTS))
        with open(image, "rb") as data:
            content = data.read()
        for part in ("system_info_test_seam",):
            if part.encode() in content or part.encode("utf-16-le") in content:
                hooks.append("the text %r" % part)
        if hooks:
            failures.append("%s holds test hooks: %s" % (image, " ".join(hooks[:20])))

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("layer symbols checked: %d API functions, %d test symbols, %d images"
          % (len(api), len(test_symbols), len(args.images)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
