"""What the SDK tests share: installing the SDK of the build into a folder
of the test's own, building a module project from it as a vendor does, and
the checks of a built module's exports."""

import os
import shutil
import subprocess

import pefile
import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

EXPORTS = {"QavorinInstance", "RelaunchKeldrinWithNewCommandLineIfNeeded"}


def options(request):
    option = request.config.option
    missing = [name for name in ("target", "build", "source", "cmake")
               if not getattr(option, name)]
    if missing:
        raise pytest.UsageError("give " + " ".join("--" + name for name in missing))
    return option


def run(command, timeout=240, **kwargs):
    """Runs a command; its exit code and its output, both streams together."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout, **kwargs)
    return result.returncode, result.stdout.decode(errors="replace")


def checked(command, **kwargs):
    code, output = run(command, **kwargs)
    assert code == 0, f"{' '.join(command)} failed (exit {code}):\n{output[-4000:]}"
    return output


def install(option, component, prefix):
    checked([option.cmake, "--install", option.build, "--component", component,
             "--prefix", prefix])


def install_sdk(option, folder):
    """The SDK installed under folder/stage, then moved to folder/sdk: it must
    work from wherever it lies."""
    stage = os.path.join(folder, "stage")
    install(option, "sdk", stage)
    sdk = os.path.join(folder, "sdk")
    os.rename(stage, sdk)
    return sdk


def configure_arguments(option, sdk):
    """What a vendor gives cmake: the SDK's toolchain file for Windows, the
    SDK's folder on Linux."""
    if option.target == "linux":
        return ["-DCMAKE_PREFIX_PATH=" + sdk]
    return ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(
        sdk, "lib", "cmake", "Qavorin", f"toolchain-{option.target}.cmake")]


def vendor_environment():
    """The environment without the settings that would point cmake elsewhere."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith("CMAKE_") and k not in ("CC", "CXX", "CFLAGS", "CXXFLAGS",
                                                          "LDFLAGS", "DESTDIR")}


def configure(option, sdk, source, build, extra=()):
    """Configures a module project (copied out of the tree first, as a
    vendor's own repository) against the SDK."""
    copy = build + "-source"
    shutil.copytree(source, copy)
    checked([option.cmake, "-S", copy, "-B", build, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release"] + configure_arguments(option, sdk) + list(extra),
            env=vendor_environment())


def build(option, build_dir, target=None):
    command = [option.cmake, "--build", build_dir]
    if target:
        command += ["--target", target]
    return run(command, env=vendor_environment())


def exported_names(image_path):
    """The names a module exports (Windows) or defines dynamically (Linux)."""
    with open(image_path, "rb") as f:
        head = f.read(4)
    if head == b"\x7fELF":
        names = set()
        with open(image_path, "rb") as f:
            for section in ELFFile(f).iter_sections():
                if section.name == ".dynsym":
                    names.update(s.name for s in section.iter_symbols()
                                 if s["st_shndx"] != "SHN_UNDEF" and s.name)
        return names
    image = pefile.PE(image_path)
    directory = getattr(image, "DIRECTORY_ENTRY_EXPORT", None)
    return {s.name.decode() for s in directory.symbols if s.name} if directory else set()


def imported_libraries(image_path):
    """The DLLs a Windows module imports (lower case), or (NEEDED, run path)
    of a Linux one."""
    with open(image_path, "rb") as f:
        head = f.read(4)
    if head == b"\x7fELF":
        needed, paths = [], []
        with open(image_path, "rb") as f:
            for section in ELFFile(f).iter_sections():
                if isinstance(section, DynamicSection):
                    for tag in section.iter_tags():
                        if tag.entry.d_tag == "DT_NEEDED":
                            needed.append(tag.needed)
                        elif tag.entry.d_tag in ("DT_RPATH", "DT_RUNPATH"):
                            paths.append(getattr(tag, "rpath", None) or tag.runpath)
        return needed, paths
    image = pefile.PE(image_path)
    return sorted(entry.dll.decode().lower()
                  for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")
