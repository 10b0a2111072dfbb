#!/usr/bin/python3
"""Builds one Windows Installer package of Qavorin with wixl.

  msi.py --platform win32|win64 --scope user|machine --launcher Qavorin.exe
         --module Framework.dll --version <module version>
         [--previous-package <the previous release's package of this kind>
          | --previous-module <Framework.dll> --previous-version <v>]
         [--product-version a.b.c] [identity options] --out <package.msi>

What the package installs:
  scope "user":    %LOCALAPPDATA%\\Programs\\<folder>, "pv" under HKEY_CURRENT_USER;
  scope "machine": the Program Files folder of the platform (the 32-bit one
                   for win32), "pv" under HKEY_LOCAL_MACHINE;
both: Qavorin.exe, <version>\\Framework.dll, the value "pv" naming <version>
(directly under the root, or in --version-key, where the launcher reads
it), and the Start-menu shortcut <name>.

Updates are major upgrades: a package with a higher product version, or the
same one rebuilt, replaces the installed one. The old product is removed
only after the new files and the new "pv" are in place, and the components
that the old and the new product share (the launcher, the "pv" value and
shortcut, and the directory of the previous version) carry the same GUIDs
in both, so removing the old product leaves them alone. The previous
version's module is part of this package too, so its directory stays until
the next upgrade; the one before it goes with the old product.

An update must not replace a file the running application holds: files that
did not change are carried byte for byte. --previous-package takes the
previous version's module from the previous release's package (the very
file it installed, signed or not), and its Qavorin.exe too when the given
launcher has the same file version and was built alike (the same version
key and failure notice, as their version records say). Images with a
version record carry their file version in the File table, so the
installer compares versions rather than bytes for them. The previous
version's directory is never overwritten, so an update installs over
either of two builds of the previous release (signed twice, say).

Identity: --name, --manufacturer, --folder, --guid-namespace (all GUIDs,
the upgrade code included, derive from it), --version-key, --icon (default:
the launcher's own), --help-link, --about-link. The defaults are Qavorin's
own; a product of its own needs a namespace, folder and version key of its
own, so that it installs beside Qavorin's packages instead of replacing them.
The launcher must have been built for --version-key (its version record's
VersionKey says which key it reads), and a previous package must have
written "pv" under the same key: a release that moves the key is refused.

The two targets' packages of one product and scope would share its folder,
"pv" and shortcut: each refuses to install while the other is installed.

Everything is checked before anything is written; the package appears at
--out only when it is complete. --check-only checks the inputs other than
the launcher and builds nothing. A failure is exit status 1 (2 for bad
arguments) and one line on standard error.

wixl writes no RemoveFile rows, so a debug.log the launcher wrote stays on
uninstall (with the folder holding it).
"""

import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    sys.exit(f"msi.py: {sys.executable} cannot import pefile: run this with /usr/bin/python3 "
             "(Debian's python3-pefile, which scripts/setup.sh installs)")

# All GUIDs of Qavorin's own packages are name-based within this namespace.
NAMESPACE = uuid.UUID("5b1f6c2e-8a47-4d3e-9c15-2f7e0a6d4b81")
DEFAULT_NAME = "Qavorin"
EXPORTS = ("QavorinInstance", "RelaunchKeldrinWithNewCommandLineIfNeeded")
MACHINE_I386 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
MACHINE_AMD64 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
MACHINES = {"win32": MACHINE_I386, "win64": MACHINE_AMD64}
MACHINE_NAMES = {MACHINE_I386: "i686 (win32)", MACHINE_AMD64: "x86-64 (win64)"}
RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
MAX_IMAGE_BYTES = 512 * 1024 * 1024
# An icon group lists a few sizes; a crafted one could repeat a large icon.
MAX_ICONS = 64
MAX_ICON_BYTES = 4 * 1024 * 1024
TOOL_TIMEOUT = 600


class Refused(Exception):
    """An input the tool does not build from; the message says why."""


