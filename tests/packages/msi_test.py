"""The Windows Installer packages: their tables, and install, update while
the application runs, downgrade, same-version rebuild, a second product
beside the first, and removal under Wine.

For each scope (per user, per machine) packages are built the way a vendor
builds them, with a module of the vendor's own written in C: 1.0; 2.0 from
the 1.0 package (--previous-package: the 1.0 module and the launcher are
carried byte for byte); 2.0 rebuilt; 3.0 from the 2.0 package. Their tables
are read with msiinfo; then, in a Wine prefix of the test's own:

  1.0 installed; per user, a 2.0 that fails before "pv" is written:
    1.0 stays in charge, and a repair (REINSTALL=ALL) makes it whole;
  2.0 installed while 1.0 runs (its module waits): exit code 0, no
    temporary file left, the running copy finishes from 1.0, the next launch
    runs 2.0;
  per user: 1.0 again (a downgrade): refused, 2.0 left whole; 2.0 rebuilt:
    replaces the installed 2.0 (one product, one entry);
  3.0 (keeping 2.0), then removed: nothing left.

Per user, a second product (its own name, namespace, folder and version
key, with a launcher built for that key) is installed beside Qavorin 1.0;
removing it leaves Qavorin whole. After each step the test checks the
files, the value "pv" where the launcher reads it, the Start-menu shortcut,
the entries in Add/Remove Programs, and runs the installed launcher, whose
module must record the version just installed; debug.log must stay empty.

The 32-bit packages are installed and launched in a 32-bit prefix through
the 32-bit runner (scripts/wine32.sh), the 64-bit ones in a 64-bit prefix.

Each package's tables, the upgrade codes, each scope's scenario and the
second product are tests of their own; a test goes on after a failed check
and reports all it found. conftest.py names the options.
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pefile
import pytest

from checks import Failures, required_options

TIMEOUT = 300
QAVORIN = {"name": "Qavorin", "folder": "Qavorin", "key": "", "namespace": None}
# A product of a vendor's own, built with --name etc.; its key is the one the
# keyed launcher was built with.
SECOND = {"name": "Tessaly", "folder": "Tessaly Apps",
          "namespace": "0c6ad9a4-3e57-4b7e-a1f9-5d2c8e0b7f13"}
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def msiinfo_table(package, table):
    """The rows of a table as dicts (msiinfo export: names, types, table line).
    A table with a binary column (Icon) also writes its streams into the
    current folder: a scratch one, so that nothing lands where the test runs."""
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(package), table], check=True,
                             stdout=subprocess.PIPE, cwd=scratch, timeout=60).stdout.decode()
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]


def msiinfo_summary(package):
    out = subprocess.run(["msiinfo", "suminfo", package], check=True,
                         stdout=subprocess.PIPE, timeout=60).stdout.decode()
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def directory_path(directories, key):
    """The install path of a Directory row as the list of its names."""
    rows = {row["Directory"]: row for row in directories}
    path = []
    while key in rows and key != "TARGETDIR":
        name = rows[key]["DefaultDir"].split(":")[-1].split("|")[-1]
        path.insert(0, key if name == "." else name)
        key = rows[key]["Directory_Parent"]
    return path


def inspect(package, platform, scope, product, version, previous, launcher_version, failures):
    """Checks the tables of one package."""
    what = f"{product['name']} {platform} {scope} {version}: "
    check = lambda condition, text: failures.check(condition, what + text)

    summary = msiinfo_summary(package)
    check(summary.get("Template", "").split(";")[0] == ("x64" if platform == "win64" else "Intel"),
          f"template {summary.get('Template')!r}")
    # Word count bit 8: the per-user package asks for no elevation.
    word_count = int(summary.get("Source", "0").split()[0])
    check(bool(word_count & 8) == (scope == "user"), f"word count {word_count}")

    properties = {row["Property"]: row["Value"] for row in msiinfo_table(package, "Property")}
    check(properties.get("ALLUSERS") == ("1" if scope == "machine" else None),
          f"ALLUSERS {properties.get('ALLUSERS')!r}")
    check(properties.get("ProductName") == product["name"], "ProductName "
                                                            f"{properties.get('ProductName')!r}")
    icons = [row["Name"] for row in msiinfo_table(package, "Icon")]
    check(icons == [properties.get("ARPPRODUCTICON")], f"icon rows {icons!r}, ARPPRODUCTICON "
                                                       f"{properties.get('ARPPRODUCTICON')!r}")

    registry = msiinfo_table(package, "Registry")
    # Root 1 is HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE; the key "\" the root itself.
    expected_root = "1" if scope == "user" else "2"
    check([(r["Root"], r["Key"], r["Name"], r["Value"]) for r in registry]
          == [(expected_root, product["key"] or "\\", "pv", version)],
          f"registry rows {registry!r}")

    directories = msiinfo_table(package, "Directory")
    components = {row["Component"]: row for row in msiinfo_table(package, "Component")}
    files = msiinfo_table(package, "File")
    installed = sorted(
        "/".join(directory_path(directories, components[f["Component_"]]["Directory_"])
                 + [f["FileName"].split("|")[-1]]) for f in files)
    base = {"user": "LocalAppDataFolder/Programs/",
            "machine": ("ProgramFiles64Folder/" if platform == "win64" else "ProgramFilesFolder/")
            }[scope] + product["folder"]
    expected = [base + "/Qavorin.exe", base + f"/{version}/Framework.dll"]
    if previous:
        expected.append(base + f"/{previous}/Framework.dll")
    check(installed == sorted(expected), f"files {installed!r}, expected {sorted(expected)!r}")
    # The launcher is compared by version, not by bytes: an update does not
    # replace the one a running copy holds.
    versions = {f["File"]: f["Version"] for f in files}
    hashed = {row["File_"] for row in msiinfo_table(package, "MsiFileHash")}
    check(versions.get("QavorinExe") == launcher_version and "QavorinExe" not in hashed,
          f"launcher version {versions.get('QavorinExe')!r} (hash: {'QavorinExe' in hashed}), "
          f"expected {launcher_version!r}")
    attributes = {int(c["Attributes"]) & 256 for c in components.values()}
    check(attributes == {256 if platform == "win64" else 0},
          f"64-bit component bits {attributes!r}")

    shortcuts = msiinfo_table(package, "Shortcut")
    check(len(shortcuts) == 1 and shortcuts[0]["Directory_"] == "ProgramMenuFolder"
          and shortcuts[0]["Name"].split("|")[-1] == product["name"]
          and shortcuts[0]["Target"] == "[INSTALLDIR]Qavorin.exe"
          and shortcuts[0]["WkDir"] == "INSTALLDIR", f"shortcut rows {shortcuts!r}")

    # The files, then the value, then the old product goes, then this one is
    # registered (so that the old one's removal cannot unregister it).
    sequence = {row["Action"]: int(row["Sequence"])
                for row in msiinfo_table(package, "InstallExecuteSequence")}
    order = ["InstallFiles", "WriteRegistryValues", "InstallExecute", "RemoveExistingProducts",
             "PublishProduct", "InstallFinalize"]
    sequence.setdefault("CostFinalize", 0)
    sequence.setdefault("InstallValidate", 0)
    check(all(action in sequence for action in order)
          and [sequence[a] for a in order] == sorted(sequence[a] for a in order),
          f"execute sequence {({a: sequence.get(a) for a in order})!r}")

    # Products up to and including this version are replaced (513: feature
    # states migrate, the maximum is included), newer ones refuse it.
    upgrade = msiinfo_table(package, "Upgrade")
    check(any(row["VersionMax"] == version + ".0" and row["Attributes"] == "513"
              and row["ActionProperty"] == "WIX_UPGRADE_DETECTED" for row in upgrade),
          f"upgrade rows {upgrade!r}")
    # The other target's package of this scope is detected (2: only detect)
    # and refused by a launch condition.
    other = [row for row in upgrade if row["ActionProperty"] == "QAVORIN_OTHER_TARGET"]
    conditions = [row["Condition"] for row in msiinfo_table(package, "LaunchCondition")]
    check(len(other) == 1 and int(other[0]["Attributes"]) & 2
          and other[0]["UpgradeCode"] != upgrade[0]["UpgradeCode"]
          and "NOT QAVORIN_OTHER_TARGET" in conditions
          and "QAVORIN_OTHER_TARGET" in properties.get("SecureCustomProperties", "").split(";"),
          f"the other target: upgrade rows {other!r}, launch conditions {conditions!r}")

    # Add/Remove Programs: the install location (set once the folders are
    # resolved), the size of the files in KiB.
    actions = {row["Action"]: row for row in msiinfo_table(package, "CustomAction")}
    location = actions.get("SetInstallLocation", {})
    check((location.get("Type"), location.get("Source"), location.get("Target"))
          == ("51", "ARPINSTALLLOCATION", "[INSTALLDIR]")
          and sequence["CostFinalize"] < sequence.get("SetInstallLocation", 0)
          < sequence["InstallValidate"], f"install location action {location!r} at "
                                         f"{sequence.get('SetInstallLocation')!r}")
    size = sum(-(-int(f["FileSize"]) // 1024) for f in files)
    check(properties.get("ARPSIZE") == str(size), f"ARPSIZE {properties.get('ARPSIZE')!r}, the "
                                                  f"files hold {size} KiB")
    # The previous version's directory is never overwritten (128): an update
    # leaves whichever build of it is installed.
    if previous:
        check(int(components["Previous"]["Attributes"]) & 128,
              "the previous version's component attributes "
              f"{components['Previous']['Attributes']!r}")


class Wine:
    def __init__(self, wine, prefix, platform):
        self.wine = wine
        self.platform = platform
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("Framework_VERSION", "QAVORIN_DEV_RECORD", "QAVORIN_DEV_RESULT"):
            self.env.pop(name, None)
        # The 32-bit runner names the server that serves its prefix.
        self.server = os.environ.get("WINESERVER", "wineserver")
        self.prefix = prefix
        self.drive_c = os.path.join(prefix, "drive_c")

    def run(self, args, **kwargs):
        # Wine's service processes may outlive the call: no pipe of ours may
        # reach them, except the output this call reads.
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        return subprocess.run([self.wine] + args, env=self.env, stdin=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT, **kwargs)

    def start(self):
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            print(f"wine: creating the prefix {self.prefix}", flush=True)
            self.run(["wineboot", "--init"])
        subprocess.run([self.server, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineboot"])

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_path(self, path):
        if path.startswith(self.drive_c + "/"):
            return "C:\\" + path[len(self.drive_c) + 1:].replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def msiexec(self, switch, package, *properties):
        return self.run(["msiexec", switch, self.windows_path(package), "/qn"]
                        + list(properties)).returncode

    def values(self, key):
        """{name: data} of the string values of a key; empty when it is absent."""
        result = self.run(["reg", "query", key], stdout=subprocess.PIPE)
        values = {}
        for line in result.stdout.decode(errors="replace").splitlines():
            fields = line.strip().split("    ")
            if len(fields) == 3 and fields[1] in ("REG_SZ", "REG_EXPAND_SZ"):
                values[fields[0]] = fields[2]
        return values

    def pv(self, root, key=""):
        return self.values(root + ("\\" + key if key else "")).get("pv")

    def arp_entries(self, name):
        """The product codes of the Add/Remove Programs entries named `name`."""
        return list(self.arp_values(name))

    def arp_values(self, name):
        """{product code: {value name: data}} of the Add/Remove Programs
        entries named `name`."""
        key = UNINSTALL
        if self.platform == "win32" and os.path.isdir(os.path.join(self.drive_c,
                                                                   "Program Files (x86)")):
            # A 32-bit product's entry in a 64-bit prefix: the 32-bit view.
            key = key.replace("\\Software\\", "\\Software\\Wow6432Node\\")
        result = self.run(["reg", "query", key, "/s"], stdout=subprocess.PIPE)
        entries, current = {}, None
        for line in result.stdout.decode(errors="replace").splitlines():
            if line.startswith("HKEY_"):
                current = entries.setdefault(line.rsplit("\\", 1)[-1], {})
            fields = line.strip().split("    ")
            if len(fields) == 3 and current is not None:
                current[fields[0]] = fields[2]
        return {code: values for code, values in entries.items()
                if values.get("DisplayName") == name}

    def install_dir(self, scope, folder="Qavorin"):
        if scope == "machine":
            # A 32-bit package goes to the 32-bit Program Files folder: its own
            # name in a 64-bit prefix, the only one in a 32-bit prefix.
            program_files = "Program Files"
            if self.platform == "win32" and os.path.isdir(os.path.join(self.drive_c,
                                                                      "Program Files (x86)")):
                program_files = "Program Files (x86)"
            return os.path.join(self.drive_c, program_files, folder)
        homes = [h for h in glob.glob(os.path.join(self.drive_c, "users", "*"))
                 if os.path.basename(h) != "Public"]
        return os.path.join(homes[0], "AppData", "Local", "Programs", folder)

    def shortcuts(self, name="Qavorin"):
        link = glob.escape(name) + ".lnk"
        return (glob.glob(os.path.join(self.drive_c, "users", "*", "AppData", "Roaming", "Microsoft",
                                       "Windows", "Start Menu", "Programs", link))
                + glob.glob(os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows",
                                         "Start Menu", "Programs", link)))

    def launch_command(self, exe):
        return [self.wine, self.windows_path(exe)]


def listing(directory):
    found = []
    for root, dirs, files in os.walk(directory):
        for name in files:
            found.append(os.path.relpath(os.path.join(root, name), directory).replace(os.sep, "/"))
    return sorted(found)


def temporary_files(directory):
    return [name for name in listing(directory) if name.lower().endswith(".tmp")]


def launch(wine, app, scratch, name, hold=None):
    """Starts the installed launcher; its module records to a file of its own.
    With `hold`, the module keeps running until that file exists."""
    record = os.path.join(scratch, f"record-{name}.txt")
    if os.path.exists(record):
        os.remove(record)
    env = dict(wine.env, QAVORIN_DEV_RECORD=wine.windows_path(record))
    if hold:
        env["QAVORIN_TEST_HOLD"] = wine.windows_path(hold)
    process = subprocess.Popen(wine.launch_command(os.path.join(app, "Qavorin.exe")), env=env,
                               cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    return process, record


def recorded(record):
    return open(record, encoding="utf-8").read().splitlines() if os.path.exists(record) else []


def expected_record(wine, app, version):
    where = wine.windows_path(os.path.join(app, version)).lower()
    return [f"entry instance=launcher version={version} cwd={where}",
            f"relaunch cwd={where}"]


def check_installed(wine, scope, product, version, kept, scratch, failures, launch_it=True):
    what = f"{product['name']} {wine.platform} {scope} after installing {version}: "
    check = lambda condition, text: failures.check(condition, what + text)
    app = wine.install_dir(scope, product["folder"])
    expected = sorted(["Qavorin.exe", f"{version}/Framework.dll"]
                      + ([f"{kept}/Framework.dll"] if kept else []))
    check(listing(app) == expected, f"files {listing(app)!r}, expected {expected!r}")
    root, other = ("HKCU", "HKLM") if scope == "user" else ("HKLM", "HKCU")
    pv = wine.pv(root, product["key"])
    check(pv == version, f"{root}\\{product['key']} pv {pv!r}")
    check(wine.pv(other, product["key"]) is None, f"{other} pv set too")
    check(len(wine.shortcuts(product["name"])) == 1, "shortcuts "
                                                     f"{wine.shortcuts(product['name'])!r}")
    entries = wine.arp_values(product["name"])
    check(len(entries) == 1, f"Add/Remove Programs entries {list(entries)!r}, expected one")
    # Wine shows the install location (not the icon, nor the size: the
    # tables hold those).
    locations = [values.get("InstallLocation") for values in entries.values()]
    expected = [wine.windows_path(app) + "\\"]
    check(locations == expected, f"install location {locations!r}, expected {expected!r}")
    if not launch_it:
        return

    process, record = launch(wine, app, scratch, f"{scope}-{version}")
    status = process.wait(timeout=TIMEOUT)
    check(status == 0, f"launcher exit code {status}")
    lines = [line.lower() for line in recorded(record)]
    check(lines == expected_record(wine, app, version),
          f"module recorded {lines!r}, expected {expected_record(wine, app, version)!r}")
    log = os.path.join(app, "debug.log")
    logged = open(log, "rb").read() if os.path.exists(log) else b""
    check(logged == b"", f"debug.log holds {logged!r}")
    if os.path.exists(log):
        os.remove(log)


def check_removed(wine, scope, product, failures):
    what = f"{product['name']} {wine.platform} {scope} after removal: "
    app = wine.install_dir(scope, product["folder"])
    failures.check(not os.path.exists(app), what + f"{app} left: {listing(app)!r}")
    root = "HKCU" if scope == "user" else "HKLM"
    failures.check(wine.pv(root, product["key"]) is None, what + "pv left")
    failures.check(not wine.shortcuts(product["name"]), what + "shortcut left")
    failures.check(not wine.arp_entries(product["name"]), what + "Add/Remove Programs entry left")


def update_while_running(wine, scope, package, scratch, failures):
    """Installs `package` (2.0) while the installed 1.0 runs."""
    what = f"{wine.platform} {scope} update while 1.0 runs: "
    app = wine.install_dir(scope)
    hold = os.path.join(scratch, f"hold-{scope}")
    if os.path.exists(hold):
        os.remove(hold)
    process, record = launch(wine, app, scratch, f"running-{scope}", hold)
    try:
        deadline = time.monotonic() + 60
        while not recorded(record) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.2)
        failures.check(len(recorded(record)) == 1, what + "the module did not start: "
                                                          f"{recorded(record)!r}")
        status = wine.msiexec("/i", package)
        failures.check(status == 0, what + f"msiexec /i exit code {status} (3010 is 194 here: a "
                       "file in use was replaced)")
        failures.check(not temporary_files(app), what + f"temporary files {temporary_files(app)!r}")
    finally:
        open(hold, "w").close()
        status = process.wait(timeout=TIMEOUT)
    lines = [line.lower() for line in recorded(record)]
    failures.check(status == 0 and lines == expected_record(wine, app, "1.0"),
                   what + f"the running copy ended with {status}, recorded {lines!r}")
    return status


def failing_copy(package, out):
    """`package` with an action that fails the install after the files are
    in place and before "pv" is written and the old product removed."""
    shutil.copyfile(package, out)
    subprocess.run(["msibuild", out, "-q",
                    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
                    "VALUES ('ForcedFailure', 19, '', 'forced failure')", "-q",
                    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                    "VALUES ('ForcedFailure', 4900)"], check=True, timeout=TIMEOUT)
    return out


def failed_update_and_repair(wine, scope, packages, scratch, failures):
    """An update that fails leaves the installed version in charge ("pv",
    its entry); a repair (REINSTALL=ALL, which Wine's msiexec /f lacks) then
    makes it whole. Wine's rollback also deletes the files the two versions
    share, which Windows' rollback restores: the repair brings them back."""
    what = f"{wine.platform} {scope} failed update: "
    status = wine.msiexec("/i", packages["2.0 failing"])
    failures.check(status != 0, what + "the failing update reported success")
    failures.check(wine.pv("HKCU") == "1.0", what + f"pv {wine.pv('HKCU')!r}, expected 1.0")
    failures.check(len(wine.arp_entries("Qavorin")) == 1, what + "Add/Remove Programs entries "
                                                                 f"{wine.arp_entries('Qavorin')!r}")
    status = wine.msiexec("/i", packages["1.0"], "REINSTALL=ALL", "REINSTALLMODE=amus")
    failures.check(status == 0, what + f"repair exit code {status}")
    check_installed(wine, scope, QAVORIN, "1.0", None, scratch, failures)


def scenario(wine, scope, packages, scratch, failures):
    """Install, update while running, downgrade, same-version rebuild, the next
    update and removal of Qavorin's packages of one scope."""
    app = wine.install_dir(scope)
    if os.path.exists(app):
        failures.check(False, f"{wine.platform} {scope}: {app} exists before the test (a leftover "
                              "of an earlier "
                       f"run? remove the prefix {wine.prefix})")
        return
    what = f"{wine.platform} {scope}: "
    installed = None
    try:
        status = wine.msiexec("/i", packages["1.0"])
        if not failures.check(status == 0, what + f"msiexec /i 1.0 exit code {status}"):
            return
        installed = packages["1.0"]
        check_installed(wine, scope, QAVORIN, "1.0", None, scratch, failures)
        if scope == "user":
            failed_update_and_repair(wine, scope, packages, scratch, failures)

        # Per user the update is the one built from the other build of 1.0:
        # the installed 1.0 stays as it is.
        update = packages["2.0 from B" if scope == "user" else "2.0"]
        update_while_running(wine, scope, update, scratch, failures)
        installed = update
        check_installed(wine, scope, QAVORIN, "2.0", "1.0", scratch, failures)
        check_kept(wine, scope, "1.0", packages["1.0 module"], failures)

        if scope == "user":
            # The scope makes no difference to these two; one costs less time.
            status = wine.msiexec("/i", packages["1.0"])
            failures.check(status != 0, what + "the downgrade to 1.0 was installed")
            check_installed(wine, scope, QAVORIN, "2.0", "1.0", scratch, failures,
                            launch_it=False)

            # A rebuild of the installed version replaces it: one product, one
            # entry, and removing the next version leaves nothing behind.
            status = wine.msiexec("/i", packages["2.0 rebuilt"])
            failures.check(status == 0, what + f"msiexec /i 2.0 rebuilt exit code {status}")
            check_installed(wine, scope, QAVORIN, "2.0", "1.0", scratch, failures,
                            launch_it=False)

        status = wine.msiexec("/i", packages["3.0"])
        failures.check(status == 0, what + f"msiexec /i 3.0 exit code {status}")
        installed = packages["3.0"]
        check_installed(wine, scope, QAVORIN, "3.0", "2.0", scratch, failures)

        status = wine.msiexec("/x", installed)
        installed = None
        failures.check(status == 0, what + f"msiexec /x 3.0 exit code {status}")
        check_removed(wine, scope, QAVORIN, failures)
    finally:
        if installed:
            wine.msiexec("/x", installed)


def check_kept(wine, scope, version, module, failures):
    """The installed module of `version` is still the very file `module`."""
    path = os.path.join(wine.install_dir(scope), version, "Framework.dll")
    same = os.path.isfile(path) and open(path, "rb").read() == open(module, "rb").read()
    failures.check(same, f"{wine.platform} {scope}: {path} is not the build of {version} that was "
                         "installed")


def built_twice(wine, packages, scratch, failures):
    """The other order of the release built twice (per user): 1.0 from the
    second build installed, the update built from the first one's 1.0
    installed while it runs: exit 0, nothing left, the second build's 1.0
    kept; removal leaves nothing."""
    what = f"{wine.platform} the release built twice: "
    installed = None
    try:
        status = wine.msiexec("/i", packages["1.0 B"])
        if not failures.check(status == 0, what + f"msiexec /i 1.0 B exit code {status}"):
            return
        installed = packages["1.0 B"]
        update_while_running(wine, "user", packages["2.0"], scratch, failures)
        installed = packages["2.0"]
        check_installed(wine, "user", QAVORIN, "2.0", "1.0", scratch, failures)
        check_kept(wine, "user", "1.0", packages["1.0 B module"], failures)
        status = wine.msiexec("/x", installed)
        installed = None
        failures.check(status == 0, what + f"msiexec /x 2.0 exit code {status}")
        check_removed(wine, "user", QAVORIN, failures)
    finally:
        if installed:
            wine.msiexec("/x", installed)


def both_targets(wine, scope, packages, scratch, failures):
    """The two targets' packages of one scope in one (64-bit) prefix, in both
    orders: the second is refused while the first is installed, which stays
    whole; once it is removed the second installs, and its removal leaves
    nothing. The win32 package is never launched here."""
    other = Wine(wine.wine, wine.prefix, "win32")
    installed = None
    try:
        for first, second, launch_it in ((wine, other, True), (other, wine, False)):
            what = f"{first.platform} {scope} first, then {second.platform}: "
            first_package = packages[scope]["1.0"] if first is wine else packages["win32"][scope]
            second_package = packages["win32"][scope] if first is wine else packages[scope]["1.0"]
            status = wine.msiexec("/i", first_package)
            if not failures.check(status == 0, what + f"msiexec /i exit code {status}"):
                return
            installed = first_package
            status = wine.msiexec("/i", second_package)
            failures.check(status != 0, what + "the second target's package was installed")
            check_installed(first, scope, QAVORIN, "1.0", None, scratch, failures, launch_it)
            failures.check(not os.path.exists(second.install_dir(scope))
                           or second.install_dir(scope) == first.install_dir(scope),
                           what + f"the refused package left {second.install_dir(scope)}")
            status = wine.msiexec("/x", first_package)
            installed = None
            failures.check(status == 0, what + f"msiexec /x exit code {status}")
            check_removed(first, scope, QAVORIN, failures)
    finally:
        if installed:
            wine.msiexec("/x", installed)


def as_machine(image, out, machine=0x014C):
    """A copy of `image` that says it is built for `machine`: enough for the
    package builder and the installer, never run."""
    data = bytearray(open(image, "rb").read())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    data[pe + 4:pe + 6] = machine.to_bytes(2, "little")
    with open(out, "wb") as f:
        f.write(data)
    return out


def side_by_side(wine, qavorin, second, product, scratch, failures):
    """A second product beside Qavorin's (per user): both whole, then the
    second removed and Qavorin still whole."""
    what = f"{wine.platform} two products: "
    installed = []
    try:
        for name, package in (("Qavorin", qavorin), (product["name"], second)):
            status = wine.msiexec("/i", package)
            if not failures.check(status == 0, what + f"msiexec /i {name} exit code {status}"):
                return
            installed.append(package)
        check_installed(wine, "user", QAVORIN, "1.0", None, scratch, failures)
        check_installed(wine, "user", product, "1.0", None, scratch, failures)
        status = wine.msiexec("/x", installed.pop())
        failures.check(status == 0, what + f"msiexec /x {product['name']} exit code {status}")
        check_removed(wine, "user", product, failures)
        check_installed(wine, "user", QAVORIN, "1.0", None, scratch, failures)
        status = wine.msiexec("/x", installed.pop())
        failures.check(status == 0, what + f"msiexec /x Qavorin exit code {status}")
        check_removed(wine, "user", QAVORIN, failures)
    finally:
        for package in installed:
            wine.msiexec("/x", package)


def build(args, scope, product, version, out, launcher, previous=None, module=None,
          platform=None):
    command = [sys.executable, args.msi_script, "--platform", platform or args.platform,
               "--scope", scope, "--launcher", launcher, "--module", module or args.module,
               "--version", version, "--out", out]
    if product["namespace"]:
        command += ["--name", product["name"], "--folder", product["folder"],
                    "--guid-namespace", product["namespace"], "--version-key", product["key"]]
    if previous:
        command += ["--previous-package", previous]
    subprocess.run(command, check=True, timeout=TIMEOUT)
    return out


def file_version(path):
    """The file version "a.b.c.d" of an image's version record."""
    fixed = pefile.PE(path).VS_FIXEDFILEINFO[0]
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def upgrade_code(package):
    upgrade = msiinfo_table(package, "Upgrade")
    return upgrade[0]["UpgradeCode"] if upgrade else None


@pytest.fixture(scope="module")
def options(request):
    return required_options(request, "--platform", "--launcher", "--keyed-launcher",
                            "--version-key", "--module", "--msi-script", "--wine", "--prefix")


@pytest.fixture(scope="module")
def launcher_version(options):
    return file_version(options.launcher)


@pytest.fixture(scope="module")
def second(options):
    return dict(SECOND, key=options.version_key)


@pytest.fixture(scope="module")
def scratch():
    with tempfile.TemporaryDirectory(prefix="qavorin-msi-") as scratch:
        yield scratch


@pytest.fixture(scope="module")
def packages(options, scratch, second):
    """{scope: {name: package}} of Qavorin's packages, and the second
    product's package as packages["second"]."""
    packages = {}
    # The release 1.0 built a second time: two signings of one module differ
    # in the signature at its end, as this copy with other bytes there does.
    rebuilt = os.path.join(scratch, "rebuilt", "Framework.dll")
    os.makedirs(os.path.dirname(rebuilt))
    with open(rebuilt, "wb") as f:
        f.write(open(options.module, "rb").read() + b"another signature\0")
    for scope in ("user", "machine"):
        made = packages[scope] = {"1.0 module": options.module}
        path = lambda name: os.path.join(
            scratch, f"Qavorin-{name.replace(' ', '-')}-{options.platform}-{scope}.msi")
        made["1.0"] = build(options, scope, QAVORIN, "1.0", path("1.0"), options.launcher)
        made["2.0"] = build(options, scope, QAVORIN, "2.0", path("2.0"), options.launcher,
                            made["1.0"])
        if scope == "user":
            made["2.0 rebuilt"] = build(options, scope, QAVORIN, "2.0", path("2.0 rebuilt"),
                                        options.launcher, made["1.0"])
            made["2.0 failing"] = failing_copy(made["2.0"], path("2.0 failing"))
            made["1.0 B"] = build(options, scope, QAVORIN, "1.0", path("1.0 B"),
                                  options.launcher, module=rebuilt)
            made["1.0 B module"] = rebuilt
            made["2.0 from B"] = build(options, scope, QAVORIN, "2.0", path("2.0 from B"),
                                       options.launcher, made["1.0 B"])
        made["3.0"] = build(options, scope, QAVORIN, "3.0", path("3.0"), options.launcher,
                            made["2.0"])
    packages["second"] = build(options, "user", second, "1.0",
                               os.path.join(scratch, "Tessaly-1.0.msi"), options.keyed_launcher)
    if options.platform == "win64":
        # The 32-bit packages of the same release, for a 64-bit machine that
        # is offered both.
        launcher = as_machine(options.launcher, os.path.join(scratch, "Qavorin-i386.exe"))
        module = as_machine(options.module, os.path.join(scratch, "Framework-i386.dll"))
        packages["win32"] = {
            scope: build(options, scope, QAVORIN, "1.0", os.path.join(
                scratch, f"Qavorin-1.0-win32-{scope}.msi"), launcher, module=module,
                platform="win32") for scope in ("user", "machine")}
    return packages


# (scope, version, the previous version it carries)
INSPECTED = [(scope, name, previous) for scope in ("user", "machine")
             for name, previous in (("1.0", None), ("2.0", "1.0"), ("3.0", "2.0"))]


@pytest.mark.parametrize("scope, version, previous", INSPECTED,
                         ids=[f"{scope} {version}" for scope, version, _ in INSPECTED])
def test_tables(options, packages, launcher_version, scope, version, previous):
    failures = Failures()
    inspect(packages[scope][version], options.platform, scope, QAVORIN, version, previous,
            launcher_version, failures)
    failures.verify()


def test_tables_of_the_second_product(options, packages, launcher_version, second):
    failures = Failures()
    inspect(packages["second"], options.platform, "user", second, "1.0", None,
            launcher_version, failures)
    failures.verify()


def test_upgrade_codes(packages):
    """One upgrade code per kind of package, shared by its versions; the
    second product's its own."""
    codes = {scope: {upgrade_code(packages[scope][name]) for name in ("1.0", "2.0", "3.0")}
             for scope in ("user", "machine")}
    code = upgrade_code(packages["second"])
    assert (all(len(c) == 1 for c in codes.values())
            and codes["user"] != codes["machine"] and code not in codes["user"]), \
        f"upgrade codes {codes!r}, the second product's {code}"


@pytest.fixture(scope="module")
def wine(options, packages):
    """The test's own prefix, with its server up while the module's tests run."""
    wine = Wine(options.wine, os.path.abspath(options.prefix), options.platform)
    wine.start()
    try:
        yield wine
    finally:
        wine.stop()


@pytest.mark.parametrize("scope", ["user", "machine"])
def test_install_update_and_removal(wine, packages, scratch, scope):
    failures = Failures()
    scenario(wine, scope, packages[scope], scratch, failures)
    failures.verify()


def test_a_second_product_beside_qavorin(wine, packages, second, scratch):
    failures = Failures()
    side_by_side(wine, packages["user"]["1.0"], packages["second"], second, scratch, failures)
    failures.verify()


def test_an_update_over_either_build_of_the_previous_release(wine, packages, scratch):
    failures = Failures()
    built_twice(wine, packages["user"], scratch, failures)
    failures.verify()


@pytest.mark.parametrize("scope", ["user", "machine"])
def test_both_targets_on_one_machine(options, wine, packages, scratch, scope):
    if options.platform != "win64":
        pytest.skip("a 32-bit Windows holds the 32-bit packages only")
    failures = Failures()
    both_targets(wine, scope, packages, scratch, failures)
    failures.verify()
