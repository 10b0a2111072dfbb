"""The Windows launcher when shell32 or shlwapi, which it binds on first
use, cannot be loaded (Wine told to leave them out): each call then fails as
the function does, and the launcher goes on as after that failure: no
switch read (the command line is not split), the user's registry root (no
Program Files folder), no "opv" (the executable is not known to exist).

The cases run through launcher_harness (see there for what a case installs
and checks); conftest.py names the options.
"""

import pytest

from launcher_harness import RELAUNCH_MISSING, Case, Launches, case_ids, entry, modules_from

NO_VERSION = (147, "Could not get Keldrin DLL version.")


def without(*libraries):
    """Wine's own overrides of the test run, and the libraries left out."""
    def prepare(launch):
        kept = launch.env.get("WINEDLLOVERRIDES", "")
        launch.env["WINEDLLOVERRIDES"] = ";".join(
            [part for part in kept.split(";") if part] + [f"{','.join(libraries)}=d"])
    return prepare


CASES = [
    Case("no shell32: a switch is not seen, the registry is read",
         modules={"1.2.3": "dev", "2.0": "dev"}, args=["--keldrin-version=1.2.3"],
         registry={("HKCU", "pv"): "2.0"}, record=entry("2.0", "{app}\\2.0"),
         prepare=without("shell32")),
    Case("no shell32: an install under Program Files reads the user's root",
         install="program_files", modules={"4.0": "dev"}, registry={("HKLM", "pv"): "4.0"},
         record=[], log=[NO_VERSION, RELAUNCH_MISSING], prepare=without("shell32")),
    Case("no shlwapi: opv is not read, pv is",
         modules={"4.0": "dev", "5.0": "dev"},
         registry={("HKCU", "opv"): "4.0", ("HKCU", "pv"): "5.0"},
         record=entry("5.0", "{app}\\5.0"), prepare=without("shlwapi")),
    Case("neither library, no version anywhere",
         modules={}, record=[], log=[NO_VERSION, RELAUNCH_MISSING],
         prepare=without("shell32", "shlwapi")),
]


@pytest.fixture(scope="module")
def launches(request):
    options = request.config.option
    with Launches(options, modules_from(options), CASES, "launcher-shell-") as launches:
        yield launches


@pytest.mark.parametrize("case", CASES, ids=case_ids(CASES))
def test_launch(launches, case):
    launches.check(case)