class Image:
    """What the package builder needs of a Windows image (PE32 or PE32+): its
    machine, whether it is a DLL, its exported names, the file version and
    the strings of its version record, and its first icon group as the bytes
    of an .ico file. Images come from vendors and build trees: read_image()
    turns every fault pefile finds, or any it trips over, into ImageError."""

    def __init__(self, machine, is_dll, exports, file_version, version_strings, icon):
        self.machine = machine
        self.is_dll = is_dll
        self.exports = exports
        self.file_version = file_version
        self.version_strings = version_strings
        self.icon = icon


class ImageError(Exception):
    """An image the builder cannot read; the message says why."""


def image_data(pe, rva, size, what):
    data = pe.get_data(rva, size)
    if len(data) != size:
        raise ImageError(f"truncated image ({what} ends past the file)")
    return data


def image_resources(pe):
    """{(type, id): data of its first language} of the icon, icon group and
    version resources, numbered entries only."""
    found = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        if kind.id not in (RT_ICON, RT_GROUP_ICON, RT_VERSION) or not hasattr(kind, "directory"):
            continue
        for name in kind.directory.entries:
            if name.id is None or not hasattr(name, "directory"):
                continue
            for language in name.directory.entries:
                if hasattr(language, "data"):
                    found.setdefault((kind.id, name.id), image_data(
                        pe, language.data.struct.OffsetToData, language.data.struct.Size,
                        "a resource"))
                    break
    return found


def image_version(pe):
    """The file version "a.b.c.d" and the strings of the first string table
    of the version record; (None, None) without one."""
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return None, None
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for block in info if isinstance(info, list) else [info]:
            if getattr(block, "Key", b"") != b"StringFileInfo" or not block.StringTable:
                continue
            for name, value in block.StringTable[0].entries.items():
                strings.setdefault(name.decode("utf-8", "replace"),
                                   value.decode("utf-8", "replace"))
            return version, strings
    return version, strings


def image_icon(resources):
    """The lowest-numbered icon group as the bytes of an .ico file, or None."""
    groups = sorted(ident for kind, ident in resources if kind == RT_GROUP_ICON)
    if not groups:
        return None
    group = resources[(RT_GROUP_ICON, groups[0])]
    if len(group) < 6:
        raise ImageError("malformed icon group")
    count = struct.unpack_from("<H", group, 4)[0]
    if len(group) < 6 + 14 * count or count > MAX_ICONS:
        raise ImageError("malformed icon group")
    directory, images = b"", b""
    offset = 6 + 16 * count
    for i in range(count):
        entry = group[6 + 14 * i:6 + 14 * (i + 1)]
        icon = resources.get((RT_ICON, struct.unpack_from("<H", entry, 12)[0]))
        if icon is None:
            raise ImageError("icon group names a missing icon")
        directory += entry[:8] + struct.pack("<II", len(icon), offset)
        images += icon
        offset += len(icon)
        if offset > MAX_ICON_BYTES:
            raise ImageError(f"icon group larger than {MAX_ICON_BYTES >> 20} MiB")
    return struct.pack("<HHH", 0, 1, count) + directory + images


