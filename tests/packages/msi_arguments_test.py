#!/usr/bin/env python3
"""The package builder refuses versions that are no plain directory name or
no valid installer version, before it writes anything, and escapes what it
puts into the installer source.

  msi_arguments_test.py --msi-script packaging/msi.py --launcher Qavorin.exe --module Framework.dll
"""

import argparse
import os
import subprocess
import sys
import tempfile

# (arguments beyond the common ones, expected to build)
CASES = [
    (["--version", ".."], False),
    (["--version", "."], False),
    (["--version", "..\\evil"], False),
    (["--version", "a/b"], False),
    (["--version", "C:2.0"], False),
    (["--version", ""], False),
    (["--version", "2.0."], False),
    (["--version", "2.0\n"], False),
    (["--version", "beta"], False),                      # no product version to derive
    (["--version", "beta", "--product-version", "1.2.3"], True),
    (["--version", "256.0"], False),                     # beyond 255.255.65535
    (["--version", "1.2.65536"], False),
    (["--version", "1.2.65535.99"], True),
    (["--version", "2.0", "--previous-version", "2.0", "--previous-module", "{module}"], False),
    (["--version", "2.0", "--previous-version", "1.0"], False),  # module missing
    (["--version", "2.0", "--previous-module", "{module}"], False),
    (["--version", "2.0", "--previous-version", "1.0", "--previous-module", "/nonexistent"], False),
    (["--version", "2.0", "--previous-version", "1.0", "--previous-module", "{module}"], True),
    (["--version", "1.0 <x>", "--product-version", "1.0"], False),  # not a Windows file name
    (["--version", "1.0 &'x", "--product-version", "1.0"], True),  # escaped, not injected
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--msi-script", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--module", required=True)
    args = parser.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory(prefix="qavorin-msiargs-") as scratch:
        for index, (extra, builds) in enumerate(CASES):
            out = os.path.join(scratch, "case%02d.msi" % index)
            extra = [a.replace("{module}", args.module) for a in extra]
            result = subprocess.run(
                [sys.executable, args.msi_script, "--platform", "win64", "--scope", "user",
                 "--launcher", args.launcher, "--module", args.module, "--out", out] + extra,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            built = result.returncode == 0 and os.path.exists(out)
            if built != builds or (not builds and os.path.exists(out)):
                failures += 1
                print("FAIL: %r: built=%s exit=%d: %s" % (extra, built, result.returncode,
                                                          result.stdout.decode(errors="replace")))
            if builds and built and "&'" in " ".join(extra):
                rows = subprocess.run(["msiinfo", "export", out, "Registry"],
                                      stdout=subprocess.PIPE).stdout.decode()
                if "\t1.0 &'x\t" not in rows:
                    failures += 1
                    print("FAIL: the value of pv was not kept as given: %r" % rows)
    print("%d failure(s)" % failures if failures else "package builder arguments checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
