"""The package builder's options, checked before anything is built: an
option that no package being built uses, or a Debian identity that would
install over another product's package, is refused with one line on
standard error and a non-zero exit, writing nothing; --dry-run shows the
settings each build would get (the launcher's identity, its version key and
failure notice, the Debian package's name, folder and maintainer).
conftest.py names the options.
"""

import os
import subprocess
import tempfile

import pytest

from checks import required_options

KEY = "Software\\Tessaly"
OWN_DEB = ["--deb-only", "--name", "Tessaly", "--version-key", KEY,
           "--maintainer", "Tessaly Packaging <packages@tessaly.invalid>"]

# (arguments, a fragment of the one line of refusal)
REFUSED = [
    (["--deb-only", "--guid-namespace", "0c6ad9a4-3e57-4b7e-a1f9-5d2c8e0b7f13"],
     "--guid-namespace is for the Windows packages"),
    (["--deb-only", "--icon", "{icon}"], "--icon is for the Windows packages"),
    (["--deb-only", "--help-link", "https://example.invalid/"], "--help-link is for the Windows"),
    (["--deb-only", "--no-zip"], "--no-zip is for the Windows packages"),
    (["--deb-only", "--previous", "{scratch}"], "--previous is for the Windows packages"),
    (["--deb-only", "--module-win64", "{icon}", "--version", "1.0"], "--module-win64 is for"),
    (["--module-linux", "{icon}", "--version", "1.0"], "--module-linux is for the Debian package"),
    (["--maintainer", "A <a@b.invalid>"], "--maintainer is for the Debian package"),
    (["--deb-package", "tessaly"], "--deb-package is for the Debian package"),
    (["--icon", "{scratch}/none.png"], "--icon {scratch}/none.png: no such file"),
    # A Debian package of its own needs all of its identity, or it installs
    # over Qavorin's (or another product's) package.
    (["--deb-only", "--name", "Tessaly"], "needs its own name, --folder and --version-key"),
    (["--deb-only", "--version-key", KEY], "needs its own name, --folder and --version-key"),
    (["--deb-only", "--name", "Tessaly", "--folder", "qavorin", "--version-key", KEY],
     "needs its own name, --folder and --version-key"),
    (["--deb-only", "--name", "Tessaly", "--version-key", KEY], "needs --maintainer"),
    (OWN_DEB[:5] + ["--maintainer", "no address"], "needs --maintainer"),
    (OWN_DEB + ["--folder", "Tessaly Apps"], "cannot name /opt/<folder>"),
    (OWN_DEB + ["--folder", "../etc"], "cannot name /opt/<folder>"),
    (OWN_DEB + ["--deb-package", "Tessaly_App"], "is no Debian package name"),
    (["--deb-only", "--description", "two\nlines"], "one line each"),
]

# (arguments, fragments of the settings printed)
SETTINGS = [
    (["--deb-only"], ["-DQAVORIN_FAILURE_NOTICE=OFF", "-DQAVORIN_DEB_PACKAGE=qavorin",
                      "-DQAVORIN_DEB_FOLDER=qavorin", "-DQAVORIN_PRODUCT_NAME=Qavorin"]),
    (["--deb-only", "--failure-notice"], ["-DQAVORIN_FAILURE_NOTICE=ON"]),
    (OWN_DEB + ["--manufacturer", "Tessaly Ltd", "--description", "Tessaly Studio"],
     ["-DQAVORIN_DEB_PACKAGE=tessaly", "-DQAVORIN_DEB_FOLDER=tessaly",
      "-DQAVORIN_VERSION_KEY=Software\\Tessaly", "-DQAVORIN_COMPANY_NAME=Tessaly Ltd",
      "-DQAVORIN_DEB_MAINTAINER=Tessaly Packaging <packages@tessaly.invalid>",
      "-DQAVORIN_DEB_DESCRIPTION=Tessaly Studio", "-DQAVORIN_FILE_DESCRIPTION=Tessaly Studio"]),
    (OWN_DEB + ["--deb-package", "tessaly-studio", "--folder", "Tessaly.Studio"],
     ["-DQAVORIN_DEB_PACKAGE=tessaly-studio", "-DQAVORIN_DEB_FOLDER=Tessaly.Studio"]),
]


@pytest.fixture(scope="module")
def options(request):
    return required_options(request, "--package-script")


@pytest.fixture
def scratch():
    with tempfile.TemporaryDirectory(prefix="qavorin-package-args-") as scratch:
        with open(os.path.join(scratch, "icon.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        yield scratch


def run(options, scratch, arguments):
    expanded = [a.replace("{scratch}", scratch).replace("{icon}", os.path.join(scratch, "icon.png"))
                for a in arguments]
    prefix = os.path.join(scratch, "out") + "/"
    result = subprocess.run([options.package_script] + expanded + [prefix],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return result, prefix


@pytest.mark.parametrize("arguments, refusal", REFUSED, ids=[repr(a) for a, _ in REFUSED])
def test_refused(options, scratch, arguments, refusal):
    result, prefix = run(options, scratch, arguments)
    said = result.stderr.decode(errors="replace").strip().splitlines()
    refusal = refusal.replace("{scratch}", scratch)
    assert result.returncode != 0, "accepted, expected a refusal"
    assert len(said) == 1 and said[0].startswith("package.sh: ") and refusal in said[0], \
        f"said {said!r}, expected one line with {refusal!r}"
    assert not os.path.exists(prefix), f"wrote {os.listdir(prefix)!r}"


@pytest.mark.parametrize("arguments, settings", SETTINGS, ids=[repr(a) for a, _ in SETTINGS])
def test_settings(options, scratch, arguments, settings):
    result, prefix = run(options, scratch, arguments + ["--dry-run"])
    shown = result.stdout.decode(errors="replace")
    assert result.returncode == 0, f"exit {result.returncode}: {result.stderr.decode()}"
    missing = [s for s in settings if s not in shown]
    assert not missing, f"settings {shown!r} lack {missing!r}"
    assert not os.path.exists(prefix), f"wrote {os.listdir(prefix)!r}"
