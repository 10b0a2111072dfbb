"""Inspects the built Windows images of the launcher and the development
module: what Windows and the shell read from them before any of our code runs.

pefile reads the images, nm their COFF symbol tables, PIL the icons.
conftest.py names the options; --thread-exit-callback is a regular
expression searched for in the (mangled, decorated) names of the symbols at
the addresses the TLS directory lists as callbacks.
"""

import io
import re
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pefile
import pytest
from PIL import Image

MACHINES = {"i386": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
            "x86-64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}
SUBSYSTEM_WINDOWS_GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]

# What a clean Windows installation provides. Anything else (the compiler's
# libstdc++, libgcc or winpthread DLLs above all) would have to ship with us.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
    "shlwapi.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll",
    "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "version.dll", "ws2_32.dll",
    "rpcrt4.dll", "bcrypt.dll", "crypt32.dll", "userenv.dll",
}

ENTRY_EXPORTS = ("QavorinInstance", "RelaunchKeldrinWithNewCommandLineIfNeeded")

ICON_SIZES_WANTED = 11

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PeImage:
    """An image as the tests read it: pefile's parse and nm's symbols."""

    def __init__(self, path, nm):
        self.path = path
        self.nm = nm
        self.pe = pefile.PE(path)
        self._symbols = None

    @property
    def is_pe32_plus(self):
        return self.pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS

    def imported_dlls(self):
        return [entry.dll.decode("latin-1")
                for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]

    def exports(self):
        """The exported names."""
        directory = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        if directory is None:
            return set()
        return {s.name.decode("latin-1") for s in directory.symbols if s.name}

    def tls_callbacks(self):
        """Virtual addresses in the TLS directory's callback list, or None
        when the image has no TLS directory."""
        tls = getattr(self.pe, "DIRECTORY_ENTRY_TLS", None)
        if tls is None:
            return None
        width = 8 if self.is_pe32_plus else 4
        read = self.pe.get_qword_at_rva if width == 8 else self.pe.get_dword_at_rva
        list_va = tls.struct.AddressOfCallBacks
        callbacks = []
        at = list_va - self.pe.OPTIONAL_HEADER.ImageBase
        while list_va:
            va = read(at)
            if not va:
                break
            callbacks.append(va)
            at += width
        return callbacks

    def resources(self):
        """{(type, name): {language: bytes}}; ids are ints, names are str."""
        result = {}
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)

        def ident(entry):
            return entry.id if entry.name is None else str(entry.name)

        for kind in root.entries if root else []:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    data = language.data.struct
                    result.setdefault((ident(kind), ident(name)), {})[language.id] = \
                        self.pe.get_data(data.OffsetToData, data.Size)
        return result

    def symbols(self):
        """Name -> virtual address of the symbols the COFF symbol table
        defines in a section; empty for a stripped image."""
        if self._symbols is None:
            result = subprocess.run([self.nm, "--defined-only", self.path],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self._symbols = {}
            for line in result.stdout.decode("latin-1").splitlines():
                parts = line.split(None, 2)
                if len(parts) == 3 and parts[1] not in "aA":
                    self._symbols[parts[2]] = int(parts[0], 16)
        return self._symbols


@pytest.fixture(scope="module")
def launcher(options):
    return PeImage(options.launcher, options.nm)


@pytest.fixture(scope="module")
def module(options):
    return PeImage(options.module, options.nm)


def non_system_imports(image):
    return [name for name in image.imported_dlls()
            if name.lower() not in SYSTEM_DLLS and not name.lower().startswith("api-ms-win-")]


def icon_group(data):
    """[(width, height, bit_count, size, icon id)] of an RT_GROUP_ICON
    resource; a width or height of 0 is reported as 256."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, f"icon group of type {kind}"
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", data,
                                                                       6 + 14 * i)
        entries.append((width or 256, height or 256, bits, size, ident))
    return entries


def decode_icon(data):
    """(width, height, alpha values top row first) of an RT_ICON entry."""
    picture = decode_picture(data)
    alpha = picture.getchannel("A").tobytes()
    width, height = picture.size
    return width, height, [alpha[row * width:(row + 1) * width] for row in range(height)]


def decode_picture(data):
    """The RGBA picture of an RT_ICON entry, which is either a PNG or a DIB
    whose height counts the AND mask too."""
    if data.startswith(PNG_SIGNATURE):
        depth, colour_type = struct.unpack_from(">BB", data, 24)
        if (depth, colour_type) != (8, 6):
            raise AssertionError("PNG entry is not 8-bit RGBA")
        picture = Image.open(io.BytesIO(data))
    else:
        header_size, width, double_height, planes, bits = struct.unpack_from("<IiiHH", data, 0)
        if header_size != 40 or bits != 32 or double_height != 2 * width:
            raise AssertionError(f"bitmap entry: header {header_size}, "
                                 f"{width}x{double_height}, {bits} bits")
        # PIL reads a DIB of an icon from an .ico: one entry, the DIB after
        # the 6-byte header and the 16-byte entry.
        entry = struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, 1, 32, len(data), 22)
        picture = Image.open(io.BytesIO(struct.pack("<HHH", 0, 1, 1) + entry + data))
    picture.load()
    return picture.convert("RGBA")


# The launcher ---------------------------------------------------------------

def test_launcher_machine_and_format(launcher, options):
    assert launcher.pe.FILE_HEADER.Machine == MACHINES[options.machine]
    assert launcher.is_pe32_plus == (options.machine == "x86-64")
    assert not launcher.pe.is_dll()


def test_launcher_is_a_windowless_gui_process_with_unicode_entry(launcher):
    assert launcher.pe.OPTIONAL_HEADER.Subsystem == SUBSYSTEM_WINDOWS_GUI, \
        "a console subsystem would open a console window"
    symbols = launcher.symbols()
    assert symbols, "the image has no symbol table (stripped?)"
    # The runtime's own wmain hands over to wWinMain; an ANSI WinMain
    # would mean the program was built without the Unicode entry.
    entries = {re.sub(r"^_|@\d+$", "", name) for name in symbols
               if re.fullmatch(r"_?w?WinMain(@\d+)?", name)}
    assert entries == {"wWinMain"}


def test_launcher_tls_directory_lists_thread_exit_callback(launcher, options):
    callbacks = launcher.tls_callbacks()
    assert callbacks is not None, "no thread-local-storage directory"
    names_at = {}
    for name, va in launcher.symbols().items():
        names_at.setdefault(va, []).append(name)
    listed = [names_at.get(va, [f"{va:#x}"]) for va in callbacks]
    wanted = re.compile(options.thread_exit_callback)
    assert any(wanted.search(name) for names in listed for name in names), \
        f"callbacks listed: {listed}"


def test_launcher_manifest_asks_for_invoker_rights_and_common_controls_6(launcher):
    manifests = launcher.resources().get((RT_MANIFEST, 1))
    assert manifests is not None, "no RT_MANIFEST resource with id 1"
    assert len(manifests) == 1
    root = ElementTree.fromstring(next(iter(manifests.values())))
    assert root.tag == ASM_V1 + "assembly"
    levels = root.findall(f".//{ASM_V3}requestedExecutionLevel")
    assert [(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")]
    dependencies = [(e.get("name"), e.get("version"), e.get("publicKeyToken"))
                    for e in root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/"
                                          f"{ASM_V1}assemblyIdentity")]
    assert dependencies == [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")]


def version_strings(image):
    tables = [info.StringTable for info in image.pe.FileInfo[0]
              if info.Key == b"StringFileInfo" and info.StringTable]
    return {name.decode("utf-8"): text.decode("utf-8")
            for name, text in tables[0][0].entries.items()} if tables else {}


def quad(fixed, field):
    high, low = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
    return (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)


def test_launcher_version_record(launcher, options):
    records = launcher.resources().get((RT_VERSION, 1))
    assert records is not None, "no RT_VERSION resource with id 1"
    assert launcher.pe.VS_VERSIONINFO[0].Key == b"VS_VERSION_INFO", \
        f"version record key is {launcher.pe.VS_VERSIONINFO[0].Key!r}"
    fixed = launcher.pe.VS_FIXEDFILEINFO[0]
    assert fixed.Signature == 0xFEEF04BD, f"bad VS_FIXEDFILEINFO signature {fixed.Signature:#x}"
    tables = [info.StringTable for info in launcher.pe.FileInfo[0]
              if info.Key == b"StringFileInfo" and info.StringTable]
    strings = {name.decode("utf-8"): text.decode("utf-8")
               for name, text in tables[0][0].entries.items()} if tables else {}
    parts = [int(p) for p in options.project_version.split(".")]
    quad = tuple((parts + [0, 0, 0, 0])[:4])
    assert (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
            fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF) == quad
    assert (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
            fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF) == quad
    assert fixed.FileType == 1, "file type is not VFT_APP"
    assert strings.get("ProductName") == "Qavorin"
    assert strings.get("OriginalFilename") == "Qavorin.exe"
    assert strings.get("FileDescription")
    assert strings.get("FileVersion") == ".".join(map(str, quad))
    assert strings.get("ProductVersion") == options.project_version
    assert strings.get("CompanyName") == "Qavorin"
    # Where it reads "pv" (the root: the preset's empty key), whether it
    # shows a notice on failure: what the package builder checks.
    assert strings.get("VersionKey") == ""
    assert strings.get("FailureNotice") in ("on", "off")


VENDOR = {"ProductName": "Tessaly", "CompanyName": "Tessaly Ltd",
          "FileDescription": "Tessaly Studio", "ProductVersion": "2.5.1",
          "VersionKey": "Software\\Tessaly Test", "OriginalFilename": "Qavorin.exe"}


@pytest.fixture(scope="module")
def vendor_launcher(options):
    if not options.vendor_launcher:
        pytest.skip("no --vendor-launcher")
    return PeImage(options.vendor_launcher, options.nm)


def test_the_product_identity_in_the_version_record(vendor_launcher, options):
    """The product's name, company, description, version and key; the file
    version stays the launcher's own, which the installer compares."""
    strings = version_strings(vendor_launcher)
    assert {name: strings.get(name) for name in VENDOR} == VENDOR
    fixed = vendor_launcher.pe.VS_FIXEDFILEINFO[0]
    parts = [int(p) for p in options.project_version.split(".")]
    assert quad(fixed, "FileVersion") == tuple((parts + [0, 0, 0, 0])[:4])
    assert quad(fixed, "ProductVersion") == (2, 5, 1, 0)


def test_the_product_icon_in_eleven_sizes(vendor_launcher):
    """Made from the product's one image, a red disc: every size shows it."""
    resources = vendor_launcher.resources()
    (group,) = [next(iter(data.values())) for key, data in resources.items()
                if key[0] == RT_GROUP_ICON]
    entries = icon_group(group)
    assert sorted(width for width, *_ in entries) == \
        [16, 20, 24, 32, 40, 48, 64, 72, 96, 128, 256]
    for width, _, _, _, ident in entries:
        data = next(iter(resources[(RT_ICON, ident)].values()))
        picture = decode_picture(data)
        centre = picture.getpixel((width // 2, width // 2))
        corner = picture.getpixel((0, 0))
        assert centre[0] > 150 and centre[1] < 80 and centre[3] == 255 and corner[3] == 0, \
            f"the {width}-pixel icon: centre {centre!r}, corner {corner!r}"


def test_launcher_icon_group_of_eleven_sizes_from_16_to_256(launcher):
    resources = launcher.resources()
    groups = [key for key in resources if key[0] == RT_GROUP_ICON]
    assert len(groups) == 1, f"icon groups: {groups}"
    (group,) = resources[groups[0]].values()
    entries = icon_group(group)
    sizes = [width for width, _, _, _, _ in entries]
    assert len(entries) == ICON_SIZES_WANTED, f"sizes: {sizes}"
    assert len(set(sizes)) == ICON_SIZES_WANTED, f"sizes: {sizes}"
    assert (min(sizes), max(sizes)) == (16, 256)
    for width, height, bits, size, ident in entries:
        what = f"the {width}-pixel icon: "
        assert (width, bits) == (height, 32), what + f"{width}x{height}, {bits} bits"
        icons = resources.get((RT_ICON, ident))
        assert icons is not None, f"icon {ident} of the group is missing"
        data = next(iter(icons.values()))
        assert len(data) == size, what + f"{len(data)} bytes, the group says {size}"
        decoded_width, decoded_height, alpha = decode_icon(data)
        assert (decoded_width, decoded_height) == (width, height), \
            what + f"decoded {decoded_width}x{decoded_height}"
        # A drawn emblem: clear corners around an opaque centre.
        assert alpha[0][0] == 0, what + f"top left corner alpha {alpha[0][0]}"
        assert alpha[-1][-1] == 0, what + f"bottom right corner alpha {alpha[-1][-1]}"
        centre = alpha[height // 2][width // 2]
        assert centre == 255, what + f"centre alpha {centre}"


def test_launcher_imports_only_system_dlls(launcher):
    assert non_system_imports(launcher) == [], f"imports: {launcher.imported_dlls()}"


# The development module -----------------------------------------------------

def test_module_machine_and_format(module, options):
    assert module.pe.FILE_HEADER.Machine == MACHINES[options.machine]
    assert module.pe.is_dll()


@pytest.mark.parametrize("name", ENTRY_EXPORTS)
def test_module_exports_entry_function_by_its_undecorated_name(module, name):
    exports = module.exports()
    assert name in exports, f"exports: {sorted(exports)}"
    decorated = [e for e in exports if e != name and name in e]
    assert decorated == []


def test_module_imports_only_system_dlls(module):
    assert non_system_imports(module) == [], f"imports: {module.imported_dlls()}"
