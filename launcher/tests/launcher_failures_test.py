"""The launcher's failures, each named in debug.log with its cause; the trace
switch QAVORIN_TRACE; the failure notice of a launcher built with it.

The failure cases run through launcher_harness and check every line of
debug.log, the system's own and the ones that say why (116, 158, 170, 171,
206). The system's error text differs between the platforms (the Linux
layer's is Windows' wording, Wine's its own), so a cause line is checked by
pattern: its code and text are only required to be there, its meaning is
checked word for word. conftest.py names the options.
"""

import collections
import os
import re
import select
import shutil
import struct
import subprocess
import tempfile
import time

import pytest

from launcher_harness import (ALL_VALUES, RELAUNCH_MISSING, Case, Launches, case_ids, elf_file,
                              install_module, is_elf, modules_from, pe_file, set_registry)

NO_VERSION = (147, "Could not get Keldrin DLL version.")
SWITCH_2_0 = ["--keldrin-version=2.0"]
NO_ENTRY = (170, 'Framework.dll from {app}\\Framework.dll has no export "QavorinInstance", '
                 "which the launcher calls: the application did not run.")
# " (<the system's text>)" after the code, when the system has one.
SYSTEM_TEXT = r"(?: \(.*\))?"

PE_MACHINES = {0x014c: "x86 (32-bit)", 0x8664: "x86-64", 0xaa64: "ARM64"}
ELF_MACHINES = {3: "x86 (32-bit)", 62: "x86-64", 183: "ARM64"}
# The machine a patched copy of a module claims, by the launcher's own.
OTHER_PE = {0x8664: 0x014c, 0x014c: 0x8664, 0xaa64: 0x8664}
OTHER_ELF = {62: 183, 183: 62, 3: 62}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pe_machine_offset(image):
    return struct.unpack_from("<I", image, 0x3c)[0] + 4


def machine_of(image):
    """(name, number) of the machine an image is for."""
    if is_elf(image):
        number = struct.unpack_from("<H", image, 18)[0]
        return ELF_MACHINES[number], number
    number = struct.unpack_from("<H", image, pe_machine_offset(image))[0]
    return PE_MACHINES[number], number


def path_in(launch, *parts):
    """A path of the installation as the launcher writes it."""
    return "\\".join([launch.platform.windows_path(launch.app)] + list(parts))


def pattern(launch, text):
    return re.compile(text, re.IGNORECASE if launch.platform.name == "wine" else 0)


def beside_line(cause):
    """Line 116: the module beside the launcher exists but did not load."""
    def line(launch):
        return (116, pattern(launch, r"Framework\.dll beside the launcher did not load, so a "
                                     r"version directory is "
            fr"looked for: {re.escape(path_in(launch, 'Framework.dll'))}: error \d+{SYSTEM_TEXT}: "
            fr"{cause}.*"))
    return line


def versioned_lines(cause, version="2.0"):
    """Lines 157 and 158: the module in the version directory did not load."""
    def lines(launch):
        module = path_in(launch, version, "Framework.dll")
        return [(157, f"Failed to load Keldrin DLL from {module}"),
                (158, pattern(launch, r"Framework\.dll in the version directory did not "
                                       fr"load: error \d+{SYSTEM_TEXT}: {cause}.*"))]
    return lines


def log_of(*parts):
    """A case's log from fixed lines and functions of the launch giving one or more."""
    def log(launch):
        lines = []
        for part in parts:
            made = part(launch) if callable(part) else part
            lines.extend(made if isinstance(made, list) else [made])
        return lines
    return log


def write_beside(make):
    """A prepare function that writes Framework.dll beside the launcher."""
    def prepare(launch):
        with open(os.path.join(launch.app, "Framework.dll"), "wb") as f:
            f.write(make(launch))
    return prepare


