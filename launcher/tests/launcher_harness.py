"""Running the installed launcher as a user does, for the end-to-end tests.

A case installs Qavorin.exe (and the module variants it needs) in a fresh
directory, sets the registry, the environment and the command line, runs the
launcher as its own process, and checks the exit code (always 0), the lines of
debug.log beside the executable (time field by pattern), and what the module
recorded (see framework_dev.cc).

Natively (Linux) the registry lives in a temporary directory
(QAVORIN_REGISTRY_DIR, set with the "reg" program given) and the Program Files
folder below a temporary folder root (QAVORIN_FOLDER_ROOT: <root>/opt). Under
Wine the prefix's own registry is used (wine reg) and the installations lie in
the prefix's Program Files folders or in a temporary directory (drive Z:).

The programs come from the command line (see conftest.py); a test file runs
its cases through Launches, one pytest test per case.
"""

import io
import os
import re
import shutil
import subprocess
import tempfile
import time

import pefile
import pytest
from elftools.elf.elffile import ELFFile

RELAUNCH_MISSING = (205, "Could not find exported function "
                         "RelaunchKeldrinWithNewCommandLineIfNeeded")
LOG_LINE = re.compile(r"\[(\d{4})/(\d{6}):ERROR:MainLoader\((\d+)\)\] (.*)")
# The lines that say why a module file did not load or lacks its exports,
# which the failure tests check; the other cases check the lines beside them.
DIAGNOSIS_LINES = frozenset((116, 158, 170, 171, 206))


class Case:
    """One launch.

    modules: {directory relative to the installation: variant}, "" for beside
      the executable; the file is Framework.dll. Variants: "dev", "no_entry",
      "no_relaunch", "with_dependency" (imports FrameworkDependency.dll),
      "dependency" (that library), and files that are no module: "truncated"
      (the first half of what the loader maps of "dev"), "text", "fifo",
      "empty", "directory", or Cut(variant, length).
    files: {path relative to the installation: variant}, for files with other
      names (FrameworkDependency.dll).
    registry: {("HKCU"|"HKLM", value name): value}, values directly under the
      root, where the launcher reads them: a text, or (kind, data) with kind
      "dword" (a number), "hex" (bytes) or "expand" (text to expand).
    record: the lines the module records, with {app} for the installation.
    log: (line number, text) of each debug.log line, with {app} as above.
      Both record and log may be functions of the Launch that give them.
    directory: appended to the installation's directory name ("{name}" in
      module directories stands for that name).
    only: "native" or "wine" for a case that concerns one platform.
    prepare: a function of the Launch about to run, which may change its
      command and environment and add to its cleanups.
    """

    def __init__(self, name, modules, record, log=(), install="outside", exe="Qavorin.exe",
                 args=(), env=None, registry=None, directory="", only=None, files=None,
                 prepare=None):
        self.name = name
        self.directory = directory
        self.only = only
        self.modules = modules
        self.files = files or {}
        self.record = record if callable(record) else list(record)
        self.log = log if callable(log) else list(log)
        self.install = install
        self.exe = exe
        self.args = list(args)
        self.env = env or {}
        self.registry = registry or {}
        self.prepare = prepare


class Cut:
    """A copy of a module variant cut to length(image bytes) bytes."""

    def __init__(self, variant, length):
        self.variant = variant
        self.length = length


class Launch:
    """What a case's prepare function sees and may change."""

    def __init__(self, platform, app, scratch, command, env):
        self.platform = platform
        self.app = app
        self.scratch = scratch
        self.command = command
        self.env = env
        self.cleanups = []
        self.notes = []
        self.seconds = None


def entry(version, where):
    return [f"entry instance=launcher version={version} cwd={where}",
            f"relaunch cwd={where}"]


# Variables of the calling environment that would change what the launcher
# or the module does.
CLEARED = ("Framework_VERSION", "QAVORIN_DEV_RECORD", "QAVORIN_DEV_RESULT")


