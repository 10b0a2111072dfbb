"""Our reg program against Wine's own: the same command lines, the same
answers where they are meant to agree (what a query prints, the exit codes of
add, delete and query). Error texts differ and are not compared.

Wine's reg runs with the system's 64-bit Wine in a private prefix made for
the run (WINEDEBUG=-all) and its own server, stopped afterwards. Without
Wine the tests are skipped, saying so. The commands run in order, one test
each, on both registries alike (so that a selection with -k still compares
like with like). conftest.py names the option.
"""

import os
import shutil
import subprocess
import tempfile

import pytest

KEY = "HKEY_CURRENT_USER\\Software\\QavorinRegCompare"

# (arguments, whether the output is compared as well as the exit code)
COMMANDS = [
    (["add", KEY, "/v", "pv", "/d", "2.0", "/f"], False),
    (["add", KEY, "/v", "n", "/t", "REG_DWORD", "/d", "10", "/f"], False),
    (["add", KEY, "/ve", "/d", "default text", "/f"], False),
    (["add", KEY, "/v", "b", "/t", "REG_BINARY", "/d", "ab01", "/f"], False),
    (["add", KEY, "/v", "e", "/t", "REG_EXPAND_SZ", "/d", "%A%\\x", "/f"], False),
    (["add", KEY, "/v", "_under", "/d", "u", "/f"], False),
    (["add", KEY + "\\Sub", "/f"], False),
    (["add", KEY + "\\another", "/f"], False),
    (["add", KEY, "/v", "bad", "/t", "REG_DWORD", "/d", "x", "/f"], False),
    (["query", KEY, "/v", "pv"], True),
    (["query", KEY, "/v", "PV"], True),
    (["query", KEY, "/ve"], True),
    (["query", KEY], True),
    # (Wine's reg gives a key it adds without /v or /ve an empty default value;
    # ours adds none, so what a query of such a key prints is not compared.)
    (["query", KEY + "\\Sub"], False),
    (["add", KEY + "\\Empty", "/ve", "/f"], False),
    (["query", KEY + "\\Empty"], True),
    (["query", KEY, "/v", "missing"], False),
    (["query", KEY + "\\Missing"], False),
    (["delete", KEY, "/v", "missing", "/f"], False),
    (["delete", KEY, "/v", "pv", "/f"], False),
    (["query", KEY, "/v", "pv"], False),
    (["delete", KEY + "\\Sub", "/f"], False),
    (["delete", KEY + "\\Sub", "/f"], False),
    (["query", KEY], True),
    (["delete", KEY, "/va", "/f"], False),
    (["query", KEY], True),
    (["delete", KEY, "/f"], False),
    (["query", KEY], False),
]


def normalized(text):
    return text.replace("\r\n", "\n")


class Both:
    """Our reg on a registry directory and Wine's in a prefix, both made for
    the run."""

    def __init__(self, ours, wine64, directory):
        self.ours = ours
        self.wine64 = wine64
        self.ours_env = dict(os.environ, QAVORIN_REGISTRY_DIR=os.path.join(directory, "registry"))
        self.wine_env = dict(os.environ, WINEPREFIX=os.path.join(directory, "prefix"),
                             WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

    @staticmethod
    def run(command, env):
        try:
            result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, universal_newlines=True,
                                    errors="replace", timeout=300)
        except subprocess.TimeoutExpired:
            return None, "timed out"
        return result.returncode, normalized(result.stdout)

    def run_ours(self, args):
        return self.run([self.ours] + args, self.ours_env)

    def run_wine(self, args):
        return self.run([self.wine64, "reg"] + args, self.wine_env)


@pytest.fixture(scope="module")
def both(reg):
    wine = shutil.which("wine")
    wine64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
    if not wine or not os.path.exists(wine64):
        pytest.skip("wine is not installed; nothing to compare our reg with")
    with tempfile.TemporaryDirectory(prefix="reg-wine-test-") as directory:
        both = Both(reg, wine64, directory)
        subprocess.run([wine64, "wineboot", "--init"], env=both.wine_env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        subprocess.run(["wineserver", "-p"], env=both.wine_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            yield both
        finally:
            subprocess.run(["wineserver", "-k"], env=both.wine_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


@pytest.mark.parametrize("args, compare_output", COMMANDS,
                         ids=[f"{i:02d} reg {' '.join(args)}"
                              for i, (args, _) in enumerate(COMMANDS)])
def test_command_agrees_with_wine(both, args, compare_output):
    ours_code, ours_out = both.run_ours(args)
    wine_code, wine_out = both.run_wine(args)
    agree = ours_code == wine_code and (not compare_output or ours_out == wine_out)
    assert agree, f"ours: exit {ours_code}\n{ours_out}\nwine: exit {wine_code}\n{wine_out}"
