#!/usr/bin/env python3
"""Inspects the built Windows images of the launcher and the development
module: what Windows and the shell read from them before any of our code runs.

    image_test.py --machine i386|x86-64 --version X.Y.Z --launcher Qavorin.exe
                  --module Framework.dll --thread-exit-callback REGEX

REGEX is searched for in the (mangled, decorated) names of the symbols at the
addresses the TLS directory lists as callbacks.
"""

import argparse
import os
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_image  # noqa: E402

MACHINES = {"i386": pe_image.MACHINE_I386, "x86-64": pe_image.MACHINE_AMD64}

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

options = None
images = {}


def image(path):
    if path not in images:
        images[path] = pe_image.PeImage.from_file(path)
    return images[path]


def non_system_imports(pe):
    return [name for name in pe.imported_dlls()
            if name.lower() not in SYSTEM_DLLS and not name.lower().startswith("api-ms-win-")]


def decode_icon(data):
    """(width, height, alpha values top row first) of an RT_ICON entry, which
    is either a PNG or a DIB whose height counts the AND mask too."""
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        width, height, depth, colour_type = struct.unpack_from(">IIBB", data, 16)
        if (depth, colour_type) != (8, 6):
            raise AssertionError("PNG entry is not 8-bit RGBA")
        at, idat = 8, b""
        while at < len(data):
            length, kind = struct.unpack_from(">I4s", data, at)
            if kind == b"IDAT":
                idat += data[at + 8:at + 8 + length]
            at += 12 + length
        raw = zlib.decompress(idat)
        stride = 1 + 4 * width
        if len(raw) != height * stride:
            raise AssertionError("PNG data holds %d bytes, not %d" % (len(raw), height * stride))
        alpha = []
        previous = bytearray(4 * width)
        for row in range(height):
            line = bytearray(raw[row * stride + 1:(row + 1) * stride])
            _unfilter(raw[row * stride], line, previous)
            alpha.append(bytes(line[3::4]))
            previous = line
        return width, height, alpha
    header_size, width, double_height, planes, bits = struct.unpack_from("<IiiHH", data, 0)
    if header_size != 40 or bits != 32 or double_height != 2 * width:
        raise AssertionError("bitmap entry: header %d, %dx%d, %d bits"
                             % (header_size, width, double_height, bits))
    rows = []
    for row in range(width):  # bottom-up
        start = header_size + row * 4 * width
        rows.append(data[start + 3:start + 4 * width:4])
    return width, width, list(reversed(rows))


def _unfilter(kind, line, previous):
    for i in range(len(line)):
        left = line[i - 4] if i >= 4 else 0
        up = previous[i]
        upper_left = previous[i - 4] if i >= 4 else 0
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + up) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 0xFF
        elif kind == 4:
            p = left + up - upper_left
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
            predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
            line[i] = (line[i] + predictor) & 0xFF