def other_machine_image(launch):
    """The development module with its header's machine changed."""
    image = bytearray(read(launch.platform.modules["dev"]))
    if is_elf(image):
        number = struct.unpack_from("<H", image, 18)[0]
        struct.pack_into("<H", image, 18, OTHER_ELF[number])
    else:
        at = pe_machine_offset(image)
        number = struct.unpack_from("<H", image, at)[0]
        struct.pack_into("<H", image, at, OTHER_PE[number])
    return bytes(image)


def other_system_image(launch):
    """The headers of a module of the other system: a PE image natively, an
    ELF shared object under Wine, both for x86-64."""
    if launch.platform.name == "native":
        image = bytearray(1024)
        image[0:2] = b"MZ"
        struct.pack_into("<I", image, 0x3c, 0x40)
        image[0x40:0x44] = b"PE\0\0"
        struct.pack_into("<H", image, 0x44, 0x8664)
        return bytes(image)
    image = bytearray(1024)
    image[0:7] = b"\x7fELF\x02\x01\x01"
    struct.pack_into("<HH", image, 16, 3, 62)
    return bytes(image)


def other_machine_cause(launch):
    mine = launch.platform.machine
    theirs = machine_of(other_machine_image(launch))[0]
    return (f"it is a module for {re.escape(theirs)}, and the launcher is for {re.escape(mine)}; "
            f"install the module built for {re.escape(mine)}")


def other_system_cause(launch):
    if launch.platform.name == "native":
        return (r"it is a Windows module \(PE image\) for x86-64, and this launcher loads Linux "
                r"shared objects \(ELF\)")
    return (r"it is a Linux shared object \(ELF\) for x86-64, and this launcher loads Windows "
            r"modules \(PE images\)")


def unreadable_beside(launch):
    """Framework.dll beside the launcher that the launching account may not
    read. Root reads every file: as root the launch runs in a user namespace
    of its own without a mapping, as the overflow user, which may only pass
    through the scratch folders and write the installation's."""
    path = os.path.join(launch.app, "Framework.dll")
    shutil.copy(launch.platform.modules["dev"], path)
    os.chmod(path, 0)
    os.chmod(launch.app, 0o777)
    if os.geteuid() == 0:
        # The folders from the installation up to the scratch folder, and
        # none above it.
        scratch = os.path.realpath(launch.scratch)
        folder = os.path.dirname(os.path.realpath(launch.app))
        while folder.startswith(scratch + os.sep) or folder == scratch:
            os.chmod(folder, 0o711)
            folder = os.path.dirname(folder)
        launch.command[:0] = ["unshare", "-U"]
        launch.notes.append("as root: run as the overflow user of a user namespace")


ACCESS_DENIED = (r"access is denied: the account that runs the launcher may not read or run "
                 r"it")
NOT_A_MODULE = r"the file is not a module \(it has neither a PE nor an ELF header\)"
DAMAGED = r"the image is damaged or cut short"
DIRECTORY = r"it is a directory, not a file"
# The Linux layer names the library (the loader's own words); Windows names
# none.
MISSING_DEPENDENCY = r"a library it depends on is missing(?: \(.*FrameworkDependency\.dll.*\))?"
NAMED_DEPENDENCY = r"a library it depends on is missing \(.*FrameworkDependency\.dll.*\)"


def missing_dependency(launch):
    return NAMED_DEPENDENCY if launch.platform.name == "native" else MISSING_DEPENDENCY


def misnamed(number, name, form, function):
    return (number, f'It exports "{name}" instead, {form} of {function}: declare the function '
                    'extern "C" with the '
                    "default (cdecl) calling convention, or include the SDK's qavorin/module.h, "
                    "which declares it so.")


def mangled_lines(launch):
    entry_name, relaunch_name = launch.platform.mangled
    return [NO_ENTRY,
            misnamed(171, entry_name, "the C++-mangled name", "QavorinInstance"),
            RELAUNCH_MISSING,
            misnamed(206, relaunch_name, "the C++-mangled name",
                     "RelaunchKeldrinWithNewCommandLineIfNeeded")]


