"""The Debian package: built with CPack, its control fields and contents read
with dpkg-deb, the run paths of its images read with pyelftools (the layer
libwinapi.so lies beside the programs, which find it through $ORIGIN and
nowhere else), then unpacked into a temporary root where the launcher runs
with the development module in a version directory named by "pv", set with
the package's own "reg" program in the machine registry (the launcher lies
in /opt, the Program Files folder of the Linux side).

Then the packages a vendor ships: a build tree of the test's own (the
images only) packs the module at 1.0, 1.1 and 1.2. dpkg installs them in
turn into a root of the test's own (its maintainer scripts run outside a
chroot, on that root), removes and purges the package. After each step the
test checks the version directories (an upgrade keeps the replaced one, the
one before goes), "pv" in the machine registry file and a launch; removal
must leave nothing of /opt/qavorin, purge nothing of /etc/qavorin. Between
them a second product's package (its own name, folder, maintainer, summary
and version key, from the same tree) is installed beside Qavorin's,
removed and purged, leaving Qavorin's whole.

The package and the vendor's packages are a test each; a test goes on after
a failed check and reports all it found. conftest.py names the options.
"""

import glob
import os
import shutil
import subprocess
import tempfile

import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

from checks import Failures, required_options

EXPECTED_FILES = {
    "./opt/qavorin/Qavorin.exe": True,   # executable
    "./opt/qavorin/reg": True,
    "./opt/qavorin/libwinapi.so": None,
    "./opt/qavorin/development-module/Framework.dll": None,
    "./opt/qavorin/INSTALL.txt": False,
}


# A product of its own, packed from the vendor build tree with these.
SECOND_VERSION = "2.0"
SECOND_SETTINGS = {
    "QAVORIN_DEB_PACKAGE": "tessaly",
    "QAVORIN_DEB_FOLDER": "tessaly-apps",
    "QAVORIN_DEB_MAINTAINER": "Tessaly Packaging <packages@tessaly.invalid>",
    "QAVORIN_DEB_DESCRIPTION": "Tessaly Studio launcher",
    "QAVORIN_VERSION_KEY": "Software\\Tessaly",
}


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=240, **kwargs)


# The images that link the layer, below /opt/qavorin.
LAYER_USERS = ("Qavorin.exe", "reg", "development-module/Framework.dll")


def dynamic_entries(image):
    """(NEEDED names, run path entries) from the dynamic section of `image`."""
    needed = []
    paths = []
    with open(image, "rb") as f:
        for section in ELFFile(f).iter_sections():
            if not isinstance(section, DynamicSection):
                continue
            for tag in section.iter_tags():
                if tag.entry.d_tag == "DT_NEEDED":
                    needed.append(tag.needed)
                elif tag.entry.d_tag == "DT_RPATH":
                    paths.extend(tag.rpath.split(":"))
                elif tag.entry.d_tag == "DT_RUNPATH":
                    paths.extend(tag.runpath.split(":"))
    return needed, paths


def launch_records(app, root, registry, scratch):
    """What the module recorded when the launcher installed in `root` ran."""
    record = os.path.join(scratch, "record.txt")
    if os.path.exists(record):
        os.remove(record)
    env = {k: v for k, v in os.environ.items()
           if k not in ("Framework_VERSION", "QAVORIN_DEV_RESULT")}
    env.update(QAVORIN_REGISTRY_DIR=registry, QAVORIN_FOLDER_ROOT=root, QAVORIN_DEV_RECORD=record)
    result = run([os.path.join(app, "Qavorin.exe")], env=env, cwd=scratch)
    lines = open(record).read().splitlines() if os.path.exists(record) else []
    return result.returncode, lines


