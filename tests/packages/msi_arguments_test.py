"""The package builder checks every input before it writes anything: a
refused input is a non-zero exit, one line on standard error naming the
fault, and no package (nor a partial one) in the output folder. It also
escapes what it puts into the installer source.

Modules that are no DLL of the package's machine, or whose entry functions
are missing or exported under decorated names, are made here as small
images; the vendor module built with WINAPI exports (--stdcall-module) is
the real mistake, decorated on i686. conftest.py names the options.
"""

import os
import struct
import subprocess
import sys
import tempfile

import pytest

from checks import required_options

MACHINES = {"win32": 0x014C, "win64": 0x8664}
EXPORTS = ["QavorinInstance", "RelaunchKeldrinWithNewCommandLineIfNeeded"]


def make_image(machine, dll=True, exports=EXPORTS, truncate=None):
    """A minimal PE image: headers and one section holding the export table."""
    plus = machine == 0x8664
    optional_size = 240 if plus else 224
    names = b"".join(name.encode() + b"\0" for name in exports)
    count = len(exports)
    rva = 0x1000
    table = rva + 40
    name_pointers = table + 4 * count
    ordinals = name_pointers + 4 * count
    strings = ordinals + 2 * count
    pointers, at = [], strings
    for name in exports:
        pointers.append(at)
        at += len(name) + 1
    section = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0, 1, count, count, table, name_pointers,
                          ordinals)
    section += struct.pack(f"<{count}I", *([0x2000] * count))
    section += struct.pack(f"<{count}I", *pointers)
    section += struct.pack(f"<{count}H", *range(count))
    section += names
    section += b"\0" * (-len(section) % 0x200)

    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, 0x20B if plus else 0x10B)
    struct.pack_into("<I", optional, 108 if plus else 92, 16)
    struct.pack_into("<II", optional, (112 if plus else 96), rva, len(section))
    characteristics = 0x2022 if dll else 0x0022
    headers = b"MZ" + b"\0" * 58 + struct.pack("<I", 64)
    headers += b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size,
                                       characteristics)
    headers += bytes(optional)
    headers += struct.pack("<8sIIIIIIHHI", b".edata", len(section), rva, len(section), 0x200,
                           0, 0, 0, 0, 0x40000040)
    image = headers + b"\0" * (0x200 - len(headers)) + section
    return image[:truncate] if truncate else image


NAMESPACE = "0c6ad9a4-3e57-4b7e-a1f9-5d2c8e0b7f13"
# The key the keyed launcher (--keyed-launcher) was built to read.
KEY = "Software\\Tessaly Test"
OWN = ["--name", "Tessaly", "--guid-namespace", NAMESPACE, "--version-key", KEY]