class Native:
    """Runs the launcher directly; registry and folders in a temporary tree."""

    name = "native"

    def __init__(self, args, scratch):
        self.reg = args.reg
        self.scratch = scratch
        self.env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        self.env["QAVORIN_REGISTRY_DIR"] = os.path.join(scratch, "registry")
        self.env["QAVORIN_FOLDER_ROOT"] = os.path.join(scratch, "root")
        self.program_files = os.path.join(scratch, "root", "opt")
        os.makedirs(self.program_files)
        self.registry_state = None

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

    def program(self, path):
        """The command that runs a helper program of the build."""
        return [path]

    def registry_command(self, reg_file):
        return [self.reg, "import", reg_file]

    # Our own reg program: a failure is a fault of the system under test.
    import_attempts = 1

    def paths_equal(self, a, b):
        return a == b

    def cleanup(self):
        pass


class Wine:
    """Runs the launcher under Wine with the prefix's registry and folders."""

    name = "wine"

    def __init__(self, args, scratch):
        self.wine = args.wine
        self.scratch = scratch
        self.prefix = os.environ["WINEPREFIX"]
        self.env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        self.drive_c = os.path.join(self.prefix, "drive_c")
        tag = f"QavorinTest-{os.getpid()}"
        self.owned = [os.path.join(self.drive_c, "Program Files", tag),
                      os.path.join(self.drive_c, "Program Files (x86)", tag)]
        self.registry_state = None

    def install_dir(self, kind, name):
        tag = f"QavorinTest-{os.getpid()}"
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

    def program(self, path):
        return [self.wine, self.windows_path(path)]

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


def platform_for(args, scratch):
    return Wine(args, scratch) if args.wine else Native(args, scratch)


def reg_data(value):
    """The data part of a registry-file line for a text or a (kind, data) pair."""
    if isinstance(value, str):
        escaped = value.replace("\\", "\\\\").replace('"', '\\"')
        return f'"{escaped}"'
    kind, data = value
    if kind == "dword":
        return f"dword:{data:08x}"
    if kind == "hex":
        return "hex:" + ",".join(f"{byte:02x}" for byte in data)
    if kind == "expand":
        return "hex(2):" + ",".join(
            f"{byte:02x}" for byte in (data + "\0").encode("utf-16-le", "surrogatepass"))
    raise ValueError(f"unknown registry value kind {kind!r}")


def write_reg_file(path, values):
    """A registry file setting (a value) or deleting (None) values at the roots."""
    roots = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
    lines = ["Windows Registry Editor Version 5.00", ""]
    for root in ("HKCU", "HKLM"):
        lines.append(f"[{roots[root]}]")
        for (value_root, name), value in sorted(values.items()):
            if value_root != root:
                continue
            lines.append(f'"{name}"={("-" if value is None else reg_data(value))}')
        lines.append("")
    data = "\r\n".join(lines).encode("utf-16-le", "surrogatepass")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + data)