def read_image(path):
    """The image at `path`; ImageError (with the reason) when it is none."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_IMAGE_BYTES + 1)
    except OSError as error:
        raise ImageError(f"cannot read it ({error.strerror})")
    if len(data) > MAX_IMAGE_BYTES:
        raise ImageError(f"larger than {MAX_IMAGE_BYTES >> 20} MiB")
    if data[:2] != b"MZ":
        raise ImageError("not a Windows image (no MZ header)")
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as error:
        raise ImageError(f"not a Windows image ({error.value})")
    try:
        # pefile reads what a cut image still holds; the builder refuses it.
        for section in pe.sections:
            if section.PointerToRawData + section.SizeOfRawData > len(data):
                raise ImageError("truncated image (a section ends past the file)")
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        table = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        symbols = table.symbols if table else []
        exports = [symbol.name.decode("latin-1") for symbol in symbols if symbol.name]
        file_version, version_strings = image_version(pe)
        return Image(pe.FILE_HEADER.Machine, pe.is_dll(), exports, file_version,
                     version_strings, image_icon(image_resources(pe)))
    except ImageError:
        raise
    except Exception as error:  # pefile's own faults on a crafted image
        raise ImageError(f"malformed image ({error})")
    finally:
        pe.close()


def guid(namespace, *parts):
    return str(uuid.uuid5(namespace, "/".join(parts))).upper()


def check_directory_name(text, what):
    """A version directory name as the launcher accepts it from the registry."""
    if (not text or text in (".", "..") or any(c in text for c in "\\/:*?\"<>|")
            or any(ord(c) < 32 for c in text) or text != text.strip() or text.endswith(".")):
        raise Refused(f"{what} {text!r} is not a plain directory name")
    return text


def check_text(text, what, longest, forbidden=""):
    if (not text or len(text) > longest or any(ord(c) < 32 or ord(c) == 127 for c in text)
            or any(c in text for c in forbidden) or text != text.strip()):
        without = f" without any of {forbidden}" if forbidden else ""
        raise Refused(f"{what} {text!r} must be 1 to {longest} printable characters{without}")
    return text


def check_version_key(text):
    """A registry key path below the root: names joined by single backslashes."""
    name = r"[A-Za-z0-9_-][A-Za-z0-9 ._-]*"
    if text and (len(text) > 200 or not re.fullmatch(fr"{name}(\\{name})*", text)
                 or any(n != n.strip(" .") for n in text.split("\\"))):
        raise Refused(f"version key {text!r} must be key names (letters, digits, space . _ -) "
                      "joined by single backslashes")
    return text


def check_link(text, what):
    if not re.fullmatch(r"https?://[!-~]{1,240}", text) or any(c in text for c in "\"<>"):
        raise Refused(f"{what} {text!r} is not an http or https address")
    return text


def product_version(text, explicit):
    """The MSI product version a.b.c (at most 255.255.65535). The installer
    compares only three fields, so a fourth one that is not 0 is refused: two
    builds differing there would be one version to it."""
    what = "product version" if explicit else "version"
    if not re.fullmatch(r"\d{1,5}(\.\d{1,5}){0,3}", text):
        raise Refused(f"{what} {text!r} is not a dotted number; give --product-version a.b.c")
    fields = [int(f) for f in text.split(".")]
    if len(fields) == 4 and fields[3] != 0:
        raise Refused(f"{what} {text!r} has a fourth field, which the installer ignores when it "
                      "orders versions; give --product-version a.b.c that grows with every "
                      "release")
    if any(f > limit for f, limit in zip(fields, (255, 255, 65535))):
        raise Refused(f"{what} {text!r} exceeds 255.255.65535, the largest installer version")
    fields = (fields + [0, 0])[:3]
    return ".".join(str(f) for f in fields)


def version_tuple(text):
    return tuple(int(f) for f in text.split("."))


def check_image(path, what, platform, dll):
    """The image at `path`: a PE of the platform's machine, a DLL exporting the
    entry functions under their plain names when `dll`, else a program."""
    if not os.path.isfile(path):
        raise Refused(f"{what} {path}: no such file")
    try:
        image = read_image(path)
    except ImageError as error:
        raise Refused(f"{what} {path}: {error}")
    if image.machine != MACHINES[platform]:
        built = MACHINE_NAMES.get(image.machine, f"machine {image.machine:#x}")
        raise Refused(f"{what} {path} is built for {built}, the {platform} package needs "
                      f"{MACHINE_NAMES[MACHINES[platform]]}")
    if image.is_dll != dll:
        kinds = {True: "a DLL", False: "a program"}
        raise Refused(f"{what} {path} is {kinds[image.is_dll]}, expected {kinds[dll]}")
    if dll:
        for name in EXPORTS:
            if name in image.exports:
                continue
            decorated = [e for e in image.exports if re.fullmatch(fr"_?{name}@\d+", e)]
            if decorated:
                raise Refused(
                    f"{what} {path} exports {decorated[0]}, a decorated (stdcall) name: declare "
                    f"{name} with the C calling convention (no WINAPI or __stdcall) and export "
                    "its plain name from a .def file (see INSTALL.txt)")
            raise Refused(f"{what} {path} does not export {name} (see INSTALL.txt for the "
                          "module's exports)")
    return image


def launcher_key(image):
    """The version key a launcher was built to read (its version record's
    VersionKey), or None when its record does not say."""
    return (image.version_strings or {}).get("VersionKey")


def failure_notice(image):
    """Whether a launcher was built to show a notice when it fails ("on",
    "off"; None when its record does not say)."""
    return (image.version_strings or {}).get("FailureNotice")


def check_launcher_key(image, what, version_key):
    """Refuses a launcher built to read its version values elsewhere than
    where the package writes "pv": such a package installs and launches
    nothing."""
    built = launcher_key(image)
    if built is None:
        raise Refused(f"{what} does not say which registry key it reads (no VersionKey in its "
                      "version record): build it from this tree")
    if built != version_key:
        raise Refused(f"{what} reads its version values from the key {built or '(the root)'!r}, "
                      f"not --version-key {version_key or '(the root)'!r}: "
                      f"build it with -DQAVORIN_VERSION_KEY={version_key}")


def msi_table(package, table):
    """The rows of a table as dicts."""
    result = subprocess.run(["msiinfo", "export", package, table], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=TOOL_TIMEOUT)
    if result.returncode != 0:
        raise Refused(f"{package}: not an installer package (no {table} table)")
    lines = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]


def read_previous_package(args, scratch):
    """Takes the previous version, its module and possibly the launcher from
    the previous release's package, after checking it is one of this kind."""
    package = args.previous_package
    what = f"previous package {package}"
    if not os.path.isfile(package):
        raise Refused(f"{what}: no such file")
    properties = {row.get("Property"): row.get("Value") for row in msi_table(package, "Property")}
    if properties.get("UpgradeCode") != f"{{{args.upgrade_code}}}":
        raise Refused(f"{what} is no {args.platform} {args.scope} package of {args.name} (another "
                      "product, target or scope)")
    previous_product = properties.get("ProductVersion", "")
    if not re.fullmatch(r"\d+\.\d+\.\d+", previous_product) or \
            version_tuple(previous_product) > version_tuple(args.product_version):
        raise Refused(f"{what} has the product version {previous_product!r}, newer than this "
                      f"package's {args.product_version}")
    values = [row for row in msi_table(package, "Registry") if row.get("Name") == "pv"]
    if len(values) != 1:
        raise Refused(f"{what} sets no version value pv")
    # The launcher that stays running and the one the update brings read "pv"
    # from one key only if the releases keep it: a moved key would leave the
    # old value, which the carried launcher goes on reading.
    previous_key = "" if values[0].get("Key") == "\\" else values[0].get("Key")
    if previous_key != args.version_key:
        raise Refused(f"{what} writes pv under the key {previous_key or '(the root)'!r}, this "
                      f"release under {args.version_key or '(the root)'!r}: every release of a "
                      "product keeps its --version-key (see INSTALL.txt)")
    args.previous_version = check_directory_name(values[0]["Value"],
                                                 "the version of the " + what)

    files = {row["File"]: row for row in msi_table(package, "File")}
    media = msi_table(package, "Media")
    if not ({"QavorinExe", "FrameworkDll"} <= set(files)) or len(media) != 1 \
            or not re.fullmatch(r"#[A-Za-z0-9_.]+", media[0].get("Cabinet", "")):
        raise Refused(f"{what} was not built by this tool")
    streams = os.path.join(scratch, "previous-package")
    os.mkdir(streams)
    dumped = subprocess.run(["msidump", "-s", os.path.abspath(package)], cwd=streams,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=TOOL_TIMEOUT)
    cabinet = os.path.join(streams, "_Streams", media[0]["Cabinet"][1:])
    unpacked = os.path.join(streams, "files")
    os.mkdir(unpacked)
    if dumped.returncode != 0 or not os.path.isfile(cabinet) or subprocess.run(
            ["gcab", "-x", "-n", "-C", unpacked, cabinet], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=TOOL_TIMEOUT).returncode != 0:
        raise Refused(f"{what}: its files cannot be read")
    module = os.path.join(unpacked, "FrameworkDll")
    launcher = os.path.join(unpacked, "QavorinExe")
    for path in (module, launcher):
        if not os.path.isfile(path) or os.path.getsize(path) != int(
                files[os.path.basename(path)]["FileSize"]):
            raise Refused(f"{what}: its files cannot be read")
    args.previous_module = module
    previous_launcher = check_image(launcher, "the launcher of the " + what, args.platform,
                                    dll=False)
    if args.launcher_image and previous_launcher.file_version and \
            previous_launcher.file_version == args.launcher_image.file_version and \
            launcher_key(previous_launcher) == args.version_key and \
            failure_notice(previous_launcher) == failure_notice(args.launcher_image):
        # The same launcher release: the installed bytes stay, signature and all.
        args.launcher = launcher
        args.launcher_image = previous_launcher


