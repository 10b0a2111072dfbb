"""The SDK in the release packages: the Windows ZIP holds the SDK of its
target as the folder sdk/ beside Qavorin.exe, and the Debian build makes the
package <runtime package>-dev, holding the Linux SDK under the runtime
package's folder (sdk/) and depending on the runtime package of the same
version. Either holds exactly what cmake --install --component sdk installs;
the sample module builds from the SDK unpacked from the -dev package.

The packages are built with CPack from the build's own configuration into a
folder of the test's own. conftest.py names the options.
"""

import os
import shutil
import subprocess
import tempfile
import zipfile

import pytest

import sdk_support as support


@pytest.fixture
def option(request):
    option = support.options(request)
    if not option.cpack:
        raise pytest.UsageError("give --cpack")
    return option


@pytest.fixture
def scratch():
    folder = tempfile.mkdtemp(prefix="qavorin-sdk-package-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, name), folder)
                  for d, _, names in os.walk(folder) for name in names)


def installed_files(option, scratch):
    prefix = os.path.join(scratch, "installed")
    support.install(option, "sdk", prefix)
    return files_below(prefix)


def cpack_environment():
    # No signing of the staged images: the test is about the SDK.
    return {k: v for k, v in os.environ.items() if not k.startswith("QAVORIN_SIGN")}


def cpack_settings(option, scratch, config):
    """CPACK_* values of a CPack configuration file, read by cmake itself."""
    script = os.path.join(scratch, "settings.cmake")
    names = ("CPACK_PACKAGE_NAME", "CPACK_DEBIAN_PACKAGE_NAME", "CPACK_PACKAGE_VERSION",
             "CPACK_PACKAGING_INSTALL_PREFIX", "CPACK_PACKAGE_FILE_NAME")
    with open(script, "w") as f:
        f.write(f'include("{config}")\n')
        for name in names:
            f.write(f'message("{name}=${{{name}}}")\n')
    output = support.checked([option.cmake, "-P", script])
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


@pytest.mark.skipif("config.option.target == 'linux'")
def test_zip_holds_the_sdk_beside_the_launcher(option, scratch):
    out = os.path.join(scratch, "out")
    support.checked([option.cpack, "--config", os.path.join(option.build, "CPackConfig.cmake"),
                     "-B", out], env=cpack_environment())
    zips = [name for name in os.listdir(out) if name.endswith(".zip")]
    assert len(zips) == 1, os.listdir(out)
    top = zips[0][:-len(".zip")] + "/"
    with zipfile.ZipFile(os.path.join(out, zips[0])) as archive:
        names = [name for name in archive.namelist() if not name.endswith("/")]
        # The vendor's guide of the SDK is the ZIP's own.
        assert archive.read(top + "sdk/share/qavorin/INSTALL.txt") == \
            archive.read(top + "INSTALL.txt")
    assert all(name.startswith(top) for name in names), names
    names = [name[len(top):] for name in names]
    for release_file in ("Qavorin.exe", "INSTALL.txt", "development-module/Framework.dll"):
        assert release_file in names, names
    in_sdk = sorted(name[len("sdk/"):] for name in names if name.startswith("sdk/"))
    assert in_sdk == installed_files(option, scratch)


@pytest.mark.skipif("config.option.target != 'linux'")
def test_dev_package_holds_the_linux_sdk(option, scratch):
    runtime = cpack_settings(option, scratch, os.path.join(option.build, "CPackConfig.cmake"))
    runtime_name = runtime["CPACK_DEBIAN_PACKAGE_NAME"] or runtime["CPACK_PACKAGE_NAME"].lower()
    version = runtime["CPACK_PACKAGE_VERSION"]
    folder = runtime["CPACK_PACKAGING_INSTALL_PREFIX"] + "/sdk"

    out = os.path.join(scratch, "out")
    support.checked([option.cpack, "--config", os.path.join(option.build, "CPackConfig-dev.cmake"),
                     "-B", out], env=cpack_environment())
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    assert len(debs) == 1, os.listdir(out)
    deb = os.path.join(out, debs[0])
    assert debs[0].startswith(runtime_name + "-dev_" + version + "_"), debs[0]

    fields = {}
    for name in ("Package", "Version", "Depends", "Section", "Architecture"):
        fields[name] = support.checked(["dpkg-deb", "-f", deb, name]).strip()
    assert fields["Package"] == runtime_name + "-dev"
    assert fields["Version"] == version
    assert fields["Depends"] == f"{runtime_name} (= {version})"
    assert fields["Section"] == "libdevel"
    arch = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE,
                          check=True).stdout.decode().strip()
    assert fields["Architecture"] == arch

    # No maintainer script of the runtime package (they set "pv").
    control = os.path.join(scratch, "control")
    support.checked(["dpkg-deb", "-e", deb, control])
    assert sorted(os.listdir(control)) in (["control"], ["control", "md5sums"]), \
        os.listdir(control)

    root = os.path.join(scratch, "root")
    support.checked(["dpkg-deb", "-x", deb, root])
    sdk = os.path.join(root, folder.lstrip("/"))
    everything = files_below(root)
    outside = [path for path in everything
               if not ("/" + path).startswith(folder + "/")]
    assert not outside, f"files outside {folder}: {outside}"
    assert files_below(sdk) == installed_files(option, scratch)

    build = os.path.join(scratch, "sample")
    support.configure(option, sdk, os.path.join(option.source, "examples", "module"), build)
    code, output = support.build(option, build)
    assert code == 0, output
    assert support.exported_names(os.path.join(build, "sample_module", "Framework.dll")) >= \
        support.EXPORTS
