"""The reg program: what installers run on Linux to set "pv" and friends.
conftest.py names the option.
"""

import os
import subprocess
import tempfile

import pytest

HEADER = "Windows Registry Editor Version 5.00\n\n"


class Registry:
    """A registry directory of a test's own, and reg run on it."""

    def __init__(self, reg, directory):
        self.reg = reg
        self.directory = directory
        self.env = dict(os.environ, QAVORIN_REGISTRY_DIR=directory)
        self.user = os.path.join(directory, "user.reg")
        self.machine = os.path.join(directory, "machine.reg")

    def run(self, *args):
        result = subprocess.run([self.reg] + list(args), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True)
        return result.returncode, result.stdout + result.stderr

    @staticmethod
    def read(path):
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def write_import_file(self, text):
        path = os.path.join(self.directory, "values.reg")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path


# (arguments, the line the file keeps, which root's file)
ADDS = [
    (["add", "HKCU", "/v", "pv", "/d", "2.0", "/f"], '"pv"="2.0"', "user"),
    (["add", "HKCU", "/ve", "/d", 'C:\\a "b"'], '@="C:\\\\a \\"b\\""', "user"),
    (["add", "HKCU", "/v", "e", "/t", "REG_EXPAND_SZ", "/d", "%A%"],
     '"e"=hex(2):25,00,41,00,25,00,00,00', "user"),
    (["add", "HKLM\\Software\\Qavorin", "/v", "n", "/t", "REG_DWORD", "/d", "10"],
     '"n"=dword:0000000a', "machine"),
    (["add", "hklm\\Software\\Qavorin", "/v", "b", "/t", "REG_BINARY", "/d", "ab01"],
     '"b"=hex:ab,01', "machine"),
]


@pytest.fixture
def registry(reg):
    with tempfile.TemporaryDirectory(prefix="reg-test-") as directory:
        yield Registry(reg, directory)


@pytest.fixture
def filled(registry):
    """The registry after every add of ADDS."""
    for args, _, _ in ADDS:
        code, output = registry.run(*args)
        assert code == 0, f"reg {' '.join(args)}: {output}"
    return registry


@pytest.mark.parametrize("args, line, root", ADDS, ids=[" ".join(a) for a, _, _ in ADDS])
def test_add_keeps_each_kind_as_the_file_does(registry, args, line, root):
    code, output = registry.run(*args)
    path = getattr(registry, root)
    assert code == 0 and line in registry.read(path).splitlines(), output + registry.read(path)


def test_values_land_in_the_section_of_their_key(filled):
    assert ("[HKEY_LOCAL_MACHINE\\Software\\Qavorin]\n\"n\"=dword:0000000a\n"
            in filled.read(filled.machine))


def test_query_shows_one_value(filled):
    code, output = filled.run("query", "HKCU", "/v", "pv")
    assert code == 0 and "    pv    REG_SZ    2.0" in output, output


def test_query_shows_every_value_of_a_key(filled):
    code, output = filled.run("query", "HKLM\\Software\\Qavorin")
    assert (code == 0 and "    n    REG_DWORD    0xa" in output
            and "    b    REG_BINARY    AB01" in output), output


def test_delete_removes_a_value(filled):
    code, _ = filled.run("delete", "HKCU", "/v", "pv", "/f")
    code_after, _ = filled.run("query", "HKCU", "/v", "pv")
    assert code == 0 and code_after == 1


def test_delete_removes_a_key(filled):
    code, _ = filled.run("delete", "HKLM\\Software\\Qavorin", "/f")
    code_after, _ = filled.run("query", "HKLM\\Software\\Qavorin")
    assert code == 0 and code_after == 1


# Import: only the roots the file names are written.
def test_import_sets_values_and_leaves_a_root_it_does_not_name_alone(filled):
    machine_before = os.stat(filled.machine).st_ino  # an update replaces the file
    values = filled.write_import_file(HEADER + '[HKEY_CURRENT_USER]\n"opv"="3.0"\n')
    code, output = filled.run("import", values)
    assert code == 0 and '"opv"="3.0"' in filled.read(filled.user), output
    assert os.stat(filled.machine).st_ino == machine_before


# Failures: nothing changes and the status says so.
def test_a_bad_import_file_changes_nothing(filled):
    values = filled.write_import_file(HEADER + '[HKEY_CURRENT_USER]\n"pv"="4.0"\n"broken\n')
    user_before = filled.read(filled.user)
    code, output = filled.run("import", values)
    assert code == 1 and "line 5" in output and filled.read(filled.user) == user_before, output


def test_an_import_nested_far_too_deep_is_refused_and_changes_nothing(filled):
    values = filled.write_import_file(HEADER + "[HKEY_CURRENT_USER" + "\\k" * 100000 + "]\n")
    user_before = filled.read(filled.user)
    code, output = filled.run("import", values)
    assert code == 1 and "too deep" in output and filled.read(filled.user) == user_before, output


def test_a_store_that_does_not_parse_is_reported_and_kept(filled):
    with open(filled.user, "w", encoding="utf-8") as f:
        f.write("not a registry file\n")
    code, output = filled.run("add", "HKCU", "/v", "pv", "/d", "2.0")
    assert (code == 1 and "error 1015" in output
            and filled.read(filled.user) == "not a registry file\n"), output


REFUSED = [
    ["add", "HKCR", "/v", "pv", "/d", "1"],
    ["add", "HKLM", "/v", "n", "/t", "REG_DWORD", "/d", "x"],
    ["add", "HKLM", "/v"],
    ["frobnicate", "HKLM"],
    ["add"],
]


@pytest.mark.parametrize("args", REFUSED, ids=[" ".join(a) for a in REFUSED])
def test_refused(filled, args):
    code, output = filled.run(*args)
    assert code == 1, output