# (arguments beyond the common ones, a fragment of the refusal or None when
# the package must be built). In the arguments {module} is the module given,
# {fixture:<name>} a fixture image made here, {scratch} the folder that
# holds them, {keyed} the launcher built for KEY, {previous} the previous
# release's package and {previous_own} that of the product OWN; in a
# refusal {platform} is the platform given.
CASES = [
    (["--version", ".."], "not a plain directory name"),
    (["--version", "."], "not a plain directory name"),
    (["--version", "..\\evil"], "not a plain directory name"),
    (["--version", "a/b"], "not a plain directory name"),
    (["--version", "C:2.0"], "not a plain directory name"),
    (["--version", ""], "not a plain directory name"),
    (["--version", "2.0."], "not a plain directory name"),
    (["--version", "2.0\n"], "not a plain directory name"),
    (["--version", "beta"], "give --product-version"),
    (["--version", "beta", "--product-version", "1.2.3"], None),
    (["--version", "256.0"], "exceeds 255.255.65535"),
    (["--version", "1.2.65536"], "exceeds 255.255.65535"),
    # The installer compares three fields: 1.0.0.1 and 1.0.0.2 would be one
    # version to it.
    (["--version", "1.0.0.1"], "fourth field"),
    (["--version", "1.0.0.2", "--product-version", "1.0.0.2"], "fourth field"),
    (["--version", "1.0.0.2", "--product-version", "1.0.2"], None),
    (["--version", "1.2.3.0"], None),
    (["--version", "2.0", "--previous-version", "2.0", "--previous-module", "{module}"],
     "the previous version is this version"),
    (["--version", "2.0", "--previous-version", "1.0"], "give both"),
    (["--version", "2.0", "--previous-module", "{module}"], "give both"),
    (["--version", "2.0", "--previous-version", "1.0", "--previous-module", "/nonexistent"],
     "no such file"),
    (["--version", "2.0", "--previous-version", "1.0", "--previous-module",
      "{fixture:other_machine}"], "is built for"),
    (["--version", "2.0", "--previous-version", "1.0", "--previous-module", "{module}"], None),
    (["--version", "1.0 <x>", "--product-version", "1.0"], "not a plain directory name"),
    (["--version", "1.0 &'x", "--product-version", "1.0"], None),  # escaped, not injected
    # The module and the launcher.
    (["--version", "1.0", "--module", "{fixture:text}"], "not a Windows image"),
    (["--version", "1.0", "--module", "{fixture:truncated}"], "truncated"),
    (["--version", "1.0", "--module", "{fixture:other_machine}"], "is built for"),
    (["--version", "1.0", "--module", "{fixture:program}"], "expected a DLL"),
    (["--version", "1.0", "--module", "{fixture:decorated}"],
     "exports _QavorinInstance@4, a decorated (stdcall) name"),
    (["--version", "1.0", "--module", "{fixture:decorated_plain}"],
     "RelaunchKeldrinWithNewCommandLineIfNeeded@0, a decorated"),
    (["--version", "1.0", "--module", "{fixture:no_relaunch}"],
     "does not export RelaunchKeldrinWithNewCommandLineIfNeeded"),
    (["--version", "1.0", "--module", "{fixture:good}"], None),
    (["--version", "1.0", "--module", "{scratch}"], "no such file"),
    (["--version", "1.0", "--launcher", "{module}"], "expected a program"),
    (["--version", "1.0", "--launcher", "{fixture:good}"], "expected a program"),
    # Where the package goes.
    (["--version", "1.0", "--out", "{scratch}/missing/x.msi"], "does not exist"),
    (["--version", "1.0", "--out", "{scratch}"], "is a folder"),
    (["--version", "1.0", "--wixl", "false"], "wixl failed"),
    # Identity.
    (["--version", "1.0", "--name", "Tessaly"], "needs --guid-namespace"),
    (["--version", "1.0", "--version-key", "Software\\Tessaly"], "needs --guid-namespace"),
    (["--version", "1.0", "--guid-namespace", NAMESPACE], "own --folder and --version-key"),
    (["--version", "1.0", "--launcher", "{keyed}"] + OWN, None),
    # The launcher must read "pv" where the package writes it.
    (["--version", "1.0"] + OWN, "reads its version values from the key '(the root)', "
     "not --version-key 'Software\\\\Tessaly Test'"),
    (["--version", "1.0", "--launcher", "{keyed}"],
     "reads its version values from the key 'Software\\\\Tessaly Test', not --version-key"),
    (["--version", "1.0", "--launcher", "{fixture:program}"],
     "no VersionKey in its version record"),
    (["--version", "1.0", "--folder", "Qavorin", "--launcher", "{keyed}"] + OWN, "own --folder"),
    (["--version", "1.0", "--guid-namespace", "not-a-guid", "--name", "T"], "not a GUID"),
    (["--version", "1.0", "--name", "T/x", "--guid-namespace", NAMESPACE], "name"),
    (["--version", "1.0", "--version-key", "Software\\\\T"] + OWN[:4], "version key"),
    (["--version", "1.0", "--version-key", "\\Software"] + OWN[:4], "version key"),
    (["--version", "1.0", "--manufacturer", "A\tB"], "manufacturer"),
    (["--version", "1.0", "--help-link", "javascript:x"], "not an http"),
    (["--version", "1.0", "--about-link", "https://example.invalid/\"x"], "not an http"),
    (["--version", "1.0", "--icon", "{scratch}/not.ico"], "not an .ico"),
    (["--version", "1.0", "--help-link", "https://example.invalid/help"], None),
    # The previous release's package: one of this kind, not newer.
    (["--version", "3.0", "--previous-package", "{previous}"], None),
    (["--version", "1.0", "--previous-package", "{previous}"], "newer than"),
    (["--version", "2.0", "--previous-package", "{previous}"],
     "the previous version is this version"),
    (["--version", "3.0", "--launcher", "{keyed}", "--previous-package", "{previous}"] + OWN,
     "is no {platform} user package of Tessaly"),
    (["--version", "3.0", "--previous-package", "{fixture:text}"], "not an installer package"),
    # A release keeps its version key: the running launcher reads the old one.
    (["--version", "3.0", "--launcher", "{keyed}", "--previous-package", "{previous_own}"]
     + OWN, None),
    (["--version", "3.0", "--check-only", "--previous-package", "{previous_own}"] + OWN[:4]
     + ["--version-key", "Software\\Tessaly Moved"],
     "writes pv under the key 'Software\\\\Tessaly Test', this release under "
     "'Software\\\\Tessaly Moved'"),
    (["--version", "3.0", "--previous-package", "{previous}", "--previous-version", "2.0",
      "--previous-module", "{module}"], "give --previous-package, or"),
]


