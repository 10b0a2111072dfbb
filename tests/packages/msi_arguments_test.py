#!/usr/bin/env python3
"""The package builder checks every input before it writes anything: a
refused input is a non-zero exit, one line on standard error naming the
fault, and no package (nor a partial one) in the output folder. It also
escapes what it puts into the installer source.

Modules that are no DLL of the package's machine, or whose entry functions
are missing or exported under decorated names, are made here as small
images; the vendor module built with WINAPI exports (--stdcall-module) is
the real mistake, decorated on i686.

  msi_arguments_test.py --msi-script packaging/msi.py --platform win32|win64
      --launcher Qavorin.exe --module Framework.dll --stdcall-module Framework.dll
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

from checks import Failures

MACHINES = {"win32": 0x014C, "win64": 0x8664}
EXPORTS = ["QavorinInstance", "RelaunchKeldrinWithNewCommandLineIfNeeded"]


def make_image(machine, dll=True, exports=EXPORTS, truncate=None):
    """A minimal PE image: headers and one section holding the export table."""
    plus = machine == 0x8664
    optional_size = 240 if plus else 224
    names = b"".join(name.encode() + b"\0" for name in exports)
    count = len(exports)
    rva = 0x1000
    table = rva + 40
    name_pointers = table + 4 * count
    ordinals = name_pointers + 4 * count
    strings = ordinals + 2 * count
    pointers, at = [], strings
    for name in exports:
        pointers.append(at)
        at += len(name) + 1
    section = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0, 1, count, count, table, name_pointers,
                          ordinals)
    section += struct.pack("<%dI" % count, *([0x2000] * count))
    section += struct.pack("<%dI" % count, *pointers)
    section += struct.pack("<%dH" % count, *range(count))
    section += names
    section += b"\0" * (-len(section) % 0x200)

    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, 0x20B if plus else 0x10B)
    struct.pack_into("<I", optional, 108 if plus else 92, 16)
    struct.pack_into("<II", optional, (112 if plus else 96), rva, len(section))
    characteristics = 0x2022 if dll else 0x0022
    headers = b"MZ" + b"\0" * 58 + struct.pack("<I", 64)
    headers += b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size,
                                       characteristics)
    headers += bytes(optional)
    headers += struct.pack("<8sIIIIIIHHI", b".edata", len(section), rva, len(section), 0x200,
                           0, 0, 0, 0, 0x40000040)
    image = headers + b"\0" * (0x200 - len(headers)) + section
    return image[:truncate] if truncate else image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("msi-script", "launcher", "module", "stdcall-module"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--platform", choices=("win32", "win64"), required=True)
    args = parser.parse_args()
    machine = MACHINES[args.platform]
    other = MACHINES["win64" if args.platform == "win32" else "win32"]

    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="qavorin-msiargs-") as scratch:
        fixtures = {
            "text": b"not an image\n",
            "other_machine": make_image(other),
            "program": make_image(machine, dll=False),
            "decorated": make_image(machine, exports=["_QavorinInstance@4", EXPORTS[1]]),
            "decorated_plain": make_image(machine, exports=[EXPORTS[0], "%s@0" % EXPORTS[1]]),
            "no_relaunch": make_image(machine, exports=EXPORTS[:1]),
            "truncated": make_image(machine, truncate=0x230),
            "good": make_image(machine),
        }
        for name, data in fixtures.items():
            with open(os.path.join(scratch, name + ".dll"), "wb") as f:
                f.write(data)
        with open(os.path.join(scratch, "not.ico"), "wb") as f:
            f.write(b"GIF89a")
        fixture = lambda name: os.path.join(scratch, name + ".dll")
        namespace = "0c6ad9a4-3e57-4b7e-a1f9-5d2c8e0b7f13"
        own = ["--name", "Tessaly", "--guid-namespace", namespace,
               "--version-key", "Software\\Tessaly"]

        # (arguments beyond the common ones, a fragment of the refusal or None
        # when the package must be built)
        cases = [
            (["--version", ".."], "not a plain directory name"),
            (["--version", "."], "not a plain directory name"),
            (["--version", "..\\evil"], "not a plain directory name"),
            (["--version", "a/b"], "not a plain directory name"),
            (["--version", "C:2.0"], "not a plain directory name"),
            (["--version", ""], "not a plain directory name"),
            (["--version", "2.0."], "not a plain directory name"),
            (["--version", "2.0\n"], "not a plain directory name"),
            (["--version", "beta"], "give --product-version"),
            (["--version", "beta", "--product-version", "1.2.3"], None),
            (["--version", "256.0"], "exceeds 255.255.65535"),
            (["--version", "1.2.65536"], "exceeds 255.255.65535"),
            # The installer compares three fields: 1.0.0.1 and 1.0.0.2 would be
            # one version to it.
            (["--version", "1.0.0.1"], "fourth field"),
            (["--version", "1.0.0.2", "--product-version", "1.0.0.2"], "fourth field"),
            (["--version", "1.0.0.2", "--product-version", "1.0.2"], None),
            (["--version", "1.2.3.0"], None),
            (["--version", "2.0", "--previous-version", "2.0", "--previous-module", "{module}"],
             "the previous version is this version"),
            (["--version", "2.0", "--previous-version", "1.0"], "give both"),
            (["--version", "2.0", "--previous-module", "{module}"], "give both"),
            (["--version", "2.0", "--previous-version", "1.0", "--previous-module",
              "/nonexistent"], "no such file"),
            (["--version", "2.0", "--previous-version", "1.0", "--previous-module",
              fixture("other_machine")], "is built for"),
            (["--version", "2.0", "--previous-version", "1.0", "--previous-module", "{module}"],
             None),
            (["--version", "1.0 <x>", "--product-version", "1.0"], "not a plain directory name"),
            (["--version", "1.0 &'x", "--product-version", "1.0"], None),  # escaped, not injected
            # The module and the launcher.
            (["--version", "1.0", "--module", fixture("text")], "not a Windows image"),
            (["--version", "1.0", "--module", fixture("truncated")], "truncated"),
            (["--version", "1.0", "--module", fixture("other_machine")], "is built for"),
            (["--version", "1.0", "--module", fixture("program")], "expected a DLL"),
            (["--version", "1.0", "--module", fixture("decorated")],
             "exports _QavorinInstance@4, a decorated (stdcall) name"),
            (["--version", "1.0", "--module", fixture("decorated_plain")],
             "RelaunchKeldrinWithNewCommandLineIfNeeded@0, a decorated"),
            (["--version", "1.0", "--module", fixture("no_relaunch")],
             "does not export RelaunchKeldrinWithNewCommandLineIfNeeded"),
            (["--version", "1.0", "--module", fixture("good")], None),
            (["--version", "1.0", "--module", scratch], "no such file"),
            (["--version", "1.0", "--launcher", "{module}"], "expected a program"),
            (["--version", "1.0", "--launcher", fixture("good")], "expected a program"),
            # Where the package goes.
            (["--version", "1.0", "--out", os.path.join(scratch, "missing", "x.msi")],
             "does not exist"),
            (["--version", "1.0", "--out", scratch], "is a folder"),
            (["--version", "1.0", "--wixl", "false"], "wixl failed"),
            # Identity.
            (["--version", "1.0", "--name", "Tessaly"], "needs --guid-namespace"),
            (["--version", "1.0", "--version-key", "Software\\Tessaly"], "needs --guid-namespace"),
            (["--version", "1.0", "--guid-namespace", namespace], "own --folder and --version-key"),
            (["--version", "1.0"] + own, None),
            (["--version", "1.0", "--folder", "Qavorin"] + own, "own --folder"),
            (["--version", "1.0", "--guid-namespace", "not-a-guid", "--name", "T"], "not a GUID"),
            (["--version", "1.0", "--name", "T/x", "--guid-namespace", namespace], "name"),
            (["--version", "1.0", "--version-key", "Software\\\\T"] + own[:4], "version key"),
            (["--version", "1.0", "--version-key", "\\Software"] + own[:4], "version key"),
            (["--version", "1.0", "--manufacturer", "A\tB"], "manufacturer"),
            (["--version", "1.0", "--help-link", "javascript:x"], "not an http"),
            (["--version", "1.0", "--about-link", "https://example.invalid/\"x"], "not an http"),
            (["--version", "1.0", "--icon", os.path.join(scratch, "not.ico")], "not an .ico"),
            (["--version", "1.0", "--help-link", "https://example.invalid/help"], None),
        ]
        # The previous release's package: one of this kind, not newer.
        previous = os.path.join(scratch, "previous-2.0.msi")
        subprocess.run([sys.executable, args.msi_script, "--platform", args.platform,
                        "--scope", "user", "--launcher", args.launcher, "--module", args.module,
                        "--version", "2.0", "--out", previous], check=True, timeout=120)
        cases += [
            (["--version", "3.0", "--previous-package", previous], None),
            (["--version", "1.0", "--previous-package", previous], "newer than"),
            (["--version", "2.0", "--previous-package", previous],
             "the previous version is this version"),
            (["--version", "3.0", "--previous-package", previous] + own,
             "is no %s user package of Tessaly" % args.platform),
            (["--version", "3.0", "--previous-package", fixture("text")],
             "not an installer package"),
            (["--version", "3.0", "--previous-package", previous, "--previous-version", "2.0",
              "--previous-module", "{module}"], "give --previous-package, or"),
        ]
        if args.platform == "win32":
            cases.append((["--version", "1.0", "--module", args.stdcall_module],
                          "QavorinInstance@4, a decorated (stdcall) name"))

        for index, (extra, refusal) in enumerate(cases):
            out = os.path.join(scratch, "case%02d.msi" % index)
            extra = [a.replace("{module}", args.module) for a in extra]
            command = [sys.executable, args.msi_script, "--platform", args.platform,
                       "--scope", "user", "--launcher", args.launcher, "--module", args.module,
                       "--out", out] + extra
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=120)
            said = result.stderr.decode(errors="replace").strip().splitlines()
            what = "%r: " % extra
            if refusal is None:
                failures.check(result.returncode == 0 and os.path.isfile(out),
                               what + "not built: exit %d, %r" % (result.returncode, said))
            else:
                failures.check(result.returncode != 0, what + "built, expected a refusal")
                failures.check(len(said) == 1 and said[0].startswith("msi.py: ")
                               and refusal in said[0],
                               what + "said %r, expected one line with %r" % (said, refusal))
                left = [n for n in os.listdir(scratch) if n.startswith(("case%02d" % index,
                                                                        ".case%02d" % index))]
                failures.check(not left, what + "left %r" % left)
            if refusal is None and "&'" in " ".join(extra):
                rows = subprocess.run(["msiinfo", "export", out, "Registry"],
                                      stdout=subprocess.PIPE).stdout.decode()
                failures.check("\t1.0 &'x\t" in rows,
                               "the value of pv was not kept as given: %r" % rows)
    return failures.report("package builder arguments checked")


if __name__ == "__main__":
    sys.exit(main())
