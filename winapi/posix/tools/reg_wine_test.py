#!/usr/bin/env python3
"""Our reg program against Wine's own: the same command lines, the same
answers where they are meant to agree (what a query prints, the exit codes of
add, delete and query). Error texts differ and are not compared.

  reg_wine_test.py <reg program>

Wine's reg runs with the system's 64-bit Wine in a private prefix made for
the run (WINEDEBUG=-all) and its own server, stopped afterwards. Without
Wine the test says so and passes.
"""

import os
import shutil
import subprocess
import sys
import tempfile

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


def main():
    ours = sys.argv[1]
    wine = shutil.which("wine")
    wine64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
    if not wine or not os.path.exists(wine64):
        print("SKIPPED: wine is not installed; nothing to compare our reg with")
        return 0
    failures = []
    with tempfile.TemporaryDirectory(prefix="reg-wine-test-") as directory:
        ours_env = dict(os.environ, QAVORIN_REGISTRY_DIR=os.path.join(directory, "registry"))
        wine_env = dict(os.environ, WINEPREFIX=os.path.join(directory, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

        def run(command, env):
            try:
                result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, universal_newlines=True,
                                        errors="replace", timeout=300)
            except subprocess.TimeoutExpired:
                return None, "timed out"
            return result.returncode, normalized(result.stdout)

        subprocess.run([wine64, "wineboot", "--init"], env=wine_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
        subprocess.run(["wineserver", "-p"], env=wine_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            for args, compare_output in COMMANDS:
                ours_code, ours_out = run([ours] + args, ours_env)
                wine_code, wine_out = run([wine64, "reg"] + args, wine_env)
                what = "reg " + " ".join(args)
                agree = ours_code == wine_code and (not compare_output or ours_out == wine_out)
                print("%s  %s" % ("ok  " if agree else "FAIL", what))
                if not agree:
                    failures.append(what)
                    print("      ours: exit %s\n%s" % (ours_code, ours_out))
                    print("      wine: exit %s\n%s" % (wine_code, wine_out))
        finally:
            subprocess.run(["wineserver", "-k"], env=wine_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    print("all checks passed" if not failures else "%d checks failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
