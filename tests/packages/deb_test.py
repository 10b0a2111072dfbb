#!/usr/bin/env python3
"""The Debian package: built with CPack, its control fields and contents read
with dpkg-deb, the run paths of its images read with readelf (the layer
libwinapi.so lies beside the programs, which find it through $ORIGIN and
nowhere else), then unpacked into a temporary root where the launcher runs
with the development module in a version directory named by "pv", set with
the package's own "reg" program in the machine registry (the launcher lies
in /opt, the Program Files folder of the Linux side).

  deb_test.py --config <build>/CPackConfig.cmake --cpack cpack --version <v>
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from checks import Failures

EXPECTED_FILES = {
    "./opt/qavorin/Qavorin.exe": True,   # executable
    "./opt/qavorin/reg": True,
    "./opt/qavorin/libwinapi.so": None,
    "./opt/qavorin/development-module/Framework.dll": None,
    "./opt/qavorin/INSTALL.txt": False,
}


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=240, **kwargs)


# The images that link the layer, below /opt/qavorin.
LAYER_USERS = ("Qavorin.exe", "reg", "development-module/Framework.dll")


def dynamic_entries(image):
    """(NEEDED names, run path entries) from the dynamic section of `image`."""
    needed = []
    paths = []
    for line in run(["readelf", "-d", image]).stdout.decode(errors="replace").splitlines():
        if "(NEEDED)" in line or "(RPATH)" in line or "(RUNPATH)" in line:
            value = line[line.index("[") + 1:line.rindex("]")]
            if "(NEEDED)" in line:
                needed.append(value)
            else:
                paths.extend(value.split(":"))
    return needed, paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    failures = Failures()
    check = failures.check

    scratch = tempfile.mkdtemp(prefix="qavorin-deb-")
    try:
        result = run([args.cpack, "-G", "DEB", "--config", args.config, "-B", scratch])
        packages = glob.glob(os.path.join(scratch, "*.deb"))
        if not check(result.returncode == 0 and len(packages) == 1,
                     "cpack made %r: %s" % (packages, result.stdout.decode(errors="replace"))):
            return 1
        package = packages[0]
        check(os.path.basename(package).startswith("qavorin_%s" % args.version),
              "package file name %s" % os.path.basename(package))

        fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Section",
                     "Description"):
            fields[name] = run(["dpkg-deb", "-f", package, name]).stdout.decode().strip()
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        for name, expected in (("Package", "qavorin"), ("Version", args.version),
                               ("Architecture", arch)):
            check(fields[name] == expected, "%s is %r, expected %r" % (name, fields[name], expected))
        check(fields["Maintainer"] != "", "no Maintainer")
        check("libc6" in fields["Depends"] and "libstdc++6" in fields["Depends"],
              "Depends %r lacks libc6 or libstdc++6" % fields["Depends"])
        check("/etc/qavorin/machine.reg" in fields["Description"],
              "the description does not name the machine registry file")

        listing = run(["dpkg-deb", "-c", package]).stdout.decode().splitlines()
        entries = {}
        for line in listing:
            parts = line.split(None, 5)
            if len(parts) == 6:
                entries[parts[5].split(" -> ")[0]] = parts[0]
        files = {path: mode for path, mode in entries.items() if not mode.startswith("d")}
        check(sorted(files) == sorted(EXPECTED_FILES),
              "contents %r, expected %r" % (sorted(files), sorted(EXPECTED_FILES)))
        for path, executable in EXPECTED_FILES.items():
            mode = files.get(path, "")
            if executable is not None and mode:
                check((mode[3] == "x") == executable, "%s has mode %s" % (path, mode))
        outside = [p for p in entries if not (p + "/").startswith(("./opt/qavorin/", "./opt/"))
                   and p not in ("./",)]
        check(not outside, "entries outside /opt/qavorin: %r" % outside)

        # Unpacked into a root of its own, the launcher runs from /opt.
        root = os.path.join(scratch, "root")
        check(run(["dpkg-deb", "-x", package, root]).returncode == 0, "dpkg-deb -x failed")
        app = os.path.join(root, "opt", "qavorin")
        for image in LAYER_USERS:
            needed, paths = dynamic_entries(os.path.join(app, image))
            check("libwinapi.so" in needed, "%s does not link libwinapi.so: %r" % (image, needed))
            check(paths == ["$ORIGIN"], "%s has the run path %r, expected $ORIGIN" % (image, paths))
        needed, paths = dynamic_entries(os.path.join(app, "libwinapi.so"))
        check(paths in ([], ["$ORIGIN"]), "libwinapi.so has the run path %r" % paths)
        check("libwinapi" not in fields["Depends"],
              "Depends %r names the package's own library" % fields["Depends"])
        os.makedirs(os.path.join(app, "2.0"))
        shutil.copy(os.path.join(app, "development-module", "Framework.dll"),
                    os.path.join(app, "2.0"))
        registry = os.path.join(scratch, "registry")
        env = {k: v for k, v in os.environ.items()
               if k not in ("Framework_VERSION", "QAVORIN_DEV_RESULT")}
        env.update(QAVORIN_REGISTRY_DIR=registry, QAVORIN_FOLDER_ROOT=root,
                   QAVORIN_DEV_RECORD=os.path.join(scratch, "record.txt"))
        result = run([os.path.join(app, "reg"), "add", "HKLM", "/v", "pv", "/d", "2.0", "/f"],
                     env=env)
        check(result.returncode == 0, "reg add failed: %s" % result.stdout.decode(errors="replace"))
        check(os.path.exists(os.path.join(registry, "machine.reg")),
              "reg add HKLM wrote no machine.reg")
        result = run([os.path.join(app, "Qavorin.exe")], env=env, cwd=scratch)
        check(result.returncode == 0, "launcher exit code %d" % result.returncode)
        record_path = os.path.join(scratch, "record.txt")
        recorded = open(record_path).read().splitlines() if os.path.exists(record_path) else []
        where = os.path.join(app, "2.0").replace("/", "\\")
        expected = ["entry instance=launcher version=2.0 cwd=%s" % where, "relaunch cwd=%s" % where]
        check(recorded == expected, "module recorded %r, expected %r" % (recorded, expected))
        log = os.path.join(app, "debug.log")
        check(not os.path.exists(log) or os.path.getsize(log) == 0,
              "debug.log: %r" % (open(log, "rb").read() if os.path.exists(log) else b""))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    return failures.report("Debian package checks passed")


if __name__ == "__main__":
    sys.exit(main())