def decorated_log(launch):
    """Only the 32-bit Windows convention decorates the names."""
    if launch.platform.machine != "x86 (32-bit)" or launch.platform.name != "wine":
        return []
    return [NO_ENTRY,
            misnamed(171, "QavorinInstance@4", "a decorated name", "QavorinInstance"),
            RELAUNCH_MISSING,
            misnamed(206, "RelaunchKeldrinWithNewCommandLineIfNeeded@0", "a decorated name",
                     "RelaunchKeldrinWithNewCommandLineIfNeeded")]


def decorated_record(launch):
    if launch.platform.machine == "x86 (32-bit)" and launch.platform.name == "wine":
        return []
    return ["misnamed entry", "misnamed relaunch"]


CASES = [
    # A file beside the launcher that does not load: named, then the version
    # directory is looked for as before.
    Case("a text file beside the launcher: not a module",
         modules={"": "text"}, record=[],
         log=log_of(beside_line(NOT_A_MODULE), NO_VERSION, RELAUNCH_MISSING)),
    Case("a module cut short beside the launcher, then one from the version directory",
         modules={"": "truncated", "2.0": "dev"}, args=SWITCH_2_0,
         record=[line.replace("{v}", "2.0") for line in (
             "entry instance=launcher version={v} cwd={app}\\{v}", "relaunch cwd={app}\\{v}")],
         log=log_of(beside_line(DAMAGED))),
    Case("a directory named Framework.dll beside the launcher",
         modules={"": "directory"}, record=[],
         log=log_of(beside_line(DIRECTORY), NO_VERSION, RELAUNCH_MISSING)),
    Case("a module for another machine beside the launcher",
         modules={}, record=[], prepare=write_beside(other_machine_image),
         log=log_of(lambda launch: beside_line(other_machine_cause(launch))(launch),
                    NO_VERSION, RELAUNCH_MISSING)),
    Case("a module of the other system beside the launcher",
         modules={}, record=[], prepare=write_beside(other_system_image),
         log=log_of(lambda launch: beside_line(other_system_cause(launch))(launch),
                    NO_VERSION, RELAUNCH_MISSING)),
    # Wine as root reads a file of any mode.
    Case("a module beside the launcher that the account may not read",
         modules={}, record=[], prepare=unreadable_beside, only="native",
         log=log_of(beside_line(ACCESS_DENIED), NO_VERSION, RELAUNCH_MISSING)),
    # The same causes in the version directory: line 157 as before, then 158.
    Case("a text file in the version directory",
         modules={"2.0": "text"}, args=SWITCH_2_0, record=[],
         log=log_of(versioned_lines(NOT_A_MODULE), RELAUNCH_MISSING)),
    Case("an empty file in the version directory",
         modules={"2.0": "empty"}, args=SWITCH_2_0, record=[],
         log=log_of(versioned_lines(NOT_A_MODULE), RELAUNCH_MISSING)),
    Case("a module whose dependency is missing, in the version directory",
         modules={"2.0": "with_dependency"}, args=SWITCH_2_0, record=[],
         log=log_of(lambda launch: versioned_lines(missing_dependency(launch))(launch),
                    RELAUNCH_MISSING)),
    Case("no file in the version directory: line 157 alone",
         modules={}, args=SWITCH_2_0, record=[],
         log=[(157, "Failed to load Keldrin DLL from {app}\\2.0\\Framework.dll"),
              RELAUNCH_MISSING]),
    # Exports.
    Case("a module without the entry export",
         modules={"": "no_entry"}, record=["relaunch cwd={app}"], log=[NO_ENTRY]),
    Case("exports with C++-mangled names",
         modules={"": "mangled"}, record=[], log=mangled_lines),
    Case("exports with the API's calling convention: decorated on 32-bit Windows only",
         modules={"": "decorated"}, record=decorated_record, log=decorated_log),
]


