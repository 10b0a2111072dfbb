"""The registry root of an install reached through another spelling of its
path: under Wine the short 8.3 form of the folders, natively a Program Files
folder that is a symbolic link (the launcher's own path comes resolved).

The cases run through launcher_harness (see there for what a case installs
and checks); conftest.py names the options.
"""

import os
import subprocess

import pytest

from launcher_harness import Case, Launches, case_ids, entry, modules_from

BOTH_ROOTS = {("HKLM", "pv"): "4.0", ("HKCU", "pv"): "5.0"}
MACHINE_ONLY = {("HKLM", "pv"): "4.0"}


def short_form(launch, path):
    """The short form of an existing path under Wine, as cmd gives it."""
    script = os.path.join(launch.scratch, "short_form.bat")
    with open(script, "w", newline="") as f:
        f.write('@for %%I in ("' + launch.platform.windows_path(path) + '") do @echo %%~sI\r\n')
    result = subprocess.run([launch.platform.wine, "cmd", "/c",
                             launch.platform.windows_path(script)],
                            env=launch.platform.env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=120)
    text = result.stdout.decode(errors="replace").strip().splitlines()
    if result.returncode != 0 or not text:
        raise RuntimeError(f"no short form of {path} (exit {result.returncode})")
    return text[-1].strip()


def run_by_short_form(launch):
    """Starts the launcher by the short form of its path."""
    spelled = short_form(launch, os.path.join(launch.app, "Qavorin.exe"))
    launch.notes.append(f"started as {spelled}")
    assert spelled.lower() != launch.platform.windows_path(
        os.path.join(launch.app, "Qavorin.exe")).lower(), "Wine made no short form"
    launch.command[1] = spelled
    launch.spelled_dir = spelled.rsplit("\\", 1)[0]


def recorded_in_spelled(version):
    return lambda launch: entry(version, f"{launch.spelled_dir}\\{version}")


def linked_folder_root(launch):
    """The Program Files folder as a link: another folder root whose opt
    leads to the real one, where the installs lie."""
    root = os.path.join(launch.scratch, "linked-root")
    if not os.path.isdir(root):
        os.makedirs(root)
        os.symlink(launch.platform.program_files, os.path.join(root, "opt"))
    launch.env["QAVORIN_FOLDER_ROOT"] = root


def outside_through_a_link_inside(launch):
    """An install outside, started through a link inside the (linked)
    Program Files folder."""
    linked_folder_root(launch)
    link = os.path.join(launch.platform.program_files, os.path.basename(launch.app) + "-link")
    os.symlink(launch.app, link)
    launch.cleanups.append(lambda: os.unlink(link))
    launch.command[0] = os.path.join(link, "Qavorin.exe")


CASES = [
    Case("per-machine install started by the short form of its path",
         install="program_files", modules={"4.0": "dev"}, registry=MACHINE_ONLY,
         record=recorded_in_spelled("4.0"), prepare=run_by_short_form, only="wine"),
    Case("under a sibling of Program Files, started by its short form",
         install="program_files_sibling", modules={"4.0": "dev", "5.0": "dev"},
         registry=BOTH_ROOTS, record=recorded_in_spelled("4.0"), prepare=run_by_short_form,
         only="wine"),
    Case("outside Program Files, started by its short form: still the user's root",
         modules={"4.0": "dev", "5.0": "dev"}, registry=BOTH_ROOTS,
         record=recorded_in_spelled("5.0"), prepare=run_by_short_form, only="wine"),
    Case("per-machine install when the Program Files folder is a link",
         install="program_files", modules={"4.0": "dev"}, registry=MACHINE_ONLY,
         record=entry("4.0", "{app}\\4.0"), prepare=linked_folder_root, only="native"),
    Case("outside, started through a link inside the linked Program Files: the user's root",
         modules={"4.0": "dev", "5.0": "dev"}, registry=BOTH_ROOTS,
         record=entry("5.0", "{app}\\5.0"), prepare=outside_through_a_link_inside,
         only="native"),
]


@pytest.fixture(scope="module")
def launches(request):
    options = request.config.option
    with Launches(options, modules_from(options), CASES, "launcher-paths-") as launches:
        yield launches


@pytest.mark.parametrize("case", CASES, ids=case_ids(CASES))
def test_launch(launches, case):
    launches.check(case)
