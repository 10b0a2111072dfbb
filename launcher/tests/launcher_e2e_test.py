"""The launcher end to end, as a user runs it.

The cases run through launcher_harness (see there for what a case installs
and checks); conftest.py names the options.
"""

import pytest

from launcher_harness import RELAUNCH_MISSING, Case, Launches, case_ids, entry, modules_from

# A 127-unit version is read from the environment; a 128-unit one is not.
VERSION_127 = "0" + ".0" * 63
VERSION_128 = "10" + ".0" * 63
assert len(VERSION_127) == 127 and len(VERSION_128) == 128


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


@pytest.fixture(scope="module")
def launches(request):
    options = request.config.option
    with Launches(options, modules_from(options), CASES, "launcher-e2e-") as launches:
        yield launches


@pytest.mark.parametrize("case", CASES, ids=case_ids(CASES))
def test_launch(launches, case):
    launches.check(case)