def set_registry(platform, scratch, values):
    """Sets the values, unless the last import set exactly these."""
    if platform.registry_state == values:
        return
    reg_file = os.path.join(scratch, "values.reg")
    write_reg_file(reg_file, values)
    for attempt in range(1, platform.import_attempts + 1):
        result = subprocess.run(platform.registry_command(reg_file), env=platform.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if result.returncode == 0:
            platform.registry_state = dict(values)
            return
        said = result.stdout.decode(errors="replace")
        failure = f"registry import failed (exit {result.returncode}): {said!r}"
        if attempt < platform.import_attempts:
            print(f"note: {failure}; trying again", flush=True)
            time.sleep(1)
    platform.registry_state = None
    raise RuntimeError(failure)


ALL_VALUES = {(root, name): None for root in ("HKCU", "HKLM") for name in ("pv", "opv")}


def as_written(text):
    """Text as the module writes it: bytes of a name that are not UTF-8 as U+FFFD."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def is_elf(image):
    return image[:4] == b"\x7fELF"


def elf_file(image):
    return ELFFile(io.BytesIO(image))


def pe_file(image):
    """The headers and section table of a PE image (its directories unread)."""
    return pefile.PE(data=image, fast_load=True)


def loaded_segments(image):
    """The PT_LOAD program headers of an ELF image, in file order."""
    return [segment.header for segment in elf_file(image).iter_segments()
            if segment["p_type"] == "PT_LOAD"]


def mapped_end(image):
    """Where the last byte the system loader maps from a module file ends.

    Debugging data may fill the rest of the file; a cut there loses nothing
    the loader reads."""
    if is_elf(image):
        return max((s.p_offset + s.p_filesz for s in loaded_segments(image)), default=0)
    return max((s.PointerToRawData + s.SizeOfRawData for s in pe_file(image).sections),
               default=0)


def install_module(modules, variant, path):
    if isinstance(variant, Cut):
        with open(modules[variant.variant], "rb") as f:
            image = f.read()
        length = variant.length(image)
        assert 0 < length < len(image), f"a cut at {length} of {len(image)} bytes"
        with open(path, "wb") as f:
            f.write(image[:length])
    elif variant == "fifo":
        os.mkfifo(path)
    elif variant == "text":
        with open(path, "w") as f:
            f.write("This is not a module.\n")
    elif variant == "empty":
        open(path, "wb").close()
    elif variant == "directory":
        os.mkdir(path)
    elif variant == "truncated":
        install_module(modules, Cut("dev", lambda image: mapped_end(image) // 2), path)
    else:
        shutil.copy(modules[variant], path)


def read_log(path, failures):
    """The (line number, text) pairs of debug.log; form faults go to failures."""
    logged = []
    if not os.path.exists(path):
        return logged
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    if text and not text.endswith("\n"):
        failures.append("debug.log does not end with a line feed")
    for line in text.split("\n")[:-1]:
        match = LOG_LINE.fullmatch(line)
        if not match:
            failures.append(f"debug.log line not in the expected form: {line[:300]!r}")
            continue
        month, day = int(match.group(1)[:2]), int(match.group(1)[2:])
        hour, minute, second = (int(match.group(2)[i:i + 2]) for i in (0, 2, 4))
        if not (1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60
                and second < 61):
            failures.append(f"debug.log time field out of range: {line[:300]!r}")
        logged.append((int(match.group(3)), match.group(4)))
    return logged


def shorten(value, limit=300):
    text = repr(value)
    return text if len(text) <= limit else f"{text[:limit]}... ({len(text)} characters)"


def text_matches(platform, logged, expected):
    """An expected text is the text itself, or a compiled pattern it must match whole."""
    if isinstance(expected, re.Pattern):
        return expected.fullmatch(logged) is not None
    return platform.paths_equal(logged, expected)


def run_case(case, platform, modules, scratch, index, timeout=120, diagnosis=True):
    """Runs one case; gives the list of its failures and the launch's notes.
    Without diagnosis the lines of DIAGNOSIS_LINES are left out of the check."""
    failures = []
    name = f"case{index:02d}"
    app = platform.install_dir(case.install, name + case.directory.replace("\\", "/"))
    parent = os.path.dirname(app)
    os.makedirs(app)
    shutil.copy(modules["launcher"], os.path.join(app, case.exe))
    for directory, variant in case.modules.items():
        directory = directory.replace("{name}", name)
        target = os.path.normpath(os.path.join(app, directory.replace("\\", "/")))
        os.makedirs(target, exist_ok=True)
        install_module(modules, variant, os.path.join(target, "Framework.dll"))
    for path, variant in case.files.items():
        target = os.path.join(app, path.replace("\\", "/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        install_module(modules, variant, target)

    app_text = platform.windows_path(app)
    parent_text = platform.windows_path(parent)

    def expand(text):
        return text.replace("{app}", app_text).replace("{parent}", parent_text)

    values = dict(ALL_VALUES)
    values.update({key: expand(value) if isinstance(value, str) else value
                   for key, value in case.registry.items()})
    set_registry(platform, scratch, values)

    record = os.path.join(scratch, f"record{index:02d}.txt")
    env = dict(platform.env)
    env.update(case.env)
    env["QAVORIN_DEV_RECORD"] = platform.windows_path(record)
    command = platform.command(os.path.join(app, case.exe), case.install) + case.args
    launch = Launch(platform, app, scratch, command, env)
    # Output goes to files, not pipes: a process that a launch starts in
    # passing and that outlives it (Wine's desktop process) inherits them, and
    # a pipe would keep the test waiting for that process instead.
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        try:
            if case.prepare:
                case.prepare(launch)
            started = time.monotonic()
            process = subprocess.Popen(launch.command, env=launch.env, cwd=scratch,
                                       stdout=stdout, stderr=stderr)
            try:
                returncode = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                return [f"the launcher did not end within {timeout} s"], launch.notes
            launch.seconds = time.monotonic() - started
        except (OSError, RuntimeError) as error:
            return [f"the case could not be set up: {error}"], launch.notes
        finally:
            for cleanup in reversed(launch.cleanups):
                cleanup()
        stdout.seek(0)
        stderr.seek(0)
        output = (stdout.read().decode(errors="replace"), stderr.read().decode(errors="replace"))
    if returncode != 0:
        failures.append(f"exit code {returncode}, expected 0")

    recorded = []
    if os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            recorded = f.read().splitlines()
    expected_record = [as_written(expand(line))
                       for line in (case.record(launch) if callable(case.record) else case.record)]
    if len(recorded) != len(expected_record) or not all(
            platform.paths_equal(a, b) for a, b in zip(recorded, expected_record)):
        failures.append(f"module recorded {shorten(recorded)}, expected {shorten(expected_record)}")

    logged = read_log(os.path.join(app, "debug.log"), failures)
    if not diagnosis:
        logged = [line for line in logged if line[0] not in DIAGNOSIS_LINES]
    log = case.log(launch) if callable(case.log) else case.log
    expected_log = [(number, text if isinstance(text, re.Pattern) else as_written(expand(text)))
                    for number, text in log]
    if len(logged) != len(expected_log) or not all(
            a[0] == b[0] and text_matches(platform, a[1], b[1])
            for a, b in zip(logged, expected_log)):
        failures.append(f"debug.log held {shorten(logged)}, expected {shorten(expected_log)}")

    if failures:
        failures.append(f"stdout: {shorten(output[0])}; stderr: {shorten(output[1])}")
    lines = "; ".join(f"{number} {shorten(text, 80)}" for number, text in logged) or "empty"
    launch.notes.insert(0, f"exit {returncode}, {launch.seconds:.1f} s, debug.log {lines}")
    return failures, launch.notes


def case_ids(cases):
    return [case.name for case in cases]


class Launches:
    """The cases of one test file: a scratch directory, the platform and its
    registry for as long as the object is entered; check(case) runs a case
    and fails the test with what it found.

    setup(platform, scratch) runs first. A case for the other platform is
    skipped, naming the platform it is for."""

    def __init__(self, options, modules, cases, prefix, setup=None, diagnosis=False):
        self.options = options
        self.diagnosis = diagnosis
        self.modules = modules
        self.cases = cases
        self.prefix = prefix
        self.setup = setup

    def __enter__(self):
        self.scratch = tempfile.mkdtemp(prefix=self.prefix)
        self.platform = platform_for(self.options, self.scratch)
        try:
            if self.setup:
                self.setup(self.platform, self.scratch)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception):
        try:
            set_registry(self.platform, self.scratch, ALL_VALUES)
        finally:
            self.platform.cleanup()
            shutil.rmtree(self.scratch, ignore_errors=True)

    def check(self, case):
        if case.only and case.only != self.platform.name:
            pytest.skip(f"{case.only} only")
        failures, notes = run_case(case, self.platform, self.modules, self.scratch,
                                   self.cases.index(case), diagnosis=self.diagnosis)
        for line in notes:
            print(line)
        assert not failures, "\n".join(failures)


def modules_from(options, extra=()):
    """The programs of a test run: the launcher and the module variants (and
    the options named in extra, as {variant: option}), and either --reg
    (native) or --wine."""
    names = {"launcher": "launcher", "dev": "module", "no_entry": "module_no_entry",
             "no_relaunch": "module_no_relaunch"}
    names.update(extra)
    missing = ["--" + option.replace("_", "-") for option in names.values()
               if not getattr(options, option)]
    if missing:
        raise pytest.UsageError("give " + " ".join(missing))
    if bool(options.reg) == bool(options.wine):
        raise pytest.UsageError("give exactly one of --reg and --wine")
    return {variant: getattr(options, option) for variant, option in names.items()}