@pytest.fixture(scope="module")
def options(request):
    found = required_options(request, "--msi-script", "--platform", "--launcher", "--module",
                             "--stdcall-module", "--keyed-launcher", "--version-key",
                             "--notice-launcher")
    assert found.version_key == KEY, \
        f"the keyed launcher reads {found.version_key!r}, the cases expect {KEY!r}"
    return found


@pytest.fixture(scope="module")
def scratch(options):
    """The fixture images and a file that is no icon, in a folder of the
    file's own."""
    machine = MACHINES[options.platform]
    other = MACHINES["win64" if options.platform == "win32" else "win32"]
    fixtures = {
        "text": b"not an image\n",
        "other_machine": make_image(other),
        "program": make_image(machine, dll=False),
        "decorated": make_image(machine, exports=["_QavorinInstance@4", EXPORTS[1]]),
        "decorated_plain": make_image(machine, exports=[EXPORTS[0], f"{EXPORTS[1]}@0"]),
        "no_relaunch": make_image(machine, exports=EXPORTS[:1]),
        "truncated": make_image(machine, truncate=0x230),
        "good": make_image(machine),
    }
    with tempfile.TemporaryDirectory(prefix="qavorin-msiargs-") as scratch:
        for name, data in fixtures.items():
            with open(os.path.join(scratch, name + ".dll"), "wb") as f:
                f.write(data)
        with open(os.path.join(scratch, "not.ico"), "wb") as f:
            f.write(b"GIF89a")
        yield scratch


@pytest.fixture(scope="module")
def previous(options, scratch):
    """The previous release's package, 2.0."""
    path = os.path.join(scratch, "previous-2.0.msi")
    subprocess.run([sys.executable, options.msi_script, "--platform", options.platform,
                    "--scope", "user", "--launcher", options.launcher, "--module", options.module,
                    "--version", "2.0", "--out", path], check=True, timeout=120)
    return path


@pytest.fixture(scope="module")
def previous_own(options, scratch):
    """The previous release's package of the product OWN, 2.0."""
    path = os.path.join(scratch, "previous-own-2.0.msi")
    subprocess.run([sys.executable, options.msi_script, "--platform", options.platform,
                    "--scope", "user", "--launcher", options.keyed_launcher,
                    "--module", options.module, "--version", "2.0", "--out", path] + OWN,
                   check=True, timeout=120)
    return path