def image_facts(platform, modules):
    """What the cases expect of the images: the launcher's machine and the
    mangled names of the C++ variant's exports."""
    platform.modules = modules
    platform.machine = machine_of(read(modules["launcher"]))[0]
    image = read(modules["mangled"])
    if is_elf(image):
        names = re.findall(rb"_Z\d+(?:QavorinInstance|RelaunchKeldrin\w+)[\w]*", image)
    else:
        pe = pe_file(image)
        pe.parse_data_directories()
        names = [symbol.name for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols if symbol.name]
    names = sorted({name.decode() for name in names})
    platform.mangled = (next(n for n in names if "15QavorinInstance" in n),
                        next(n for n in names if "RelaunchKeldrin" in n))


@pytest.fixture(scope="module")
def launches(request):
    options = request.config.option
    modules = modules_from(options, {"with_dependency": "module_with_dependency",
                                     "dependency": "dependency", "mangled": "module_mangled",
                                     "decorated": "module_decorated"})
    with Launches(options, modules, CASES, "launcher-failures-",
                  setup=lambda platform, scratch: image_facts(platform, modules),
                  diagnosis=True) as launches:
        yield launches


@pytest.mark.parametrize("case", CASES, ids=case_ids(CASES))
def test_failure_is_named(launches, case):
    launches.check(case)


# The launches below run outside the harness's cases: their debug.log holds
# trace lines, or their success is in what they did not do.

ANY_LINE = re.compile(r"\[(\d{4})/(\d{6}):(INFO|ERROR):(\w+)\((\d+)\)\] (.*)")
counter = iter(range(1000))


def install(launches, modules, launcher=None):
    """A fresh installation: the launcher and {directory: variant} modules."""
    platform = launches.platform
    app = platform.install_dir("outside", f"plain{next(counter):02d}")
    os.makedirs(app)
    shutil.copy(launcher or launches.modules["launcher"], os.path.join(app, "Qavorin.exe"))
    for directory, variant in modules.items():
        target = os.path.join(app, directory)
        os.makedirs(target, exist_ok=True)
        install_module(launches.modules, variant, os.path.join(target, "Framework.dll"))
    return app


def launch_env(launches, env):
    values = {k: v for k, v in launches.platform.env.items() if k != "QAVORIN_TRACE"}
    values.update(env)
    return values


def run(launches, app, env=None, args=(), prefix=(), timeout=120):
    command = list(prefix) + launches.platform.command(os.path.join(app, "Qavorin.exe"),
                                                       "outside") + list(args)
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(command, env=launch_env(launches, env or {}),
                                cwd=launches.scratch, stdout=output, stderr=output,
                                timeout=timeout)
    assert result.returncode == 0


def log_lines(app):
    """(severity, source, line number, text) of each line of debug.log."""
    path = os.path.join(app, "debug.log")
    if not os.path.exists(path):
        return []
    lines = []
    for line in read(path).decode("utf-8", "replace").splitlines():
        match = ANY_LINE.fullmatch(line)
        assert match, f"debug.log line not in the expected form: {line!r}"
        lines.append((match.group(3), match.group(4), int(match.group(5)), match.group(6)))
    return lines


def same_text(launches, a, b):
    return a.lower() == b.lower() if launches.platform.name == "wine" else a == b


def assert_steps(launches, steps, expected):
    """Each (step, text) begins with the expected (step, beginning), in order."""
    assert [step for step, _ in steps] == [step for step, _ in expected], steps
    for (step, text), (_, beginning) in zip(steps, expected):
        assert same_text(launches, text[:len(beginning)], beginning), (step, text, beginning)


def registry_steps(launch_dir):
    return [
        (3, "switch --keldrin-version=: absent"),
        (4, "environment Framework_VERSION: absent or empty: the registry is read"),
        (5, f"registry root HKEY_CURRENT_USER, because {launch_dir} does not lie under the Program "
            "Files "
            "folder "),
        (5, 'Qavorin.exe is in the directory: "opv" is read first'),
        (6, "registry value opv: not read"),
        (6, 'registry value pv: holds "2.0"'),
        (6, 'registry: the version read is "2.0"'),
        (7, f"version directory {launch_dir}\\2.0, from the registry"),
    ]


