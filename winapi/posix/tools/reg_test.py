#!/usr/bin/env python3
"""The reg program: what installers run on Linux to set "pv" and friends.

  reg_test.py <reg program>
"""

import os
import subprocess
import sys
import tempfile

HEADER = "Windows Registry Editor Version 5.00\n\n"


def main():
    reg = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="reg-test-") as directory:
        env = dict(os.environ, QAVORIN_REGISTRY_DIR=directory)
        user = os.path.join(directory, "user.reg")
        machine = os.path.join(directory, "machine.reg")

        def run(*args):
            result = subprocess.run([reg] + list(args), env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, universal_newlines=True)
            return result.returncode, result.stdout + result.stderr

        def read(path):
            if not os.path.exists(path):
                return ""
            with open(path, encoding="utf-8") as f:
                return f.read()

        def expect(what, condition, detail=""):
            print("%s  %s" % ("ok  " if condition else "FAIL", what))
            if not condition:
                failures.append(what)
                if detail:
                    print("      " + detail)

        # Adding values, each kind as the file keeps it.
        for args, line, path in [
            (["add", "HKCU", "/v", "pv", "/d", "2.0", "/f"], '"pv"="2.0"', user),
            (["add", "HKCU", "/ve", "/d", 'C:\\a "b"'], '@="C:\\\\a \\"b\\""', user),
            (["add", "HKCU", "/v", "e", "/t", "REG_EXPAND_SZ", "/d", "%A%"],
             '"e"=hex(2):25,00,41,00,25,00,00,00', user),
            (["add", "HKLM\\Software\\Qavorin", "/v", "n", "/t", "REG_DWORD", "/d", "10"],
             '"n"=dword:0000000a', machine),
            (["add", "hklm\\Software\\Qavorin", "/v", "b", "/t", "REG_BINARY", "/d", "ab01"],
             '"b"=hex:ab,01', machine),
        ]:
            code, output = run(*args)
            expect("reg " + " ".join(args), code == 0 and line in read(path).splitlines(),
                   output + read(path))
        expect("values land in the section of their key",
               "[HKEY_LOCAL_MACHINE\\Software\\Qavorin]\n\"n\"=dword:0000000a\n" in read(machine))

        code, output = run("query", "HKCU", "/v", "pv")
        expect("query shows one value", code == 0 and "    pv    REG_SZ    2.0" in output, output)
        code, output = run("query", "HKLM\\Software\\Qavorin")
        expect("query shows every value of a key",
               code == 0 and "    n    REG_DWORD    0xa" in output
               and "    b    REG_BINARY    AB01" in output, output)

        code, _ = run("delete", "HKCU", "/v", "pv", "/f")
        code_after, _ = run("query", "HKCU", "/v", "pv")
        expect("delete removes a value", code == 0 and code_after == 1)
        code, _ = run("delete", "HKLM\\Software\\Qavorin", "/f")
        code_after, _ = run("query", "HKLM\\Software\\Qavorin")
        expect("delete removes a key", code == 0 and code_after == 1)

        # Import: only the roots the file names are written.
        machine_before = os.stat(machine).st_ino  # an update replaces the file
        values = os.path.join(directory, "values.reg")
        with open(values, "w", encoding="utf-8") as f:
            f.write(HEADER + '[HKEY_CURRENT_USER]\n"opv"="3.0"\n')
        code, output = run("import", values)
        expect("import sets values", code == 0 and '"opv"="3.0"' in read(user), output)
        expect("import leaves a root it does not name alone",
               os.stat(machine).st_ino == machine_before)

        # Failures: nothing changes and the status says so.
        with open(values, "w", encoding="utf-8") as f:
            f.write(HEADER + '[HKEY_CURRENT_USER]\n"pv"="4.0"\n"broken\n')
        user_before = read(user)
        code, output = run("import", values)
        expect("a bad import file changes nothing",
               code == 1 and "line 5" in output and read(user) == user_before, output)
        with open(values, "w", encoding="utf-8") as f:
            f.write(HEADER + "[HKEY_CURRENT_USER" + "\\k" * 100000 + "]\n")
        code, output = run("import", values)
        expect("an import nested far too deep is refused and changes nothing",
               code == 1 and "too deep" in output and read(user) == user_before, output)
        with open(user, "w", encoding="utf-8") as f:
            f.write("not a registry file\n")
        code, output = run("add", "HKCU", "/v", "pv", "/d", "2.0")
        expect("a store that does not parse is reported and kept",
               code == 1 and "error 1015" in output
               and read(user) == "not a registry file\n", output)
        for args in (["add", "HKCR", "/v", "pv", "/d", "1"],
                     ["add", "HKLM", "/v", "n", "/t", "REG_DWORD", "/d", "x"],
                     ["add", "HKLM", "/v"], ["frobnicate", "HKLM"], ["add"]):
            code, output = run(*args)
            expect("refused: reg " + " ".join(args), code == 1, output)

    print("all checks passed" if not failures else "%d checks failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
