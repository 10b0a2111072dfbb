"""The SDK as a vendor uses it, on the build's target (linux, win32, win64):
installed with cmake --install --component sdk into a folder of the test's
own and moved from there (it must not depend on where it was installed);
the sample module (examples/module) and modules in C and C++ that use the
header alone (header_modules/, also with clang on Linux) built from it with
nothing but the SDK; each installed beside the installed launcher, or in a
version directory below it, and run through it (under Wine for Windows),
the SDK removed by then. The sample must log its line to debug.log beside
the launcher and see the launcher's switch apart from its arguments; both
exports of each module must run, and the modules must export both under
their plain names and need no DLL but the system's. On 32-bit Windows
exports defined WINAPI must not compile against the header.

conftest.py names the options.
"""

import os
import re
import shutil
import subprocess
import tempfile

import pytest

import sdk_support as support

# What a Windows module may import: the system's DLLs, never a compiler
# runtime (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll) that a clean
# Windows lacks.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
               "ole32.dll", "msvcrt.dll"}
SAMPLE_LOG = re.compile(r"\[\d{4}/\d{6}:WARNING:sample_module\(\d+\)\] "
                        r'sample module running, Framework_VERSION="2\.0"')


@pytest.fixture
def option(request):
    return support.options(request)


@pytest.fixture
def scratch():
    folder = tempfile.mkdtemp(prefix="qavorin-sdk-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def launch(option, app, args, scratch):
    """Runs the installed launcher with `args`; its exit code and output.

    Output goes to a file, not a pipe: a process that Wine starts in passing
    and that outlives the launch would hold a pipe open."""
    exe = os.path.join(app, "Qavorin.exe")
    env = {k: v for k, v in os.environ.items() if k not in ("Framework_VERSION",)}
    if option.target == "linux":
        command = [exe]
        env["QAVORIN_REGISTRY_DIR"] = os.path.join(scratch, "registry")
    else:
        command = [option.wine, support.windows_path(exe)]
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(command + list(args), env=env, cwd=scratch,
                                   stdout=output, stderr=subprocess.STDOUT)
        try:
            code = process.wait(timeout=180)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            pytest.fail("the launcher did not end within 180 s")
        output.seek(0)
        text = output.read().decode(errors="replace").replace("\r\n", "\n")
    return code, text


def installed_launcher(option, scratch):
    """The launcher as the release installs it (on Linux with libwinapi.so)."""
    app = os.path.join(scratch, "app")
    support.install(option, "release", app)
    shutil.rmtree(os.path.join(app, "development-module"))
    return app


def check_module_image(option, image, uses_layer):
    """Both exports under their plain names and nothing else (on Linux not
    the copy of base inside either); on Windows no DLL but the system's, on
    Linux libraries linked by their names (the layer, when the module calls
    it), found through $ORIGIN only."""
    exported = support.exported_names(image)
    assert exported == support.EXPORTS
    if option.target == "linux":
        needed, paths = support.imported_libraries(image)
        assert not [name for name in needed if "/" in name], needed
        assert "libwinapi.so" in needed or not uses_layer, needed
        assert paths == ["$ORIGIN"], paths
    else:
        imports = support.imported_libraries(image)
        assert set(imports) <= SYSTEM_DLLS, f"imports other than the system's: {imports}"


def lines_of(output, prefix):
    return [line for line in output.splitlines() if line.startswith(prefix)]


def test_sdk_holds_no_path_of_the_trees(option, scratch):
    sdk = support.install_sdk(option, scratch)
    expected = ["include/qavorin/module.h", "include/base/logging.h",
                "include/base/command_line.h", "include/base/environment.h",
                "include/text/wide.h", "include/winapi/windows_api.h",
                "lib/cmake/Qavorin/QavorinConfig.cmake",
                "lib/cmake/Qavorin/QavorinConfigVersion.cmake",
                "lib/cmake/Qavorin/QavorinModule.cmake",
                "lib/libbase.a", "lib/libtext.a",
                "share/qavorin/MODULE.txt", "share/qavorin/INSTALL.txt"]
    if option.target == "linux":
        expected += ["lib/libwinapi.so", "include/winapi/posix/types.h"]
    else:
        expected += [f"lib/cmake/Qavorin/toolchain-{option.target}.cmake"]
    missing = [path for path in expected if not os.path.isfile(os.path.join(sdk, path))]
    assert not missing, f"missing from the SDK: {missing}"

    trees = {os.path.realpath(option.build).encode(), os.path.realpath(option.source).encode(),
             os.path.join(scratch, "stage").encode()}
    naming = []
    for folder, _, files in os.walk(sdk):
        for name in files:
            path = os.path.join(folder, name)
            assert not os.path.islink(path), f"a link in the SDK: {path}"
            with open(path, "rb") as f:
                data = f.read()
            naming += [os.path.relpath(path, sdk) for tree in trees if tree in data]
    assert not naming, f"files that name the build, source or install folder: {naming}"


def test_sample_module_runs_through_the_launcher(option, scratch):
    sdk = support.install_sdk(option, scratch)
    build = os.path.join(scratch, "sample")
    support.configure(option, sdk, os.path.join(option.source, "examples", "module"), build)
    code, output = support.build(option, build)
    assert code == 0, output
    module = os.path.join(build, "sample_module", "Framework.dll")
    check_module_image(option, module, uses_layer=True)

    # In a version directory named by the switch: on Linux no libwinapi.so
    # lies beside it there, and the module must use the launcher's.
    app = installed_launcher(option, scratch)
    os.makedirs(os.path.join(app, "2.0"))
    shutil.copy(module, os.path.join(app, "2.0", "Framework.dll"))
    shutil.rmtree(sdk)
    shutil.rmtree(build)

    code, output = launch(option, app, ["--keldrin-version=2.0", "one", "two words", "-x=y"],
                          scratch)
    assert code == 0, output
    assert lines_of(output, "sample_module: ") == [
        "sample_module: QavorinInstance: the launcher's instance, Framework_VERSION=\"2.0\"",
        "sample_module: switch keldrin-version=\"2.0\"",
        "sample_module: switch x=\"y\"",
        "sample_module: argument \"one\"",
        "sample_module: argument \"two words\"",
        "sample_module: RelaunchKeldrinWithNewCommandLineIfNeeded",
    ], output
    log_path = os.path.join(app, "debug.log")
    assert os.path.exists(log_path), "no debug.log beside the launcher; output:\n" + output
    with open(log_path, "rb") as f:
        log = f.read().decode(errors="replace").splitlines()
    assert len(log) == 1 and SAMPLE_LOG.fullmatch(log[0]), log


def header_modules(option, sdk, build_dir, extra=()):
    """Builds the modules in C and C++ that use the header alone; their images."""
    support.configure(option, sdk, os.path.join(option.source, "tests", "sdk", "header_modules"),
                      build_dir, list(extra) + [
                          f"-DSTDCALL_MODULES={('ON' if option.target == 'win32' else 'OFF')}"])
    images = []
    for target in ("c_module", "cxx_module"):
        code, output = support.build(option, build_dir, target)
        assert code == 0, output
        images.append(os.path.join(build_dir, target, "Framework.dll"))
        check_module_image(option, images[-1], uses_layer=False)
    return images


def test_c_module_runs_and_stdcall_exports_do_not_compile(option, scratch):
    sdk = support.install_sdk(option, scratch)
    build = os.path.join(scratch, "header")
    c_module, _ = header_modules(option, sdk, build)
    if option.target == "win32":
        for target in ("stdcall_c", "stdcall_cxx"):
            code, output = support.build(option, build, target)
            assert code != 0, f"{target} compiled:\n{output}"
            assert "QavorinInstance" in output and "error" in output, output
    if option.target == "linux":
        # The header's attributes for the other compiler of the platform.
        header_modules(option, sdk, os.path.join(scratch, "clang"),
                       ["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"])

    app = installed_launcher(option, scratch)
    shutil.copy(c_module, os.path.join(app, "Framework.dll"))
    shutil.rmtree(sdk)
    code, output = launch(option, app, [], scratch)
    assert code == 0, output
    assert lines_of(output, "c_module: ") == [
        "c_module: QavorinInstance given an instance",
        "c_module: RelaunchKeldrinWithNewCommandLineIfNeeded"], output
    log = os.path.join(app, "debug.log")
    assert not os.path.exists(log), open(log, errors="replace").read()


def test_find_package_refuses_another_target(option, scratch):
    """A Windows SDK used for a native build, or the Linux one for a Windows
    build, is not found, with the reason said: the SDK's target, or for the
    32-bit SDK on a 64-bit build first its pointer size."""
    sdk = support.install_sdk(option, scratch)
    project = os.path.join(scratch, "probe")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(Probe LANGUAGES CXX)\n"
                "find_package(Qavorin CONFIG REQUIRED)\n")
    if option.target == "linux":
        other = ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(
            option.source, "cmake", "mingw-x86_64.cmake"),
            "-DCMAKE_FIND_ROOT_PATH=" + sdk, "-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH",
            "-DQavorin_DIR=" + os.path.join(sdk, "lib", "cmake", "Qavorin")]
        reason = "for linux"
    else:
        other = ["-DQavorin_DIR=" + os.path.join(sdk, "lib", "cmake", "Qavorin")]
        reason = f"for {option.target}"
    code, output = support.run([option.cmake, "-S", project, "-B",
                                os.path.join(scratch, "probe-build"), "-G", "Ninja"] + other,
                               env=support.vendor_environment())
    assert code != 0, output
    assert reason in output or (option.target == "win32" and "(32bit)" in output), output