TRACED = [
    # name, modules, arguments, registry, steps between the lookup's start and
    # the load in the version directory
    ("the version from the registry", {"2.0": "dev"}, [], {("HKCU", "pv"): "2.0"},
     registry_steps),
    ("the version from the switch", {"2.0": "dev"}, SWITCH_2_0, {},
     lambda d: [(3, 'switch --keldrin-version=: holds "2.0", a version'),
                (7, f"version directory {d}\\2.0, from the switch --keldrin-version=")]),
]


@pytest.mark.parametrize("name,modules,args,registry,middle", TRACED,
                         ids=[row[0] for row in TRACED])
def test_trace_into_debug_log_names_every_step(launches, name, modules, args, registry, middle):
    values = dict(ALL_VALUES)
    values.update(registry)
    set_registry(launches.platform, launches.scratch, values)
    app = install(launches, modules)
    run(launches, app, env={"QAVORIN_TRACE": "1"}, args=args)
    lines = log_lines(app)
    assert all(severity == "INFO" and source == "LaunchTrace"
               for severity, source, _, _ in lines), lines
    where = launches.platform.windows_path(app)
    assert_steps(launches, [(number, text) for _, _, number, text in lines],
                 [(1, "the executable's directory: " + where),
                  (2, f"beside the executable: {where}\\Framework.dll: no such file")] +
                 middle(where) +
                 [(8, f"{where}\\2.0\\Framework.dll: loaded"),
                  (9, "entry export QavorinInstance: found, called"),
                  (9, "relaunch export RelaunchKeldrinWithNewCommandLineIfNeeded: found, "
                      "called")])


def test_trace_into_a_file_it_creates(launches):
    app = install(launches, {"": "dev"})
    trace = os.path.join(launches.scratch, f"trace-{next(counter):02d}.txt")
    run(launches, app, env={"QAVORIN_TRACE": launches.platform.windows_path(trace)})
    assert not os.path.exists(os.path.join(app, "debug.log"))
    lines = read(trace).decode().splitlines()
    where = launches.platform.windows_path(app)
    assert_steps(launches, [(int(line[12:line.index(")")]), line[line.index(")") + 2:])
                            for line in lines],
                 [(1, "the executable's directory: " + where),
                  (2, f"beside the executable: {where}\\Framework.dll: loaded"),
                  (9, "entry export QavorinInstance: found, called"),
                  (9, "relaunch export RelaunchKeldrinWithNewCommandLineIfNeeded: found")])


def plant(kind, path, outside):
    if kind == "file":
        with open(path, "w") as f:
            f.write("kept\n")
    elif kind == "link":
        with open(outside, "w") as f:
            f.write("kept\n")
        os.symlink(outside, path)
    elif kind == "fifo":
        os.mkfifo(path)


@pytest.mark.parametrize("kind", ["file", "link", "fifo"])
def test_trace_file_name_that_exists_is_never_opened(launches, kind):
    app = install(launches, {"": "dev"})
    name = os.path.join(launches.scratch, f"planted-{kind}-{next(counter):02d}")
    outside = name + ".target"
    plant(kind, name, outside)
    run(launches, app, env={"QAVORIN_TRACE": launches.platform.windows_path(name)}, timeout=60)
    if kind != "fifo":
        assert read(name) == b"kept\n"
    if kind == "link":
        assert read(outside) == b"kept\n"
    lines = log_lines(app)
    assert lines and lines[0][:3] == ("INFO", "LaunchTrace", 1), lines
    assert "was not created (error 80;" in lines[0][3], lines[0]
    assert [number for _, _, number, _ in lines[1:]] == [1, 2, 9, 9], lines


@pytest.mark.parametrize("value", [None, "", "0"], ids=["unset", "empty", "zero"])
def test_without_the_trace_nothing_is_written(launches, value):
    app = install(launches, {"": "dev"})
    run(launches, app, env={} if value is None else {"QAVORIN_TRACE": value})
    assert not os.path.exists(os.path.join(app, "debug.log"))