def wxs(args):
    """The WiX source of the package, as text."""
    win64 = args.platform == "win64"
    kind = f"{args.platform}-{args.scope}"
    user = args.scope == "user"
    yes_no = "yes" if win64 else "no"

    def g(*parts):
        return guid(args.namespace, kind, *parts)

    def add(parent, tag, **attributes):
        return ElementTree.SubElement(parent, tag, attributes)

    def version_dir(parent, ident, version, component, file_ident, source, remove):
        directory = add(parent, "Directory", Id=ident, Name=version)
        part = add(directory, "Component", Id=component, Guid=g("module", version), Win64=yes_no)
        # wixl takes sources relative to its working directory, where main()
        # copies them.
        add(part, "File", Id=file_ident, Name="Framework.dll", Source=source, KeyPath="yes")
        add(part, "RemoveFolder", Id=remove, On="uninstall")

    root = ElementTree.Element("Wix", xmlns="http://schemas.microsoft.com/wix/2006/wi")
    product = add(root, "Product", Id="*", Name=args.name, Language="1033",
                  Version=args.product_version, Manufacturer=args.manufacturer,
                  UpgradeCode=args.upgrade_code)
    add(product, "Package", InstallerVersion="500", Compressed="yes",
        InstallScope="perUser" if user else "perMachine",
        Description=f"{args.name} {args.version} ({args.platform}, "
                    f"{'per user' if user else 'per machine'})",
        Comments=f"Application version {args.version}")
    add(product, "MajorUpgrade",
        DowngradeErrorMessage=f"A newer version of {args.name} is already installed.")
    # The old product goes only once this one is completely in place.
    sequence = add(product, "InstallExecuteSequence")
    add(sequence, "InstallExecute", Sequence="5100")
    add(sequence, "RemoveExistingProducts", Sequence="5200")
    add(product, "Media", Id="1", Cabinet="qavorin.cab", EmbedCab="yes")
    add(product, "Icon", Id="ProductIcon.ico", SourceFile="product.ico")
    properties = [("ARPPRODUCTICON", "ProductIcon.ico"), ("ARPSIZE", str(args.size_kb))]
    if args.help_link:
        properties.append(("ARPHELPLINK", args.help_link))
    if args.about_link:
        properties.append(("ARPURLINFOABOUT", args.about_link))
    for name, value in properties:
        add(product, "Property", Id=name, Value=value)

    target = add(product, "Directory", Id="TARGETDIR", Name="SourceDir")
    if user:
        base = add(add(target, "Directory", Id="LocalAppDataFolder"), "Directory",
                   Id="ProgramsFolder", Name="Programs")
    else:
        base = add(target, "Directory",
                   Id="ProgramFiles64Folder" if win64 else "ProgramFilesFolder")
    install = add(base, "Directory", Id="INSTALLDIR", Name=args.folder)
    launcher = add(install, "Component", Id="Launcher", Guid=g("launcher"), Win64=yes_no)
    add(launcher, "File", Id="QavorinExe", Name="Qavorin.exe", Source="Qavorin.exe",
        KeyPath="yes")
    add(launcher, "RemoveFolder", Id="RemoveInstallDir", On="uninstall")
    version_dir(install, "VersionDir", args.version, "Module", "FrameworkDll",
                "module/Framework.dll", "RemoveVersionDir")
    features = ["Launcher", "Module", "Registration"]
    if args.previous_version:
        # The previous version's directory, as the previous package installed
        # it (same GUID): kept while this product is installed, emptied and
        # removed with it.
        version_dir(install, "PreviousDir", args.previous_version, "Previous", "PreviousDll",
                    "previous/Framework.dll", "RemovePreviousDir")
        features.append("Previous")

    menu = add(target, "Directory", Id="ProgramMenuFolder")
    registration = add(menu, "Component", Id="Registration", Guid=g("registration"),
                       Win64=yes_no)
    # Where the launcher reads it. Written by WriteRegistryValues, which runs
    # after InstallFiles.
    add(registration, "RegistryValue", Root="HKCU" if user else "HKLM",
        Key=args.version_key or "\\", Name="pv", Type="string", Value=args.version,
        KeyPath="yes")
    add(registration, "Shortcut", Id="StartMenuShortcut", Name=args.name,
        Target="[INSTALLDIR]Qavorin.exe", WorkingDirectory="INSTALLDIR", Description=args.name)
    feature = add(product, "Feature", Id="Complete", Level="1")
    for name in features:
        add(feature, "ComponentRef", Id=name)

    ElementTree.indent(root)
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            + ElementTree.tostring(root, encoding="unicode") + "\n")


