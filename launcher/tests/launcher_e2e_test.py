#!/usr/bin/env python3
"""The launcher end to end, as a user runs it.

Each case installs Qavorin.exe (and the module variants it needs) in a fresh
directory, sets the registry, the environment and the command line, runs the
launcher as its own process, and checks the exit code (always 0), the lines of
debug.log beside the executable (time field by pattern), and what the module
recorded (see framework_dev.cc).

Natively (Linux) the registry lives in a temporary directory
(QAVORIN_REGISTRY_DIR, set with the "reg" program given) and the Program Files
folder below a temporary folder root (QAVORIN_FOLDER_ROOT: <root>/opt). Under
Wine the prefix's own registry is used (wine reg) and the installations lie in
the prefix's Program Files folders or in a temporary directory (drive Z:).

  launcher_e2e_test.py --launcher Qavorin.exe --module Framework.dll
      --module-no-entry <dll> --module-no-relaunch <dll>
      (--reg <reg> | --wine <wine64>) [-k <case name part>]
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

RELAUNCH_MISSING = (205, "Could not find exported function "
                         "RelaunchKeldrinWithNewCommandLineIfNeeded")
LOG_LINE = re.compile(r"\[(\d{4})/(\d{6}):ERROR:MainLoader\((\d+)\)\] (.*)")

# A 127-unit version is read from the environment; a 128-unit one is not.
VERSION_127 = "0" + ".0" * 63
VERSION_128 = "10" + ".0" * 63
assert len(VERSION_127) == 127 and len(VERSION_128) == 128


class Case:
    """One launch.

    modules: {directory relative to the installation: variant}, "" for beside
      the executable; variants "dev", "no_entry", "no_relaunch", and files
      that are no module: "truncated" (the first half of "dev"), "text" and
      "fifo".
    registry: {("HKCU"|"HKLM", value name): text}, values directly under the
      root, where the launcher reads them.
    record: the lines the module records, with {app} for the installation.
    log: (line number, text) of each debug.log line, with {app} as above.
    """

    def __init__(self, name, modules, record, log=(), install="outside", exe="Qavorin.exe",
                 args=(), env=None, registry=None, directory="", only=None):
        self.name = name
        # Appended to the installation's directory name ("{name}" in module
        # directories stands for that name); `only` is "native" or "wine"
        # for a case that concerns one platform.
        self.directory = directory
        self.only = only
        self.modules = modules
        self.record = list(record)
        self.log = list(log)
        self.install = install
        self.exe = exe
        self.args = list(args)
        self.env = env or {}
        self.registry = registry or {}


def entry(version, where):
    return ["entry instance=launcher version=%s cwd=%s" % (version, where),
            "relaunch cwd=%s" % where]


CASES = [
    Case("module beside the executable: nothing else is read",
         modules={"": "dev", "2.0": "dev", "9.9": "dev"},
         env={"Framework_VERSION": "9.9"}, registry={("HKCU", "pv"): "2.0"},
         record=entry("", "{app}")),
    Case("good switch: neither the environment nor the registry is read",
         modules={"1.2.3": "dev", "2.0": "dev"}, args=["--keldrin-version=1.2.3"],
         env={"Framework_VERSION": "abc"}, registry={("HKCU", "pv"): "2.0"},
         record=entry("1.2.3", "{app}\\1.2.3")),
    Case("bad switch ends the lookup",
         modules={"2.0": "dev"}, args=["--keldrin-version=1.02"],
         env={"Framework_VERSION": "abc"}, registry={("HKCU", "pv"): "2.0"},
         record=[], log=[(128, "Invalid command line version: 1.02"), RELAUNCH_MISSING]),
    Case("bad environment value, then the registry",
         modules={"2.0": "dev"}, env={"Framework_VERSION": "abc"},
         registry={("HKCU", "pv"): "2.0"},
         record=entry("2.0", "{app}\\2.0"), log=[(138, "Invalid environment version: abc")]),
    Case("environment value of 127 units",
         modules={VERSION_127: "dev", "2.0": "dev"}, env={"Framework_VERSION": VERSION_127},
         registry={("HKCU", "pv"): "2.0"},
         record=entry(VERSION_127, "{app}\\" + VERSION_127)),
    Case("environment value of 128 units is ignored without a message",
         modules={"2.0": "dev"}, env={"Framework_VERSION": VERSION_128},
         registry={("HKCU", "pv"): "2.0"},
         record=entry("2.0", "{app}\\2.0")),
    Case("opv wins when Qavorin.exe is there",
         modules={"3.0": "dev", "2.0": "dev"},
         registry={("HKCU", "opv"): "3.0", ("HKCU", "pv"): "2.0"},
         record=entry("3.0", "{app}\\3.0")),
    Case("pv without opv",
         modules={"2.0": "dev"}, registry={("HKCU", "pv"): "2.0"},
         record=entry("2.0", "{app}\\2.0")),
    Case("opv is not read without Qavorin.exe",
         modules={"3.0": "dev", "2.0": "dev"}, exe="Launcher.exe",
         registry={("HKCU", "opv"): "3.0", ("HKCU", "pv"): "2.0"},
         record=entry("2.0", "{app}\\2.0")),
    Case("a registry name that is no version",
         modules={"beta": "dev"}, registry={("HKCU", "pv"): "beta"},
         record=entry("beta", "{app}\\beta")),
    Case("a registry name without its directory",
         modules={}, registry={("HKCU", "pv"): "beta"}, record=[],
         log=[(157, "Failed to load Keldrin DLL from {app}\\beta\\Framework.dll"),
              RELAUNCH_MISSING]),
    Case("a registry text that climbs out of the installation",
         modules={"..\\escape": "dev"}, registry={("HKCU", "pv"): "..\\escape"}, record=[],
         log=[(150, "Invalid registry version: ..\\escape"), RELAUNCH_MISSING]),
    Case("a registry text that is the parent directory",
         modules={"..": "dev"}, registry={("HKCU", "pv"): ".."}, record=[],
         log=[(150, "Invalid registry version: .."), RELAUNCH_MISSING]),
    Case("a registry text that names another directory",
         modules={"..\\escape": "dev"}, registry={("HKCU", "pv"): "{parent}\\escape"}, record=[],
         log=[(150, "Invalid registry version: {parent}\\escape"), RELAUNCH_MISSING]),
    Case("a registry text naming a nested directory",
         modules={"sub\\2.0": "dev"}, registry={("HKCU", "pv"): "sub\\2.0"},
         record=entry("sub\\2.0", "{app}\\sub\\2.0")),
    Case("a registry text that climbs out through a nested directory",
         modules={"..\\escape": "dev"}, registry={("HKCU", "pv"): "sub\\..\\..\\escape"},
         record=[],
         log=[(150, "Invalid registry version: sub\\..\\..\\escape"), RELAUNCH_MISSING]),
    Case("a module cut short beside the executable is passed over",
         modules={"": "truncated"}, record=[],
         log=[(147, "Could not get Keldrin DLL version."), RELAUNCH_MISSING]),
    Case("a module cut short in the version directory",
         modules={"2.0": "truncated"}, registry={("HKCU", "pv"): "2.0"}, record=[],
         log=[(157, "Failed to load Keldrin DLL from {app}\\2.0\\Framework.dll"),
              RELAUNCH_MISSING]),
    Case("a text file named Framework.dll",
         modules={"2.0": "text"}, registry={("HKCU", "pv"): "2.0"}, record=[],
         log=[(157, "Failed to load Keldrin DLL from {app}\\2.0\\Framework.dll"),
              RELAUNCH_MISSING]),
    Case("a FIFO named Framework.dll is not waited on",
         modules={"": "fifo", "2.0": "fifo"}, registry={("HKCU", "pv"): "2.0"}, record=[],
         log=[(157, "Failed to load Keldrin DLL from {app}\\2.0\\Framework.dll"),
              RELAUNCH_MISSING], only="native"),
    # The executable's path is longer than 259 units and a cut at 259 falls
    # inside its directory's name: the cut path's directory is the parent.
    Case("installed under a path longer than 259 units: its own module, not the parent's",
         directory="\\" + "d" * 250, modules={"": "dev", "..": "no_entry"},
         # The module's own 260-unit query of its current directory fails.
         record=entry("", "(unknown)"), only="native"),
    Case("installed in a directory whose name is not UTF-8: its own module, not a sibling's",
         directory="\udcff", modules={"": "dev", "..\\{name}\ufffd": "no_entry"},
         record=entry("", "{app}"), only="native"),
    Case("installed outside Program Files: the user's registry",
         modules={"4.0": "dev", "5.0": "dev"},
         registry={("HKLM", "pv"): "4.0", ("HKCU", "pv"): "5.0"},
         record=entry("5.0", "{app}\\5.0")),
    Case("installed under Program Files: the machine's registry",
         install="program_files", modules={"4.0": "dev", "5.0": "dev"},
         registry={("HKLM", "pv"): "4.0", ("HKCU", "pv"): "5.0"},
         record=entry("4.0", "{app}\\4.0")),
    Case("under Program Files in other letter case",
         install="program_files_other_case", modules={"4.0": "dev", "5.0": "dev"},
         registry={("HKLM", "pv"): "4.0", ("HKCU", "pv"): "5.0"},
         record=entry("4.0", "{app}\\4.0")),
    Case("under a sibling whose name begins with Program Files",
         install="program_files_sibling", modules={"4.0": "dev", "5.0": "dev"},
         registry={("HKLM", "pv"): "4.0", ("HKCU", "pv"): "5.0"},
         record=entry("4.0", "{app}\\4.0")),
    Case("no module at all",
         modules={}, record=[],
         log=[(147, "Could not get Keldrin DLL version."), RELAUNCH_MISSING]),
    Case("module without the entry export: the relaunch export still runs",
         modules={"": "no_entry"}, record=["relaunch cwd={app}"]),
    Case("entry returning 7: the exit code is still 0",
         modules={"": "dev"}, env={"QAVORIN_DEV_RESULT": "7"},
         record=entry("", "{app}")),
    Case("module without the relaunch export",
         modules={"1.2.3": "no_relaunch"}, args=["--keldrin-version=1.2.3"],
         record=["entry instance=launcher version=1.2.3 cwd={app}\\1.2.3"],
         log=[RELAUNCH_MISSING]),
]

# Variables of the calling environment that would change what the launcher
# or the module does.
CLEARED = ("Framework_VERSION", "QAVORIN_DEV_RECORD", "QAVORIN_DEV_RESULT")


class Native:
    """Runs the launcher directly; registry and folders in a temporary tree."""

    def __init__(self, args, scratch):
        self.reg = args.reg
        self.scratch = scratch
        self.env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        self.env["QAVORIN_REGISTRY_DIR"] = os.path.join(scratch, "registry")
        self.env["QAVORIN_FOLDER_ROOT"] = os.path.join(scratch, "root")
        self.program_files = os.path.join(scratch, "root", "opt")
        os.makedirs(self.program_files)

    def install_dir(self, kind, name):
        base = {
            "outside": os.path.join(self.scratch, "outside"),
            "program_files": self.program_files,
            # Another directory on a case-sensitive file system, the same
            # text to the launcher's case-blind prefix test.
            "program_files_other_case": os.path.join(self.scratch, "root", "OPT"),
            "program_files_sibling": os.path.join(self.scratch, "root", "optional"),
        }[kind]
        return os.path.join(base, name)

    def windows_path(self, path):
        return path.replace("/", "\\")

    def command(self, exe_path, kind):
        return [exe_path]

    def registry_command(self, reg_file):
        return [self.reg, "import", reg_file]

    # Our own reg program: a failure is a fault of the system under test.
    import_attempts = 1

    def paths_equal(self, a, b):
        return a == b


class Wine:
    """Runs the launcher under Wine with the prefix's registry and folders."""

    def __init__(self, args, scratch):
        self.wine = args.wine
        self.scratch = scratch
        self.prefix = os.environ["WINEPREFIX"]
        self.env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        self.drive_c = os.path.join(self.prefix, "drive_c")
        tag = "QavorinTest-%d" % os.getpid()
        self.owned = [os.path.join(self.drive_c, "Program Files", tag),
                      os.path.join(self.drive_c, "Program Files (x86)", tag)]

    def install_dir(self, kind, name):
        tag = "QavorinTest-%d" % os.getpid()
        if kind == "outside":
            return os.path.join(self.scratch, "outside", name)
        folder = "Program Files (x86)" if kind == "program_files_sibling" else "Program Files"
        return os.path.join(self.drive_c, folder, tag, name)

    def windows_path(self, path):
        if path.startswith(self.drive_c + "/"):
            return "C:\\" + path[len(self.drive_c) + 1:].replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def command(self, exe_path, kind):
        path = self.windows_path(exe_path)
        if kind == "program_files_other_case":
            path = path.upper()
        return [self.wine, path]

    def registry_command(self, reg_file):
        return [self.wine, "reg", "import", self.windows_path(reg_file)]

    # Wine's reg, only the fixture here: on a loaded machine it was once seen
    # to fail without a word. The failure is printed and the import tried
    # once more.
    import_attempts = 2

    def paths_equal(self, a, b):
        return a.lower() == b.lower()

    def cleanup(self):
        for path in self.owned:
            shutil.rmtree(path, ignore_errors=True)


