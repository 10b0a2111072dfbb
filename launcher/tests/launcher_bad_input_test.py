"""The installed launcher against damaged and hostile input.

Each case runs Qavorin.exe once through launcher_harness (see there for what
a case installs and checks): modules and dependencies cut short, a module
path that is a directory or an empty file, install paths that are long or
not ASCII, a debug.log that another process holds without sharing or that is
read-only, registry values that are huge, not text or name a place outside
the install, and 100,000 arguments. Every launch must end within its time
with exit code 0, log the failure where there is one, and load nothing from
outside the install: a module and a good dependency lie in the current
directory and in the library search path of every launch, as bait.

Where a platform cannot show a case the test prints why (in the case's
output, which -rP shows) and checks what it can. conftest.py names the
options.
"""

import os
import shutil
import stat
import struct
import subprocess
import time

import pytest

from launcher_harness import (RELAUNCH_MISSING, Case, Cut, Launches, case_ids, elf_file, entry,
                              is_elf, loaded_segments, mapped_end, modules_from, pe_file)

DEPENDENCY = "FrameworkDependency.dll"
FAILED_2_0 = (157, "Failed to load Keldrin DLL from {app}\\2.0\\Framework.dll")
NO_VERSION = (147, "Could not get Keldrin DLL version.")
SWITCH_2_0 = ["--keldrin-version=2.0"]


def header_end(image):
    """The first byte past the file's headers (ELF header or DOS, PE and
    optional headers)."""
    if is_elf(image):
        return elf_file(image).header.e_ehsize
    pe = pe_file(image)
    return pe.OPTIONAL_HEADER.get_file_offset() + pe.FILE_HEADER.SizeOfOptionalHeader


def inside_headers(image):
    """A cut in the middle of the program headers (ELF) or the section table
    (PE): the headers say more than the file holds."""
    if is_elf(image):
        header = elf_file(image).header
        return header.e_phoff + header.e_phentsize * header.e_phnum // 2
    pe = pe_file(image)
    return header_end(image) + pe.sections[0].sizeof() * pe.FILE_HEADER.NumberOfSections // 2


def inside_first_section(image):
    """A cut in the middle of the first mapped part after the headers."""
    if is_elf(image):
        for segment in loaded_segments(image):
            if segment.p_offset > 0:  # past the one holding the headers
                return segment.p_offset + segment.p_filesz // 2
        raise ValueError("no PT_LOAD past the headers")
    first = pe_file(image).sections[0]
    return first.PointerToRawData + first.SizeOfRawData // 2


def held_log(launch):
    """debug.log held open by another process with share mode 0."""
    log = os.path.join(launch.app, "debug.log")
    ready = os.path.join(launch.scratch, "held.ready")
    release = os.path.join(launch.scratch, "held.release")
    for path in (ready, release):
        if os.path.exists(path):
            os.remove(path)
    windows = launch.platform.windows_path
    holder = subprocess.Popen(
        launch.platform.program(launch.platform.file_holder) +
        [windows(log), windows(ready), windows(release)],
        env=launch.platform.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        open(release, "w").close()
        try:
            code = holder.wait(timeout=60)
            if code != 0:
                launch.notes.append(f"the holder ended with exit code {code}")
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()
            launch.notes.append("the holder did not end")

    launch.cleanups.append(stop)
    deadline = time.monotonic() + 60
    while not os.path.exists(ready):
        if holder.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"the file holder did not take debug.log (exit {holder.poll()!r})")
        time.sleep(0.05)
    if launch.platform.name == "native":
        launch.notes.append("the Linux layer keeps share modes within one process: the "
                            "launcher writes its lines; checked: exit 0, no wait, lines whole")


def held_log_lines(launch):
    # Under Windows rules the launcher cannot open the file and drops its lines.
    return [NO_VERSION, RELAUNCH_MISSING] if launch.platform.name == "native" else []


def in_wine32_session():
    """Whether this test runs inside the private namespaces of a 32-bit Wine
    session, whose mounts only the session's processes see."""
    return os.environ.get("QAVORIN_WINE32_NAMESPACE") == os.readlink("/proc/self/ns/user")