def sql_text(text):
    """`text` inside a quoted string of msibuild's SQL."""
    return text.replace("'", "''")


def table_edits(args, images):
    """SQL that wixl cannot express: the file versions of versioned images
    (their hashes then go, as the installer compares versions for them), the
    previous version's directory never overwritten, the install location in
    Add/Remove Programs, the refusal while the other target's package is
    installed, and an upgrade of an installed product of the same version,
    so a rebuild replaces it instead of installing beside it."""
    queries = []
    for key, image in images.items():
        if image.file_version:
            queries.append(f"UPDATE `File` SET `Version` = '{image.file_version}' "
                           f"WHERE `File` = '{key}'")
            queries.append(f"DELETE FROM `MsiFileHash` WHERE `File_` = '{key}'")
    if args.previous_version:
        # The previous version's directory is never overwritten: the update
        # leaves the module there as it finds it, whichever build of the
        # previous release installed it (two signings of one module differ,
        # and a running copy holds it). 128: never overwrite; 256: 64-bit.
        attributes = 128 | (256 if args.platform == "win64" else 0)
        queries.append(f"UPDATE `Component` SET `Attributes` = {attributes} "
                       "WHERE `Component` = 'Previous'")
    other = "win32" if args.platform == "win64" else "win64"
    other_code = guid(args.namespace, f"{other}-{args.scope}", "upgrade")
    where = "for this user" if args.scope == "user" else "on this machine"
    refusal = sql_text(f"The {other} package of {args.name} is installed {where}. Remove it "
                       "before installing this one.")
    queries += [
        # Add/Remove Programs shows where the product is installed.
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
        "VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
        "VALUES ('SetInstallLocation', 1001)",
        # The other target's package of this product and scope would share the
        # folder, "pv" and the shortcut under another upgrade code: while it
        # is installed, this one is refused (2: only detect; 256: from 0.0.0).
        "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `Attributes`, `ActionProperty`) "
        f"VALUES ('{{{other_code}}}', '0.0.0', 258, 'QAVORIN_OTHER_TARGET')",
        "UPDATE `Property` SET `Value` = 'QAVORIN_OTHER_TARGET;WIX_DOWNGRADE_DETECTED;"
        "WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'",
        "INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES "
        f"('NOT QAVORIN_OTHER_TARGET', '{refusal}')",
        "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
        # 1: migrate feature states; 0x200: the maximum version is included.
        "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
        f"VALUES ('{{{args.upgrade_code}}}', '{args.product_version}', 513, "
        "'WIX_UPGRADE_DETECTED')",
    ]
    return queries


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=("win32", "win64"), required=True)
    parser.add_argument("--scope", choices=("user", "machine"), required=True)
    parser.add_argument("--launcher")
    parser.add_argument("--module", required=True)
    parser.add_argument("--version", required=True,
                        help="the module's version: its directory and the value of pv")
    parser.add_argument("--previous-package",
                        help="the previous release's package of this kind: the version it "
                        "installed stays, with the very files it installed")
    parser.add_argument("--previous-version",
                        help="the version this package replaces; its directory is kept")
    parser.add_argument("--previous-module",
                        help="the Framework.dll of --previous-version, as it was installed")
    parser.add_argument("--product-version",
                        help="the installer's product version a.b.c (default: from --version)")
    parser.add_argument("--name", default=DEFAULT_NAME,
                        help="the product name (Add/Remove Programs, the shortcut)")
    parser.add_argument("--manufacturer", default=DEFAULT_NAME)
    parser.add_argument("--folder", help="the install folder's name (default: the name)")
    parser.add_argument("--guid-namespace",
                        help="a GUID of the product's own; its packages' GUIDs derive from it")
    parser.add_argument("--version-key", default="",
                        help="the registry key the launcher was built to read pv from "
                        "(default: none, the root itself)")
    parser.add_argument("--icon", help="an .ico file for Add/Remove Programs "
                        "(default: the launcher's icon)")
    parser.add_argument("--help-link")
    parser.add_argument("--about-link")
    parser.add_argument("--out")
    parser.add_argument("--check-only", action="store_true",
                        help="check the inputs other than the launcher, build nothing")
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--keep-source", action="store_true",
                        help="write the WiX source beside the package")
    return parser.parse_args()