def vendor_packages(args, scratch, failures):
    """Builds the module's packages 1.0, 1.1 and 1.2; installs, upgrades,
    removes and purges them with dpkg in a root of the test's own."""
    check = failures.check
    build = os.path.join(scratch, "vendor-build")
    out = os.path.join(scratch, "vendor-packages")
    module = os.path.join(scratch, "vendor-Framework.dll")
    shutil.copy(args.module, module)
    result = run([args.cmake, "-S", args.source, "-B", build, "-G", "Ninja",
                  "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQAVORIN_BUILD_TESTS=OFF",
                  "-DQAVORIN_DEB_MODULE=" + module, "-DQAVORIN_DEB_VERSION=1.0"])
    if result.returncode == 0:
        result = subprocess.run([args.cmake, "--build", build, "--target", "qavorin_launcher",
                                 "framework_dev", "qavorin_reg"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=1200)
    if not check(result.returncode == 0, "the vendor build failed: "
                                         f"{result.stdout.decode(errors='replace')[-2000:]}"):
        return
    packages = {}
    # Qavorin's packages first, then the second product's from the same tree.
    for version in ("1.0", "1.1", "1.2", SECOND_VERSION):
        second = version == SECOND_VERSION
        settings = [f"-D{name}={value}" for name, value in SECOND_SETTINGS.items()] if second \
            else []
        result = run([args.cmake, "-DQAVORIN_DEB_VERSION=" + version] + settings + [build])
        if result.returncode == 0 and second:
            result = subprocess.run([args.cmake, "--build", build, "--target",
                                     "qavorin_launcher", "qavorin_reg"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=1200)
        if result.returncode == 0:
            result = run([args.cpack, "-G", "DEB", "--config",
                          os.path.join(build, "CPackConfig.cmake"), "-B", out])
        package = "tessaly" if second else "qavorin"
        made = glob.glob(os.path.join(out, f"{package}_{version}_*.deb"))
        said = result.stdout.decode(errors="replace")[-2000:]
        if not check(result.returncode == 0 and len(made) == 1,
                     f"packing {version} failed: {said}"):
            return
        packages[version] = made[0]

    root = os.path.join(scratch, "dpkg-root")
    os.makedirs(os.path.join(root, "var", "lib", "dpkg", "info"))
    os.makedirs(os.path.join(root, "var", "lib", "dpkg", "updates"))
    open(os.path.join(root, "var", "lib", "dpkg", "status"), "w").close()
    dpkg = ["dpkg", "--root=" + root, "--force-script-chrootless", "--force-not-root",
            "--force-depends", "--log=/dev/null"]
    app = os.path.join(root, "opt", "qavorin")
    registry = os.path.join(root, "etc", "qavorin")

    def pv(key="HKLM"):
        result = run([os.path.join(app, "reg"), "query", key, "/v", "pv"],
                     env=dict(os.environ, QAVORIN_REGISTRY_DIR=registry))
        fields = result.stdout.decode(errors="replace").split()
        return fields[fields.index("pv") + 2] if result.returncode == 0 and "pv" in fields \
            else None

    # (package, the version directories expected beside it)
    for version, directories in (("1.0", ["1.0"]), ("1.1", ["1.0", "1.1"]),
                                 ("1.2", ["1.1", "1.2"])):
        what = f"dpkg -i {version}: "
        result = run(dpkg + ["-i", packages[version]])
        check(result.returncode == 0, what + f"exit code {result.returncode}: "
                                             f"{result.stdout.decode(errors='replace')[-1000:]}")
        present = sorted(d for d in os.listdir(app) if d[0].isdigit()) \
            if os.path.isdir(app) else []
        check(present == directories, what + f"version directories {present!r}, expected "
                                             f"{directories!r}")
        check(pv() == version, what + f"pv {pv()!r}")
        status, lines = launch_records(app, root, registry, scratch)
        where = os.path.join(app, version).replace("/", "\\")
        expected = [f"entry instance=launcher version={version} cwd={where}",
                    f"relaunch cwd={where}"]
        check(status == 0 and lines == expected,
              what + f"launch: exit {status}, recorded {lines!r}")

    second_product(packages[SECOND_VERSION], dpkg, root, app, registry, pv, scratch, failures)

    result = run(dpkg + ["-r", "qavorin"])
    check(result.returncode == 0, f"dpkg -r: exit code {result.returncode}")
    check(not os.path.exists(app), f"dpkg -r left {listing(app)!r}")
    machine = os.path.join(registry, "machine.reg")
    check(os.path.exists(machine) and '"pv"' not in open(machine).read(),
          "dpkg -r: pv left, or the registry file gone")
    result = run(dpkg + ["--purge", "qavorin"])
    check(result.returncode == 0, f"dpkg --purge: exit code {result.returncode}")
    check(not os.path.exists(registry), f"dpkg --purge left {listing(registry)!r}")


def second_product(package, dpkg, root, app, registry, pv, scratch, failures):
    """The second product's package beside Qavorin 1.2: its own name, folder,
    maintainer, summary and version key; both launch their own version, and
    removing and purging it leaves Qavorin whole."""
    check = lambda condition, text: failures.check(condition, "the second product: " + text)
    fields = {name: run(["dpkg-deb", "-f", package, name]).stdout.decode().strip()
              for name in ("Package", "Maintainer", "Description")}
    check((fields["Package"], fields["Maintainer"], fields["Description"].splitlines()[0])
          == ("tessaly", SECOND_SETTINGS["QAVORIN_DEB_MAINTAINER"],
              SECOND_SETTINGS["QAVORIN_DEB_DESCRIPTION"]), f"control fields {fields!r}")
    check("/opt/tessaly-apps;" in fields["Description"], "the description names another folder")
    second_app = os.path.join(root, "opt", "tessaly-apps")
    key = "HKLM\\" + SECOND_SETTINGS["QAVORIN_VERSION_KEY"]
    result = run(dpkg + ["-i", package])
    check(result.returncode == 0, f"dpkg -i: exit code {result.returncode}: "
                                  f"{result.stdout.decode(errors='replace')[-1000:]}")
    check(listing(second_app) == [f"{SECOND_VERSION}/Framework.dll", "INSTALL.txt",
                                  "Qavorin.exe", "libwinapi.so", "reg"],
          f"installed {listing(second_app)!r}")
    check((pv(), pv(key)) == ("1.2", SECOND_VERSION), f"pv {pv()!r} and {pv(key)!r}")
    for where, version in ((app, "1.2"), (second_app, SECOND_VERSION)):
        status, lines = launch_records(where, root, registry, scratch)
        check(status == 0 and lines and lines[0].startswith("entry instance=launcher "
                                                            f"version={version} "),
              f"the launcher in {where}: exit {status}, recorded {lines!r}")

    result = run(dpkg + ["-r", "tessaly"])
    check(result.returncode == 0, f"dpkg -r: exit code {result.returncode}")
    check(not os.path.exists(second_app), f"dpkg -r left {listing(second_app)!r}")
    check((pv(), pv(key)) == ("1.2", None), f"after dpkg -r: pv {pv()!r} and {pv(key)!r}")
    result = run(dpkg + ["--purge", "tessaly"])
    check(result.returncode == 0, f"dpkg --purge: exit code {result.returncode}")
    check(pv() == "1.2", "dpkg --purge took Qavorin's pv")
    status, lines = launch_records(app, root, registry, scratch)
    check(status == 0 and lines and lines[0].startswith("entry instance=launcher version=1.2 "),
          f"Qavorin after the second product's removal: exit {status}, recorded {lines!r}")


def listing(directory):
    return sorted(os.path.relpath(os.path.join(top, name), directory)
                  for top, _, names in os.walk(directory) for name in names)


@pytest.fixture(scope="module")
def args(request):
    return required_options(request, "--cpack-config", "--cpack", "--project-version",
                            "--cmake", "--source", "--module")


@pytest.fixture
def scratch():
    with tempfile.TemporaryDirectory(prefix="qavorin-deb-") as scratch:
        yield scratch


def test_the_package(args, scratch):
    failures = Failures()
    check = failures.check

    result = run([args.cpack, "-G", "DEB", "--config", args.cpack_config, "-B", scratch])
    packages = glob.glob(os.path.join(scratch, "*.deb"))
    if not check(result.returncode == 0 and len(packages) == 1,
                 f"cpack made {packages!r}: {result.stdout.decode(errors='replace')}"):
        failures.verify()
    package = packages[0]
    check(os.path.basename(package).startswith(f"qavorin_{args.project_version}"),
          f"package file name {os.path.basename(package)}")

    fields = {}
    for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Section",
                 "Description"):
        fields[name] = run(["dpkg-deb", "-f", package, name]).stdout.decode().strip()
    arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    for name, expected in (("Package", "qavorin"), ("Version", args.project_version),
                           ("Architecture", arch)):
        check(fields[name] == expected, f"{name} is {fields[name]!r}, expected {expected!r}")
    check(fields["Maintainer"] != "", "no Maintainer")
    check("libc6" in fields["Depends"] and "libstdc++6" in fields["Depends"],
          f"Depends {fields['Depends']!r} lacks libc6 or libstdc++6")
    check("/etc/qavorin/machine.reg" in fields["Description"],
          "the description does not name the machine registry file")

    listing = run(["dpkg-deb", "-c", package]).stdout.decode().splitlines()
    entries = {}
    for line in listing:
        parts = line.split(None, 5)
        if len(parts) == 6:
            entries[parts[5].split(" -> ")[0]] = parts[0]
    files = {path: mode for path, mode in entries.items() if not mode.startswith("d")}
    check(sorted(files) == sorted(EXPECTED_FILES),
          f"contents {sorted(files)!r}, expected {sorted(EXPECTED_FILES)!r}")
    for path, executable in EXPECTED_FILES.items():
        mode = files.get(path, "")
        if executable is not None and mode:
            check((mode[3] == "x") == executable, f"{path} has mode {mode}")
    outside = [p for p in entries if not (p + "/").startswith(("./opt/qavorin/", "./opt/"))
               and p not in ("./",)]
    check(not outside, f"entries outside /opt/qavorin: {outside!r}")

    # Unpacked into a root of its own, the launcher runs from /opt.
    root = os.path.join(scratch, "root")
    check(run(["dpkg-deb", "-x", package, root]).returncode == 0, "dpkg-deb -x failed")
    app = os.path.join(root, "opt", "qavorin")
    for image in LAYER_USERS:
        needed, paths = dynamic_entries(os.path.join(app, image))
        check("libwinapi.so" in needed, f"{image} does not link libwinapi.so: {needed!r}")
        check(paths == ["$ORIGIN"], f"{image} has the run path {paths!r}, expected $ORIGIN")
    needed, paths = dynamic_entries(os.path.join(app, "libwinapi.so"))
    check(paths in ([], ["$ORIGIN"]), f"libwinapi.so has the run path {paths!r}")
    check("libwinapi" not in fields["Depends"],
          f"Depends {fields['Depends']!r} names the package's own library")
    os.makedirs(os.path.join(app, "2.0"))
    shutil.copy(os.path.join(app, "development-module", "Framework.dll"),
                os.path.join(app, "2.0"))
    registry = os.path.join(scratch, "registry")
    env = {k: v for k, v in os.environ.items()
           if k not in ("Framework_VERSION", "QAVORIN_DEV_RESULT")}
    env.update(QAVORIN_REGISTRY_DIR=registry, QAVORIN_FOLDER_ROOT=root,
               QAVORIN_DEV_RECORD=os.path.join(scratch, "record.txt"))
    result = run([os.path.join(app, "reg"), "add", "HKLM", "/v", "pv", "/d", "2.0", "/f"],
                 env=env)
    check(result.returncode == 0, f"reg add failed: {result.stdout.decode(errors='replace')}")
    check(os.path.exists(os.path.join(registry, "machine.reg")),
          "reg add HKLM wrote no machine.reg")
    result = run([os.path.join(app, "Qavorin.exe")], env=env, cwd=scratch)
    check(result.returncode == 0, f"launcher exit code {result.returncode}")
    record_path = os.path.join(scratch, "record.txt")
    recorded = open(record_path).read().splitlines() if os.path.exists(record_path) else []
    where = os.path.join(app, "2.0").replace("/", "\\")
    expected = [f"entry instance=launcher version=2.0 cwd={where}", f"relaunch cwd={where}"]
    check(recorded == expected, f"module recorded {recorded!r}, expected {expected!r}")
    log = os.path.join(app, "debug.log")
    check(not os.path.exists(log) or os.path.getsize(log) == 0,
          f"debug.log: {(open(log, 'rb').read() if os.path.exists(log) else b'')!r}")
    failures.verify()


def test_the_vendor_packages(args, scratch):
    failures = Failures()
    vendor_packages(args, scratch, failures)
    failures.verify()