def read_only_log(launch):
    """debug.log read-only: by its mode (Wine reports FILE_ATTRIBUTE_READONLY),
    which root writes through; as root then on a read-only bind mount, in a
    mount namespace of the launcher's own natively, in the session's under
    32-bit Wine (where Wine's server opens the files)."""
    log = os.path.join(launch.app, "debug.log")
    open(log, "wb").close()
    os.chmod(log, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    launch.cleanups.append(lambda: os.chmod(log, stat.S_IRUSR | stat.S_IWUSR))
    launch.read_only = True
    if os.geteuid() != 0:
        return
    if launch.platform.name == "native":
        launch.command[:0] = ["unshare", "-m", "sh", "-c",
                              'mount --bind -o ro "$0" "$0" && exec "$@"', log]
        launch.notes.append("as root: debug.log on a read-only bind mount")
    elif in_wine32_session():
        subprocess.run(["mount", "--bind", "-o", "ro", log, log], check=True)
        launch.cleanups.append(lambda: subprocess.run(["umount", log], check=True))
        launch.notes.append("as root: debug.log on a read-only bind mount in the session")
    else:
        launch.read_only = False
        launch.notes.append(
            "not shown: Wine keeps the read-only attribute as the file mode, which root "
            "writes through, and a mount here would be the whole machine's; checked: exit 0, "
            "no wait, lines whole")


def read_only_log_lines(launch):
    return [] if launch.read_only else [NO_VERSION, RELAUNCH_MISSING]


def one_byte_short_record(launch):
    """Wine maps a section that the file ends inside of, the missing byte
    read as zero; the Linux layer refuses such a file."""
    if launch.platform.name == "native":
        return []
    launch.notes.append("Wine loads a module one byte short of its last section (read as "
                        "zero) and cannot show the refusal; checked: only the install's own "
                        "module ran")
    return entry("2.0", "{app}\\2.0")


def one_byte_short_log(launch):
    return [FAILED_2_0, RELAUNCH_MISSING] if launch.platform.name == "native" else []


# The files of the run, for cases that lay out an install of their own.
FILES = {}


def dynamic_entries(image):
    """(file offset, tag name, value) of each entry of an ELF image's dynamic
    array."""
    elf = elf_file(image)
    size = 16 if elf.elfclass == 64 else 8
    for segment in elf.iter_segments():
        if segment["p_type"] == "PT_DYNAMIC":
            return [(segment["p_offset"] + index * size, tag.entry.d_tag, tag.entry.d_val)
                    for index, tag in enumerate(segment.iter_tags())]
    return []


def without_run_path(image):
    """The image with its DT_RPATH turned into an entry the loader ignores
    (DT_VALRNGLO): a module that names no folder for its dependencies."""
    data = bytearray(image)
    wide = elf_file(image).elfclass == 64
    for offset, tag, _ in dynamic_entries(image):
        if tag in ("DT_RPATH", "DT_RUNPATH"):
            struct.pack_into("<q" if wide else "<i", data, offset, 0x6ffffd00)
    return bytes(data)


def with_run_path(image, text):
    """The image with its DT_RPATH text rewritten (no longer than it was)."""
    data = bytearray(image)
    table = elf_file(image).get_section_by_name(".dynstr")["sh_offset"]
    for _, tag, value in dynamic_entries(image):
        if tag == "DT_RPATH":
            start = table + value
            end = data.index(0, start)
            assert len(text) <= end - start
            data[start:start + len(text) + 1] = text.encode() + b"\0"
    return bytes(data)


def write(path, image):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(image)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def cut_dependency():
    image = read(FILES["dependency"])
    return image[:mapped_end(image) // 2]


def module_without_run_path(launch):
    """Framework.dll in 2.0 without a run path: the loader looks for its
    dependency in the run paths of what loads it, the launcher's last."""
    write(os.path.join(launch.app, "2.0", "Framework.dll"),
          without_run_path(read(FILES["with_dependency"])))


def cut_dependency_in_launchers_run_path(launch):
    """The launcher of the build tree has the run path "<build>:", whose
    empty folder is the current one: the module's when it is loaded."""
    module_without_run_path(launch)
    write(os.path.join(launch.app, "2.0", DEPENDENCY), cut_dependency())


def cut_dependency_beside_installed_launcher(launch):
    """The launcher as installed, with the run path $ORIGIN and libwinapi.so
    beside it: the dependency cut short beside the launcher."""
    launcher = os.path.join(launch.app, "Qavorin.exe")
    write(launcher, with_run_path(read(launcher), "$ORIGIN"))
    os.chmod(launcher, 0o755)
    shutil.copy(os.path.join(os.path.dirname(FILES["launcher"]), "libwinapi.so"), launch.app)
    module_without_run_path(launch)
    write(os.path.join(launch.app, DEPENDENCY), cut_dependency())


def search_path_ahead(folders):
    """LD_LIBRARY_PATH with `folders` (relative to the install, joined as
    given) ahead of the bait: a cut dependency in the first, and where a
    second is named the whole one that the check must not stop at."""
    def prepare(launch):
        module_without_run_path(launch)
        first, _, second = folders.partition("|")
        write(os.path.join(launch.app, "cut", DEPENDENCY), cut_dependency())
        if second:
            write(os.path.join(launch.app, "2.0", "whole", DEPENDENCY), read(FILES["dependency"]))
        search = first.replace("{app}", launch.app)
        launch.env["LD_LIBRARY_PATH"] = search + ":" + launch.env.get("LD_LIBRARY_PATH", "")
    return prepare


# Windows limits a command line to 32,767 units: under Wine as many
# arguments as fit, the switch still last.
WINE_ARGUMENTS = 16000


def many_arguments(launch):
    if launch.platform.name != "wine":
        return
    program = launch.command[:2]
    launch.command[:] = program + ["x"] * (WINE_ARGUMENTS - 1) + SWITCH_2_0
    launch.notes.append("not shown: a Windows command line holds at most 32,767 units (Wine "
                        f"starts no process with 100,000 arguments); run with {WINE_ARGUMENTS}")


HUGE = "a" * 100000
CJK_DIRECTORY = "\\\u5e94\u7528\u7a0b\u5e8f-\U0001d11e"
CJK_VERSION = "\u7248\u672c-\U00020000"

CASES = [
    # Cut modules: the one beside the launcher is passed over, the one in the
    # version directory named by the switch fails with a line.
    Case("module cut inside the first header beside, inside the header table in 2.0",
         modules={"": Cut("dev", lambda image: 60), "2.0": Cut("dev", inside_headers)},
         args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING]),
    Case("module cut inside its first section beside, one byte short of its end in 2.0",
         modules={"": Cut("dev", inside_first_section),
                  "2.0": Cut("dev", lambda image: mapped_end(image) - 1)},
         args=SWITCH_2_0, record=one_byte_short_record, log=one_byte_short_log),
    Case("module path that is a directory",
         modules={"": "directory", "2.0": "directory"},
         args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING]),
    Case("module that is an empty file",
         modules={"": "empty", "2.0": "empty"},
         args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING]),
    # A module whose own dependency, beside it, is damaged.
    Case("module with its dependency whole: both load from the install",
         modules={"2.0": "with_dependency"}, files={"2.0\\" + DEPENDENCY: "dependency"},
         args=SWITCH_2_0, record=entry("2.0", "{app}\\2.0")),
    Case("module whose dependency is cut inside its first header",
         modules={"2.0": "with_dependency"},
         files={"2.0\\" + DEPENDENCY: Cut("dependency", lambda image: 60)},
         args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING]),
    # Natively the loader would map such a file unchecked (SIGBUS on first
    # touch): the layer checks what a module pulls in from its run path.
    Case("module whose dependency is cut inside what the loader maps",
         modules={"2.0": "with_dependency"},
         files={"2.0\\" + DEPENDENCY: Cut("dependency", lambda image: mapped_end(image) // 2)},
         args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING]),
    # The loader finds a module's dependencies in more places than beside
    # it: every file it would map on the way is checked first (natively it
    # died of SIGBUS or waited on the FIFO for good).
    Case("module without a run path, its dependency cut in the launcher's run path",
         modules={}, args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING],
         only="native", prepare=cut_dependency_in_launchers_run_path),
    Case("installed launcher ($ORIGIN), module without a run path, dependency cut beside "
         "the launcher",
         modules={}, args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING],
         only="native", prepare=cut_dependency_beside_installed_launcher),
    Case("module whose dependency beside it is a FIFO",
         modules={"2.0": "with_dependency"}, files={"2.0\\" + DEPENDENCY: "fifo"},
         args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING], only="native"),
    Case("dependency cut in a folder of LD_LIBRARY_PATH given after a ';'",
         modules={}, args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING],
         only="native", prepare=search_path_ahead("{app}/cut;/nonexistent")),
    Case("dependency cut in $ORIGIN/cut of LD_LIBRARY_PATH (the launcher's folder), a whole "
         "one in the module's",
         modules={}, args=SWITCH_2_0, record=[], log=[FAILED_2_0, RELAUNCH_MISSING],
         only="native", prepare=search_path_ahead("$ORIGIN/cut|whole")),
    # Install paths. The module in a version directory has a path longer
    # than 259 units as well; a launcher that cut its own path would find the
    # decoy in the parent.
    Case("installed under a path longer than 259 units, module in a version directory",
         directory="\\" + "d" * 250, modules={"2.0": "dev", "..\\2.0": "no_entry"},
         args=SWITCH_2_0,
         # The module's own 260-unit query of its current directory fails.
         record=entry("2.0", "(unknown)")),
    Case("installed under CJK and astral-plane names, version named so in the registry",
         directory=CJK_DIRECTORY, modules={CJK_VERSION: "dev"},
         registry={("HKCU", "pv"): CJK_VERSION},
         record=entry(CJK_VERSION, "{app}\\" + CJK_VERSION)),
    # debug.log cannot be written.
    Case("debug.log held open by another process without sharing",
         modules={}, record=[], log=held_log_lines, prepare=held_log),
    Case("debug.log read-only",
         modules={}, record=[], log=read_only_log_lines, prepare=read_only_log),
    # Registry values the launcher must not take.
    # More than the launcher reads: no version rather than a cut one.
    Case("pv of 100,000 units",
         modules={}, registry={("HKCU", "pv"): HUGE}, record=[],
         log=[NO_VERSION, RELAUNCH_MISSING]),
    Case("pv a number (REG_DWORD) naming an existing directory",
         modules={"2": "dev"}, registry={("HKCU", "pv"): ("dword", 2)},
         record=[], log=[NO_VERSION, RELAUNCH_MISSING]),
    Case("pv bytes (REG_BINARY) that spell an existing directory",
         modules={"2.0": "dev"}, registry={("HKCU", "pv"): ("hex", "2.0\0".encode("utf-16-le"))},
         record=[], log=[NO_VERSION, RELAUNCH_MISSING]),
    Case("pv text to expand (REG_EXPAND_SZ) that climbs out once expanded",
         modules={"..\\escape": "dev"}, env={"QAVORIN_ESCAPE": "..\\escape"},
         registry={("HKCU", "pv"): ("expand", "%QAVORIN_ESCAPE%")}, record=[],
         log=[(150, "Invalid registry version: ..\\escape"), RELAUNCH_MISSING]),
    Case("pv a path relative to a drive",
         modules={"..\\escape": "dev"}, registry={("HKCU", "pv"): "C:escape"}, record=[],
         log=[(150, "Invalid registry version: C:escape"), RELAUNCH_MISSING]),
    Case("pv a UNC path",
         modules={}, registry={("HKCU", "pv"): "\\\\localhost\\share\\escape"}, record=[],
         log=[(150, "Invalid registry version: \\\\localhost\\share\\escape"),
              RELAUNCH_MISSING]),
    Case("pv a path from the root of the drive",
         modules={}, registry={("HKCU", "pv"): "\\escape"}, record=[],
         log=[(150, "Invalid registry version: \\escape"), RELAUNCH_MISSING]),
    Case("pv climbing out through a component of dots and a blank",
         modules={"..\\escape": "dev"}, registry={("HKCU", "pv"): "sub\\.. \\..\\escape"},
         record=[], log=[(150, "Invalid registry version: sub\\.. \\..\\escape"),
                         RELAUNCH_MISSING]),
    # The switch comes last, after 99,999 other arguments.
    Case("100,000 arguments",
         modules={"2.0": "dev"}, args=["x"] * 99999 + SWITCH_2_0,
         record=entry("2.0", "{app}\\2.0"), prepare=many_arguments),
]