def write_reg_file(path, values):
    """A registry file setting (text) or deleting (None) values at the roots."""
    roots = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
    lines = ["Windows Registry Editor Version 5.00", ""]
    for root in ("HKCU", "HKLM"):
        lines.append("[%s]" % roots[root])
        for (value_root, name), text in sorted(values.items()):
            if value_root != root:
                continue
            if text is None:
                lines.append('"%s"=-' % name)
            else:
                escaped = text.replace("\\", "\\\\").replace('"', '\\"')
                lines.append('"%s"="%s"' % (name, escaped))
        lines.append("")
    data = "\r\n".join(lines).encode("utf-16-le")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + data)


def set_registry(platform, scratch, values):
    reg_file = os.path.join(scratch, "values.reg")
    write_reg_file(reg_file, values)
    for attempt in range(1, platform.import_attempts + 1):
        result = subprocess.run(platform.registry_command(reg_file), env=platform.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if result.returncode == 0:
            return
        failure = "registry import failed (exit %d): %r" % (
            result.returncode, result.stdout.decode(errors="replace"))
        if attempt < platform.import_attempts:
            print("note: %s; trying again" % failure, flush=True)
            time.sleep(1)
    raise RuntimeError(failure)


ALL_VALUES = {(root, name): None for root in ("HKCU", "HKLM") for name in ("pv", "opv")}


def as_written(text):
    """Text as the module writes it: bytes of a name that are not UTF-8 as U+FFFD."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def mapped_end(image):
    """Where the last byte the system loader maps from a module file ends.

    Debugging data may fill the rest of the file; a cut there loses nothing
    the loader reads."""
    if image[:4] == b"\x7fELF":
        phoff, = struct.unpack_from("<Q", image, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", image, 0x36)
        end = 0
        for i in range(phnum):
            p_type, = struct.unpack_from("<I", image, phoff + i * phentsize)
            p_offset, = struct.unpack_from("<Q", image, phoff + i * phentsize + 8)
            p_filesz, = struct.unpack_from("<Q", image, phoff + i * phentsize + 32)
            if p_type == 1:  # PT_LOAD
                end = max(end, p_offset + p_filesz)
        return end
    pe, = struct.unpack_from("<I", image, 0x3C)
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional
    end = 0
    for i in range(sections):
        size, offset = struct.unpack_from("<II", image, table + i * 40 + 16)
        end = max(end, offset + size)
    return end


def install_module(modules, variant, path):
    if variant == "fifo":
        os.mkfifo(path)
    elif variant == "text":
        with open(path, "w") as f:
            f.write("This is not a module.\n")
    elif variant == "truncated":
        with open(modules["dev"], "rb") as f:
            image = f.read()
        with open(path, "wb") as f:
            f.write(image[:mapped_end(image) // 2])
    else:
        shutil.copy(modules[variant], path)


def run_case(case, platform, modules, scratch, index):
    failures = []
    name = "case%02d" % index
    app = platform.install_dir(case.install, name + case.directory.replace("\\", "/"))
    parent = os.path.dirname(app)
    os.makedirs(app)
    shutil.copy(modules["launcher"], os.path.join(app, case.exe))
    for directory, variant in case.modules.items():
        directory = directory.replace("{name}", name)
        target = os.path.normpath(os.path.join(app, directory.replace("\\", "/")))
        os.makedirs(target, exist_ok=True)
        install_module(modules, variant, os.path.join(target, "Framework.dll"))

    app_text = platform.windows_path(app)
    parent_text = platform.windows_path(parent)

    def expand(text):
        return text.replace("{app}", app_text).replace("{parent}", parent_text)

    values = dict(ALL_VALUES)
    values.update({key: expand(value) for key, value in case.registry.items()})
    set_registry(platform, scratch, values)

    record = os.path.join(scratch, "record%02d.txt" % index)
    env = dict(platform.env)
    env.update(case.env)
    env["QAVORIN_DEV_RECORD"] = platform.windows_path(record)
    command = platform.command(os.path.join(app, case.exe), case.install) + case.args
    try:
        result = subprocess.run(command, env=env, cwd=scratch, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired as timeout:
        return ["the launcher did not end within %d s" % timeout.timeout]
    if result.returncode != 0:
        failures.append("exit code %d, expected 0" % result.returncode)

    recorded = []
    if os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            recorded = f.read().splitlines()
    expected_record = [as_written(expand(line)) for line in case.record]
    if len(recorded) != len(expected_record) or not all(
            platform.paths_equal(a, b) for a, b in zip(recorded, expected_record)):
        failures.append("module recorded %r, expected %r" % (recorded, expected_record))

    log_path = os.path.join(app, "debug.log")
    logged = []
    if os.path.exists(log_path):
        with open(log_path, "rb") as f:
            text = f.read().decode("utf-8", errors="replace")
        if text and not text.endswith("\n"):
            failures.append("debug.log does not end with a line feed")
        for line in text.split("\n")[:-1]:
            match = LOG_LINE.fullmatch(line)
            if not match:
                failures.append("debug.log line not in the expected form: %r" % line)
                continue
            month, day = int(match.group(1)[:2]), int(match.group(1)[2:])
            hour, minute, second = (int(match.group(2)[i:i + 2]) for i in (0, 2, 4))
            if not (1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60
                    and second < 61):
                failures.append("debug.log time field out of range: %r" % line)
            logged.append((int(match.group(3)), match.group(4)))
    expected_log = [(number, as_written(expand(text))) for number, text in case.log]
    if len(logged) != len(expected_log) or not all(
            a[0] == b[0] and platform.paths_equal(a[1], b[1])
            for a, b in zip(logged, expected_log)):
        failures.append("debug.log held %r, expected %r" % (logged, expected_log))

    if failures:
        failures.append("stdout: %r; stderr: %r" % (result.stdout.decode(errors="replace"),
                                                    result.stderr.decode(errors="replace")))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--module-no-entry", required=True)
    parser.add_argument("--module-no-relaunch", required=True)
    parser.add_argument("--reg", help="the registry program (native runs)")
    parser.add_argument("--wine", help="the wine64 program (Windows builds)")
    parser.add_argument("-k", dest="only", help="run the cases whose name holds this text")
    args = parser.parse_args()
    if bool(args.reg) == bool(args.wine):
        parser.error("give exactly one of --reg and --wine")

    modules = {"launcher": args.launcher, "dev": args.module,
               "no_entry": args.module_no_entry, "no_relaunch": args.module_no_relaunch}
    scratch = tempfile.mkdtemp(prefix="launcher-e2e-")
    platform = Wine(args, scratch) if args.wine else Native(args, scratch)
    failed = 0
    try:
        for index, case in enumerate(CASES):
            if args.only and args.only not in case.name:
                continue
            if case.only and case.only != ("wine" if args.wine else "native"):
                continue
            failures = run_case(case, platform, modules, scratch, index)
            print("%s  %s" % ("FAIL" if failures else "ok  ", case.name))
            for failure in failures:
                print("      " + failure)
            failed += bool(failures)
    finally:
        set_registry(platform, scratch, ALL_VALUES)
        if isinstance(platform, Wine):
            platform.cleanup()
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d of %d cases failed" % (failed, len(CASES)) if failed else "all cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