def check_arguments(args):
    check_directory_name(args.version, "version")
    args.product_version = product_version(args.product_version or args.version,
                                           bool(args.product_version))
    check_text(args.name, "name", 63, "\\/:*?\"<>|")
    check_text(args.manufacturer, "manufacturer", 127)
    args.folder = check_directory_name(args.folder or args.name, "folder")
    check_version_key(args.version_key)
    for name in ("help_link", "about_link"):
        if getattr(args, name) is not None:
            check_link(getattr(args, name), name.replace("_", " "))
    args.namespace = NAMESPACE
    if args.guid_namespace is not None:
        try:
            args.namespace = uuid.UUID(args.guid_namespace)
        except ValueError:
            raise Refused(f"--guid-namespace {args.guid_namespace!r} is not a GUID")
    if args.namespace == NAMESPACE:
        # Qavorin's own packages: their GUIDs, folder and pv stay as they were.
        if (args.name, args.folder, args.version_key) != (DEFAULT_NAME, DEFAULT_NAME, ""):
            raise Refused("a product of its own (--name, --folder, --version-key) needs "
                          "--guid-namespace of its own, or it replaces Qavorin's packages")
    elif args.folder == DEFAULT_NAME or not args.version_key:
        raise Refused("a product with its own --guid-namespace needs its own --folder and "
                      "--version-key, or it shares Qavorin's files and pv")
    args.upgrade_code = guid(args.namespace, f"{args.platform}-{args.scope}", "upgrade")

    args.module_image = check_image(args.module, "module", args.platform, dll=True)
    if args.check_only:
        args.launcher_image = None
        return
    if not args.launcher or not args.out:
        raise Refused("give --launcher and --out")
    out = os.path.abspath(args.out)
    if not os.path.isdir(os.path.dirname(out)):
        raise Refused(f"output folder {os.path.dirname(out)} does not exist")
    if os.path.isdir(out):
        raise Refused(f"output {out} is a folder")

    args.launcher_image = check_image(args.launcher, "launcher", args.platform, dll=False)
    check_launcher_key(args.launcher_image, "launcher " + args.launcher, args.version_key)
    if args.icon is not None:
        if not os.path.isfile(args.icon):
            raise Refused(f"icon {args.icon}: no such file")
        with open(args.icon, "rb") as f:
            icon = f.read(MAX_ICON_BYTES + 1)
        if icon[:4] != b"\0\0\1\0" or len(icon) > MAX_ICON_BYTES:
            raise Refused(f"icon {args.icon} is not an .ico file of at most 4 MiB")
        args.icon_data = icon
    else:
        args.icon_data = args.launcher_image.icon
        if not args.icon_data:
            raise Refused(f"launcher {args.launcher} has no icon; give --icon")