def plant_bait(platform, scratch, modules):
    """A module and a good dependency in the launch's current directory and
    in a folder of the library search path (PATH under Wine, LD_LIBRARY_PATH
    natively): never to be loaded. The module is the variant without the
    entry export, whose record no case expects."""
    bait = os.path.join(scratch, "bait")
    os.makedirs(bait)
    for folder in (scratch, bait):
        shutil.copy(modules["no_entry"], os.path.join(folder, "Framework.dll"))
        shutil.copy(modules["dependency"], os.path.join(folder, DEPENDENCY))
    if platform.name == "wine":
        platform.env["WINEPATH"] = platform.windows_path(bait)
    else:
        search = platform.env.get("LD_LIBRARY_PATH")
        platform.env["LD_LIBRARY_PATH"] = bait + (":" + search if search else "")


@pytest.fixture(scope="module")
def launches(request):
    options = request.config.option
    modules = modules_from(options, {"with_dependency": "module_with_dependency",
                                     "dependency": "dependency", "file_holder": "file_holder"})

    FILES.update(modules)

    def setup(platform, scratch):
        platform.file_holder = modules["file_holder"]
        plant_bait(platform, scratch, modules)

    with Launches(options, modules, CASES, "launcher-bad-input-", setup=setup) as launches:
        yield launches


@pytest.mark.parametrize("case", CASES, ids=case_ids(CASES))
def test_launch(launches, case):
    launches.check(case)
