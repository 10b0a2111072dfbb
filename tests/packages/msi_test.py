#!/usr/bin/env python3
"""The Windows Installer packages: their tables, and install, launch, upgrade
and removal under Wine.

For each scope (per user, per machine) three packages are built from the
given images: 1.0, 2.0 (keeping 1.0) and 3.0 (keeping 2.0). Their tables are
read with msiinfo; then, in a Wine prefix of the test's own, 1.0 is
installed, 2.0 and 3.0 are installed over it, and 3.0 is removed. After each
step the test checks the files, the value "pv" where the launcher reads it,
the Start-menu shortcut, and runs the installed launcher with the
development module, whose record (QAVORIN_DEV_RECORD) must show the version
just installed and debug.log must stay empty.

The 32-bit packages are installed and launched in a 32-bit prefix through
the 32-bit runner (scripts/wine32.sh), the 64-bit ones in a 64-bit prefix.

  msi_test.py --platform win32|win64 --launcher Qavorin.exe --module Framework.dll
      --msi-script packaging/msi.py --wine wine64 --prefix <wine prefix dir>
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from checks import Failures

VERSIONS = [("1.0", None), ("2.0", "1.0"), ("3.0", "2.0")]
TIMEOUT = 300



def msiinfo_table(package, table):
    """The rows of a table as dicts (msiinfo export: names, types, table line)."""
    out = subprocess.run(["msiinfo", "export", package, table], check=True,
                         stdout=subprocess.PIPE, timeout=60).stdout.decode()
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]


def msiinfo_summary(package):
    out = subprocess.run(["msiinfo", "suminfo", package], check=True,
                         stdout=subprocess.PIPE, timeout=60).stdout.decode()
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def directory_path(directories, key):
    """The install path of a Directory row as the list of its names."""
    rows = {row["Directory"]: row for row in directories}
    path = []
    while key in rows and key != "TARGETDIR":
        name = rows[key]["DefaultDir"].split(":")[-1].split("|")[-1]
        path.insert(0, key if name == "." else name)
        key = rows[key]["Directory_Parent"]
    return path


def inspect(package, platform, scope, version, previous, failures):
    """The tables of one package."""
    what = "%s %s %s: " % (platform, scope, version)
    check = lambda condition, text: failures.check(condition, what + text)

    summary = msiinfo_summary(package)
    check(summary.get("Template", "").split(";")[0] == ("x64" if platform == "win64" else "Intel"),
          "template %r" % summary.get("Template"))
    # Word count bit 8: the per-user package asks for no elevation.
    word_count = int(summary.get("Source", "0").split()[0])
    check(bool(word_count & 8) == (scope == "user"), "word count %d" % word_count)

    properties = {row["Property"]: row["Value"] for row in msiinfo_table(package, "Property")}
    check(properties.get("ALLUSERS") == ("1" if scope == "machine" else None),
          "ALLUSERS %r" % properties.get("ALLUSERS"))

    registry = msiinfo_table(package, "Registry")
    # Root 1 is HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE; the key "\" the root itself.
    expected_root = "1" if scope == "user" else "2"
    check([(r["Root"], r["Key"], r["Name"], r["Value"]) for r in registry]
          == [(expected_root, "\\", "pv", version)], "registry rows %r" % registry)

    directories = msiinfo_table(package, "Directory")
    components = {row["Component"]: row for row in msiinfo_table(package, "Component")}
    files = msiinfo_table(package, "File")
    installed = sorted(
        "/".join(directory_path(directories, components[f["Component_"]]["Directory_"])
                 + [f["FileName"].split("|")[-1]]) for f in files)
    base = {"user": "LocalAppDataFolder/Programs/Qavorin",
            "machine": ("ProgramFiles64Folder" if platform == "win64" else "ProgramFilesFolder")
            + "/Qavorin"}[scope]
    expected = [base + "/Qavorin.exe", base + "/%s/Framework.dll" % version]
    if previous:
        expected.append(base + "/%s/Framework.dll" % previous)
    check(installed == sorted(expected), "files %r, expected %r" % (installed, sorted(expected)))
    attributes = {int(c["Attributes"]) & 256 for c in components.values()}
    check(attributes == {256 if platform == "win64" else 0}, "64-bit component bits %r" % attributes)

    shortcuts = msiinfo_table(package, "Shortcut")
    check(len(shortcuts) == 1 and shortcuts[0]["Directory_"] == "ProgramMenuFolder"
          and shortcuts[0]["Target"] == "[INSTALLDIR]Qavorin.exe"
          and shortcuts[0]["WkDir"] == "INSTALLDIR", "shortcut rows %r" % shortcuts)

    # The files, then the value, then the old product goes, then this one is
    # registered (so that the old one's removal cannot unregister it).
    sequence = {row["Action"]: int(row["Sequence"])
                for row in msiinfo_table(package, "InstallExecuteSequence")}
    order = ["InstallFiles", "WriteRegistryValues", "InstallExecute", "RemoveExistingProducts",
             "PublishProduct", "InstallFinalize"]
    check(all(action in sequence for action in order)
          and [sequence[a] for a in order] == sorted(sequence[a] for a in order),
          "execute sequence %r" % {a: sequence.get(a) for a in order})

    upgrade = msiinfo_table(package, "Upgrade")
    check(any(row["VersionMax"] == version + ".0" and row["ActionProperty"] == "WIX_UPGRADE_DETECTED"
              for row in upgrade), "upgrade rows %r" % upgrade)
    return upgrade[0]["UpgradeCode"] if upgrade else None


class Wine:
    def __init__(self, wine, prefix, platform):
        self.wine = wine
        self.platform = platform
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("Framework_VERSION", "QAVORIN_DEV_RECORD", "QAVORIN_DEV_RESULT"):
            self.env.pop(name, None)
        # The 32-bit runner names the server that serves its prefix.
        self.server = os.environ.get("WINESERVER", "wineserver")
        self.prefix = prefix
        self.drive_c = os.path.join(prefix, "drive_c")

    def run(self, args, **kwargs):
        # Wine's service processes may outlive the call: no pipe of ours may
        # reach them, except the output this call reads.
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        return subprocess.run([self.wine] + args, env=self.env, stdin=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT, **kwargs)

    def start(self):
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            print("wine: creating the prefix %s" % self.prefix, flush=True)
            self.run(["wineboot", "--init"])
        subprocess.run([self.server, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineboot"])

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_path(self, path):
        if path.startswith(self.drive_c + "/"):
            return "C:\\" + path[len(self.drive_c) + 1:].replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def msiexec(self, switch, package):
        return self.run(["msiexec", switch, self.windows_path(package), "/qn"]).returncode

    def pv(self, root):
        result = self.run(["reg", "query", root, "/v", "pv"], stdout=subprocess.PIPE)
        for line in result.stdout.decode(errors="replace").splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[0] == "pv" and fields[1] == "REG_SZ":
                return fields[2]
        return None

    def install_dir(self, scope):
        if scope == "machine":
            # A 32-bit package goes to the 32-bit Program Files folder: its own
            # name in a 64-bit prefix, the only one in a 32-bit prefix.
            folder = "Program Files"
            if self.platform == "win32" and os.path.isdir(os.path.join(self.drive_c,
                                                                      "Program Files (x86)")):
                folder = "Program Files (x86)"
            return os.path.join(self.drive_c, folder, "Qavorin")
        homes = [h for h in glob.glob(os.path.join(self.drive_c, "users", "*"))
                 if os.path.basename(h) != "Public"]
        return os.path.join(homes[0], "AppData", "Local", "Programs", "Qavorin")

    def shortcuts(self):
        return (glob.glob(os.path.join(self.drive_c, "users", "*", "AppData", "Roaming", "Microsoft",
                                       "Windows", "Start Menu", "Programs", "Qavorin.lnk"))
                + glob.glob(os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows",
                                         "Start Menu", "Programs", "Qavorin.lnk")))

    def launch_command(self, exe):
        return [self.wine, self.windows_path(exe)]


def listing(directory):
    found = []
    for root, dirs, files in os.walk(directory):
        for name in files:
            found.append(os.path.relpath(os.path.join(root, name), directory).replace(os.sep, "/"))
    return sorted(found)


def check_installed(wine, scope, version, kept, scratch, failures):
    what = "%s %s after installing %s: " % (wine.platform, scope, version)
    check = lambda condition, text: failures.check(condition, what + text)
    app = wine.install_dir(scope)
    expected = sorted(["Qavorin.exe", "%s/Framework.dll" % version]
                      + (["%s/Framework.dll" % kept] if kept else []))
    check(listing(app) == expected, "files %r, expected %r" % (listing(app), expected))
    root, other = ("HKCU", "HKLM") if scope == "user" else ("HKLM", "HKCU")
    check(wine.pv(root) == version, "%s pv %r" % (root, wine.pv(root)))
    check(wine.pv(other) is None, "%s pv %r, expected none" % (other, wine.pv(other)))
    check(len(wine.shortcuts()) == 1, "shortcuts %r" % wine.shortcuts())

    command = wine.launch_command(os.path.join(app, "Qavorin.exe"))
    record = os.path.join(scratch, "record-%s-%s.txt" % (scope, version))
    env = dict(wine.env, QAVORIN_DEV_RECORD=wine.windows_path(record))
    result = subprocess.run(command, env=env, cwd=scratch, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    check(result.returncode == 0, "launcher exit code %d" % result.returncode)
    recorded = open(record, encoding="utf-8").read().splitlines() if os.path.exists(record) else []
    where = wine.windows_path(os.path.join(app, version))
    expected_record = ["entry instance=launcher version=%s cwd=%s" % (version, where),
                       "relaunch cwd=%s" % where]
    check([line.lower() for line in recorded] == [line.lower() for line in expected_record],
          "module recorded %r, expected %r" % (recorded, expected_record))
    log = os.path.join(app, "debug.log")
    logged = open(log, "rb").read() if os.path.exists(log) else b""
    check(logged == b"", "debug.log holds %r" % logged)


def scenario(wine, args, scope, packages, scratch, failures):
    app = wine.install_dir(scope)
    if os.path.exists(app):
        failures.check(False, "%s %s: %s exists before the test (a leftover of an earlier "
                       "run? remove the prefix %s)" % (wine.platform, scope, app, wine.prefix))
        return
    installed = None
    try:
        for (version, previous), package in zip(VERSIONS, packages):
            status = wine.msiexec("/i", package)
            if not failures.check(status == 0, "%s %s: msiexec /i %s exit code %d"
                                  % (wine.platform, scope, version, status)):
                return
            installed = package
            check_installed(wine, scope, version, previous, scratch, failures)
            if os.path.exists(os.path.join(app, "debug.log")):
                os.remove(os.path.join(app, "debug.log"))
        status = wine.msiexec("/x", installed)
        installed = None
        what = "%s %s after removal: " % (wine.platform, scope)
        failures.check(status == 0, what + "msiexec /x exit code %d" % status)
        failures.check(not os.path.exists(app), what + "%s left: %r" % (app, listing(app)))
        failures.check(wine.pv("HKCU") is None and wine.pv("HKLM") is None, what + "pv left")
        failures.check(not wine.shortcuts(), what + "shortcut left: %r" % wine.shortcuts())
    finally:
        if installed:
            wine.msiexec("/x", installed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=("win32", "win64"), required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--msi-script", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()

    failures = Failures()
    scratch = tempfile.mkdtemp(prefix="qavorin-msi-")
    wine = Wine(args.wine, os.path.abspath(args.prefix), args.platform)
    try:
        packages = {}
        codes = {}
        for scope in ("user", "machine"):
            packages[scope] = []
            for version, previous in VERSIONS:
                package = os.path.join(scratch, "Qavorin-%s-%s-%s.msi" % (version, args.platform, scope))
                command = [sys.executable, args.msi_script, "--platform", args.platform,
                           "--scope", scope, "--launcher", args.launcher, "--module", args.module,
                           "--version", version, "--out", package]
                if previous:
                    command += ["--previous-version", previous, "--previous-module", args.module]
                subprocess.run(command, check=True, timeout=TIMEOUT)
                packages[scope].append(package)
                code = inspect(package, args.platform, scope, version, previous, failures)
                codes.setdefault(scope, set()).add(code)
        # One upgrade code per kind of package, shared by its versions.
        failures.check(all(len(c) == 1 for c in codes.values())
                       and codes["user"] != codes["machine"], "upgrade codes %r" % codes)

        wine.start()
        try:
            for scope in ("user", "machine"):
                scenario(wine, args, scope, packages[scope], scratch, failures)
        finally:
            wine.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    return failures.report("all package checks passed")


if __name__ == "__main__":
    sys.exit(main())