def check_previous(args, scratch):
    if args.previous_package and (args.previous_version or args.previous_module):
        raise Refused("give --previous-package, or --previous-version with --previous-module")
    if bool(args.previous_version) != bool(args.previous_module):
        raise Refused("give both --previous-version and --previous-module, or neither")
    if args.previous_package:
        read_previous_package(args, scratch)
    if args.previous_version:
        check_directory_name(args.previous_version, "previous version")
        if args.previous_version == args.version:
            raise Refused("the previous version is this version")
        args.previous_image = check_image(args.previous_module, "previous module",
                                          args.platform, dll=True)


def build(args, scratch):
    """Builds the package into a temporary file beside --out, then moves it
    there."""
    sources = {"Qavorin.exe": args.launcher, "module/Framework.dll": args.module}
    images = {"QavorinExe": args.launcher_image, "FrameworkDll": args.module_image}
    if args.previous_version:
        sources["previous/Framework.dll"] = args.previous_module
        images["PreviousDll"] = args.previous_image
    work = os.path.join(scratch, "wix")
    for name, path in sources.items():
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        shutil.copyfile(path, os.path.join(work, name))
    with open(os.path.join(work, "product.ico"), "wb") as f:
        f.write(args.icon_data)
    args.size_kb = sum(math.ceil(os.path.getsize(p) / 1024) for p in sources.values())
    source = wxs(args)
    with open(os.path.join(work, "product.wxs"), "w", encoding="utf-8") as f:
        f.write(source)

    # wixl and msibuild leave files of their own beside a package they fail
    # to write: both work in the scratch folder.
    built = os.path.join(work, "product.msi")
    arch = "x64" if args.platform == "win64" else "x86"
    result = subprocess.run([args.wixl, "-a", arch, "-o", built, "product.wxs"], cwd=work,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=TOOL_TIMEOUT)
    if result.returncode != 0 or not os.path.isfile(built):
        said = [line for line in result.stdout.decode("utf-8", "replace").splitlines()
                if line.strip()]
        last = f": {said[-1].strip()}" if said else ", writing no package"
        raise Refused(f"wixl failed (exit status {result.returncode}){last}")
    edit = ["msibuild", built]
    for query in table_edits(args, images):
        edit += ["-q", query]
    result = subprocess.run(edit, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, timeout=TOOL_TIMEOUT)
    if result.returncode != 0:
        raise Refused("msibuild could not set the file versions and the upgrade row")

    out = os.path.abspath(args.out)
    partial = os.path.join(os.path.dirname(out),
                           f".{os.path.basename(out)}.{os.getpid()}.partial")
    try:
        shutil.copyfile(built, partial)
        if args.keep_source:
            with open(out + ".wxs", "w", encoding="utf-8") as f:
                f.write(source)
        os.replace(partial, out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main():
    args = parse_arguments()
    try:
        check_arguments(args)
    except Refused as error:
        print(f"msi.py: {error}", file=sys.stderr)
        return 2
    try:
        with tempfile.TemporaryDirectory(prefix="qavorin-msi-") as scratch:
            check_previous(args, scratch)
            if not args.check_only:
                build(args, scratch)
    except Refused as error:
        print(f"msi.py: {error}", file=sys.stderr)
        return 1
    except (OSError, subprocess.SubprocessError) as error:
        print(f"msi.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