# System calls: a launch without QAVORIN_TRACE against the same launcher
# built with the trace compiled out.

SYSCALL = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\(")
# The dynamic loader trying the folders of a run path for a library: the
# build tree's run paths of the two launchers differ (not the installed one).
LIBRARY_SEARCH = re.compile(r'"[^"]*\.so(?:\.\d+)*".* = -1 ENOENT')
# The log's lock between processes: its folder is shared by every process of
# the user, and the first lock of a process passes over the lock files that
# others left there, so what it does there depends on them, not on the
# launcher (strace -y names each descriptor's file).
LOCK_FOLDER = re.compile(r"/winapi-mutex-\d+")


def syscalls(launches, app, strace, out):
    # LeakSanitizer (the sanitizer preset) cannot run under a tracer; the
    # leak check is not what is counted.
    sanitizer = launches.platform.env.get("ASAN_OPTIONS")
    env = {"ASAN_OPTIONS": (sanitizer + ":" if sanitizer else "") + "detect_leaks=0"}
    run(launches, app, env=env, prefix=[strace, "-f", "-qq", "-y", "-o", out])
    calls = collections.Counter()
    for line in read(out).decode(errors="replace").splitlines():
        match = SYSCALL.match(line)
        if match and not LIBRARY_SEARCH.search(line) and not LOCK_FOLDER.search(line):
            calls[match.group(1)] += 1
    return calls


def sanitized(image_path):
    """Whether an ELF image links a sanitizer's runtime."""
    elf = elf_file(read(image_path))
    dynamic = elf.get_section_by_name(".dynamic")
    return any(tag.entry.d_tag == "DT_NEEDED" and "san" in tag.needed
               for tag in (dynamic.iter_tags() if dynamic else []))


SYSCALL_CASES = [
    ("beside", {"": "dev"}, {}),
    ("from the registry", {"2.0": "dev"}, {("HKCU", "pv"): "2.0"}),
    ("no module", {}, {}),
]


@pytest.mark.parametrize("name,modules,registry", SYSCALL_CASES,
                         ids=[row[0] for row in SYSCALL_CASES])
def test_without_the_trace_the_same_system_calls(launches, request, name, modules, registry):
    options = request.config.option
    if launches.platform.name != "native":
        pytest.skip("counted natively, with strace")
    values = dict(ALL_VALUES)
    values.update(registry)
    set_registry(launches.platform, launches.scratch, values)
    # The layer reads a registry file written moments ago twice (its time
    # stamps could hide a change within their resolution): dated back, it
    # is read once by both launches, as long after any write.
    folder = launches.platform.env["QAVORIN_REGISTRY_DIR"]
    for name in os.listdir(folder):
        stamp = os.stat(os.path.join(folder, name)).st_mtime - 10
        os.utime(os.path.join(folder, name), (stamp, stamp))
    # Setting the times changes the file's change time, which the layer
    # also heeds: past the times' resolution (20 ms), neither launch sees a
    # change that recent.
    time.sleep(0.1)
    counts = []
    for launcher in (options.launcher_trace_off, options.launcher):
        app = install(launches, modules, launcher=launcher)
        counts.append(syscalls(launches, app, options.strace,
                               os.path.join(launches.scratch, f"strace-{next(counter):02d}")))
    baseline, product = counts
    if sanitized(options.launcher):
        # The sanitizer's allocator maps memory as the images' sizes and
        # allocations fall, not as the launcher asks the system.
        for calls in counts:
            for name in ("mmap", "munmap", "mprotect", "madvise"):
                calls.pop(name, None)
        print("sanitized build: the allocator's memory calls are not compared")
    print(f"{sum(baseline.values())} system calls without the trace compiled in, "
          f"{sum(product.values())} with it and QAVORIN_TRACE unset")
    assert product == baseline, {name: (baseline[name], product[name])
                                 for name in set(baseline) | set(product)
                                 if baseline[name] != product[name]}


# The failure notice: a message box of the launcher built with it, found on a
# virtual display by the window probe, which reads its text and closes it.

@pytest.fixture(scope="module")
def display(launches, request):
    if launches.platform.name != "wine":
        pytest.skip("the notice is a Windows message box; on Linux there is no desktop and "
                    "no notice")
    ready, write = os.pipe()
    server = subprocess.Popen([request.config.option.xvfb, "-displayfd", str(write), "-screen",
                               "0", "800x600x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        readable, _, _ = select.select([ready], [], [], 30)
        chunk = os.read(ready, 16) if readable else b""
        if not chunk:
            server.kill()
            server.wait()
            pytest.fail("the virtual display did not start")
        number += chunk
    os.close(ready)
    yield ":" + number.decode().strip()
    server.terminate()
    server.wait(timeout=30)


def on_desktop(platform, path, *args):
    """A Windows program run on a desktop of the test's own. Wine draws a
    desktop with the display its first process found: the default one may
    have been opened without any (by an earlier launch), where a message box
    never shows."""
    return [platform.wine, "explorer", f"/desktop=QavorinNotice{os.getpid()},640x480",
            platform.windows_path(path)] + list(args)


def notice_run(launches, request, display, launcher, modules, probe_seconds):
    """Runs the launcher on the display with the probe beside it: ("found" or
    "none", what the probe read, the installation)."""
    options = request.config.option
    platform = launches.platform
    app = install(launches, modules, launcher=launcher)
    env = launch_env(launches, {"DISPLAY": display})
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(on_desktop(platform, os.path.join(app, "Qavorin.exe")),
                                   env=env, cwd=launches.scratch, stdout=output, stderr=output)
        try:
            probe = subprocess.run(on_desktop(platform, options.window_probe,
                                              options.product_name, str(probe_seconds)),
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   timeout=probe_seconds + 120)
            # The launcher ends on its own once the box is closed (or when
            # there was none).
            process.wait(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    # The probe's first line, "found" or "none": explorer gives no exit code
    # of the program it ran.
    text = probe.stdout.decode("utf-8", "replace")
    return text.split("\n", 1)[0].strip(), text, app


NOTICES = [
    ("no module", {}, "Framework.dll is not beside the launcher, and no version names a "
                      "directory to load it from."),
    ("no entry export", {"": "no_entry"}, "Framework.dll has no entry export QavorinInstance."),
]


@pytest.mark.parametrize("name,modules,cause", NOTICES, ids=[row[0] for row in NOTICES])
def test_notice_names_the_cause_and_the_log(launches, request, display, name, modules, cause):
    code, text, app = notice_run(launches, request, display,
                                 request.config.option.launcher_notice, modules, 60)
    assert code == "found", f"no notice appeared: {text!r}"
    assert cause in text, text
    log = launches.platform.windows_path(app) + "\\debug.log"
    assert (f"The details are in {log}.").lower() in text.lower(), text


@pytest.mark.parametrize("which", ["the default launcher, no module",
                                   "the notice launcher, a module that runs"])
def test_no_notice(launches, request, display, which):
    options = request.config.option
    if which.startswith("the default"):
        launcher, modules = options.launcher, {}
    else:
        launcher, modules = options.launcher_notice, {"": "dev"}
    code, text, _ = notice_run(launches, request, display, launcher, modules, 10)
    assert code == "none", f"a window appeared: {text!r}"


@pytest.mark.parametrize("which", ["launcher", "launcher_notice"])
def test_user32_is_not_imported(launches, request, which):
    """user32 is loaded only to show the notice: neither launcher imports it
    at start (the layer binds it on first use)."""
    if launches.platform.name != "wine":
        pytest.skip("a Windows image's imports")
    pe = pe_file(read(getattr(request.config.option, which)))
    pe.parse_data_directories()
    imported = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    assert imported and "user32.dll" not in imported, imported