def expand(argument, options, scratch, request):
    for name in ("previous", "previous_own"):
        if f"{{{name}}}" in argument:
            argument = argument.replace(f"{{{name}}}", request.getfixturevalue(name))
    argument = argument.replace("{keyed}", options.keyed_launcher)
    if argument.startswith("{fixture:"):
        return os.path.join(scratch, argument[len("{fixture:"):-1] + ".dll")
    return argument.replace("{module}", options.module).replace("{scratch}", scratch)


def check_case(options, scratch, request, index, extra, refusal):
    out = os.path.join(scratch, f"case{index:02d}.msi")
    given = [expand(a, options, scratch, request) for a in extra]
    command = [sys.executable, options.msi_script, "--platform", options.platform,
               "--scope", "user", "--launcher", options.launcher, "--module", options.module,
               "--out", out] + given
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=120)
    said = result.stderr.decode(errors="replace").strip().splitlines()
    what = f"{given!r}: "
    if refusal is None:
        assert result.returncode == 0 and os.path.isfile(out), \
            what + f"not built: exit {result.returncode}, {said!r}"
    else:
        refusal = refusal.replace("{platform}", options.platform)
        assert result.returncode != 0, what + "built, expected a refusal"
        assert len(said) == 1 and said[0].startswith("msi.py: ") and refusal in said[0], \
            what + f"said {said!r}, expected one line with {refusal!r}"
        left = [n for n in os.listdir(scratch) if n.startswith((f"case{index:02d}",
                                                                f".case{index:02d}"))]
        assert not left, what + f"left {left!r}"
    if refusal is None and "&'" in " ".join(given):
        rows = subprocess.run(["msiinfo", "export", out, "Registry"],
                              stdout=subprocess.PIPE).stdout.decode()
        assert "\t1.0 &'x\t" in rows, f"the value of pv was not kept as given: {rows!r}"


def packaged_launcher(package, folder):
    """The Qavorin.exe a package installs, as msiextract unpacks it."""
    subprocess.run(["msiextract", "-C", folder, package], check=True, stdout=subprocess.DEVNULL,
                   timeout=120)
    found = [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names
             if name == "Qavorin.exe"]
    assert len(found) == 1, f"{package} installs {found!r}"
    return open(found[0], "rb").read()


def test_a_launcher_built_otherwise_is_not_carried_over(options, scratch, previous):
    """The previous release's launcher has the same file version as one
    built with the failure notice, but not its behaviour: the update brings
    the new one."""
    out = os.path.join(scratch, "notice-3.0.msi")
    subprocess.run([sys.executable, options.msi_script, "--platform", options.platform,
                    "--scope", "user", "--launcher", options.notice_launcher,
                    "--module", options.module, "--version", "3.0",
                    "--previous-package", previous, "--out", out], check=True, timeout=120)
    installed = packaged_launcher(out, os.path.join(scratch, "notice-3.0"))
    assert installed == open(options.notice_launcher, "rb").read(), \
        "the update carries the previous launcher, built without the failure notice"


@pytest.mark.parametrize("index", range(len(CASES)), ids=[repr(extra) for extra, _ in CASES])
def test_arguments(options, scratch, request, index):
    check_case(options, scratch, request, index, *CASES[index])


def test_the_stdcall_module_is_refused_on_i686(options, scratch, request):
    """The vendor module built with WINAPI exports: decorated on i686 only."""
    if options.platform != "win32":
        pytest.skip("stdcall names are decorated on i686 only")
    check_case(options, scratch, request, len(CASES),
               ["--version", "1.0", "--module", options.stdcall_module],
               "QavorinInstance@4, a decorated (stdcall) name")