class LauncherImageTest(unittest.TestCase):
    def setUp(self):
        self.pe = image(options.launcher)

    def test_machine_and_format(self):
        self.assertEqual(self.pe.machine, MACHINES[options.machine])
        self.assertEqual(self.pe.is_pe32_plus, options.machine == "x86-64")
        self.assertFalse(self.pe.is_dll)

    def test_windowless_gui_process_with_unicode_entry(self):
        self.assertEqual(self.pe.subsystem, pe_image.SUBSYSTEM_WINDOWS_GUI,
                         "a console subsystem would open a console window")
        symbols = self.pe.symbols()
        self.assertTrue(symbols, "the image has no symbol table (stripped?)")
        # The runtime's own wmain hands over to wWinMain; an ANSI WinMain
        # would mean the program was built without the Unicode entry.
        entries = {re.sub(r"^_|@\d+$", "", name) for name in symbols
                   if re.fullmatch(r"_?w?WinMain(@\d+)?", name)}
        self.assertEqual(entries, {"wWinMain"})

    def test_tls_directory_lists_thread_exit_callback(self):
        callbacks = self.pe.tls_callbacks()
        self.assertIsNotNone(callbacks, "no thread-local-storage directory")
        names_at = {}
        for name, va in self.pe.symbols().items():
            names_at.setdefault(va, []).append(name)
        listed = [names_at.get(va, ["%#x" % va]) for va in callbacks]
        wanted = re.compile(options.thread_exit_callback)
        self.assertTrue(any(wanted.search(name) for names in listed for name in names),
                        "callbacks listed: %s" % listed)

    def test_manifest_asks_for_invoker_rights_and_common_controls_6(self):
        manifests = self.pe.resources().get((pe_image.RT_MANIFEST, 1))
        self.assertIsNotNone(manifests, "no RT_MANIFEST resource with id 1")
        self.assertEqual(len(manifests), 1)
        root = ElementTree.fromstring(next(iter(manifests.values())))
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        levels = root.findall(".//%srequestedExecutionLevel" % ASM_V3)
        self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels],
                         [("asInvoker", "false")])
        dependencies = [(e.get("name"), e.get("version"), e.get("publicKeyToken"))
                        for e in root.findall(
                            "%sdependency/%sdependentAssembly/%sassemblyIdentity"
                            % (ASM_V1, ASM_V1, ASM_V1))]
        self.assertEqual(dependencies, [("Microsoft.Windows.Common-Controls", "6.0.0.0",
                                         "6595b64144ccf1df")])

    def test_version_record(self):
        records = self.pe.resources().get((pe_image.RT_VERSION, 1))
        self.assertIsNotNone(records, "no RT_VERSION resource with id 1")
        fixed, strings = pe_image.parse_version_info(next(iter(records.values())))
        parts = [int(p) for p in options.version.split(".")]
        quad = tuple((parts + [0, 0, 0, 0])[:4])
        self.assertEqual(fixed["file_version"], quad)
        self.assertEqual(fixed["product_version"], quad)
        self.assertEqual(fixed["file_type"], 1, "file type is not VFT_APP")
        self.assertEqual(strings.get("ProductName"), "Qavorin")
        self.assertEqual(strings.get("OriginalFilename"), "Qavorin.exe")
        self.assertTrue(strings.get("FileDescription"))
        self.assertEqual(strings.get("FileVersion"), ".".join(map(str, quad)))
        self.assertEqual(strings.get("ProductVersion"), options.version)

    def test_icon_group_of_eleven_sizes_from_16_to_256(self):
        resources = self.pe.resources()
        groups = [key for key in resources if key[0] == pe_image.RT_GROUP_ICON]
        self.assertEqual(len(groups), 1, "icon groups: %s" % groups)
        (group,) = resources[groups[0]].values()
        entries = pe_image.parse_icon_group(group)
        sizes = [width for width, _, _, _, _ in entries]
        self.assertEqual(len(entries), ICON_SIZES_WANTED, "sizes: %s" % sizes)
        self.assertEqual(len(set(sizes)), ICON_SIZES_WANTED, "sizes: %s" % sizes)
        self.assertEqual((min(sizes), max(sizes)), (16, 256))
        for width, height, bits, size, ident in entries:
            with self.subTest(size=width):
                self.assertEqual((width, bits), (height, 32))
                icons = resources.get((pe_image.RT_ICON, ident))
                self.assertIsNotNone(icons, "icon %d of the group is missing" % ident)
                data = next(iter(icons.values()))
                self.assertEqual(len(data), size)
                decoded_width, decoded_height, alpha = decode_icon(data)
                self.assertEqual((decoded_width, decoded_height), (width, height))
                # A drawn emblem: clear corners around an opaque centre.
                self.assertEqual(alpha[0][0], 0)
                self.assertEqual(alpha[-1][-1], 0)
                self.assertEqual(alpha[height // 2][width // 2], 255)

    def test_imports_only_system_dlls(self):
        self.assertEqual(non_system_imports(self.pe), [],
                         "imports: %s" % self.pe.imported_dlls())


class DevelopmentModuleImageTest(unittest.TestCase):
    def setUp(self):
        self.pe = image(options.module)

    def test_machine_and_format(self):
        self.assertEqual(self.pe.machine, MACHINES[options.machine])
        self.assertTrue(self.pe.is_dll)

    def test_exports_entry_functions_by_undecorated_names(self):
        exports = self.pe.exports()
        for name in ENTRY_EXPORTS:
            with self.subTest(export=name):
                self.assertIn(name, exports, "exports: %s" % sorted(exports))
                decorated = [e for e in exports if e != name and name in e]
                self.assertEqual(decorated, [])

    def test_imports_only_system_dlls(self):
        self.assertEqual(non_system_imports(self.pe), [],
                         "imports: %s" % self.pe.imported_dlls())


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--machine", choices=sorted(MACHINES), required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--thread-exit-callback", required=True)
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
