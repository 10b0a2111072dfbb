#!/usr/bin/env python3
"""Builds one Windows Installer package of Qavorin with wixl.

  msi.py --platform win32|win64 --scope user|machine --launcher Qavorin.exe
         --module Framework.dll --version <module version>
         [--previous-module <Framework.dll> --previous-version <v>]
         [--product-version a.b.c] --out <package.msi>

What the package installs:
  scope "user":    %LOCALAPPDATA%\\Programs\\Qavorin, "pv" under HKEY_CURRENT_USER;
  scope "machine": the Program Files folder of the platform (the 32-bit one
                   for win32), "pv" under HKEY_LOCAL_MACHINE;
both: Qavorin.exe, <version>\\Framework.dll, the value "pv" (directly under
the root, where the launcher reads it) naming <version>, and the Start-menu
shortcut "Qavorin".

Updates are major upgrades: a package with a higher product version replaces
the installed one. The old product is removed only after the new files and
the new "pv" are in place, and the components that the old and the new
product share (the launcher, the "pv" value and shortcut, and the directory of
the previous version) carry the same GUIDs in both, so removing the old
product leaves them alone. The previous version's module (--previous-module,
the very file the previous package installed in --previous-version) is part
of this package too, so its directory stays until the next upgrade; the one
before it goes with the old product.

wixl writes no RemoveFile rows, so a debug.log the launcher wrote stays on
uninstall (with the folder holding it).

GUIDs are derived from the platform, the scope and the component's role, so
every build of the same kind of package agrees on them.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

# All GUIDs of Qavorin's packages are name-based within this namespace.
NAMESPACE = uuid.UUID("5b1f6c2e-8a47-4d3e-9c15-2f7e0a6d4b81")
MANUFACTURER = "Qavorin"


def guid(*parts):
    return str(uuid.uuid5(NAMESPACE, "/".join(parts))).upper()


def check_directory_name(text, what):
    """A version directory name as the launcher accepts it from the registry."""
    if (not text or text in (".", "..") or any(c in text for c in "\\/:*?\"<>|")
            or any(ord(c) < 32 for c in text) or text != text.strip() or text.endswith(".")):
        raise ValueError("%s %r is not a plain directory name" % (what, text))
    return text


def product_version(text):
    """The MSI product version: up to three numeric fields, 255.255.65535."""
    if not re.fullmatch(r"\d{1,5}(\.\d{1,5}){0,3}", text):
        raise ValueError("product version %r is not a dotted number; "
                         "give --product-version" % text)
    fields = [int(f) for f in text.split(".")][:3]
    limits = [255, 255, 65535]
    if any(f > limit for f, limit in zip(fields, limits)):
        raise ValueError("product version %r exceeds 255.255.65535" % text)
    while len(fields) < 3:
        fields.append(0)
    return ".".join(str(f) for f in fields)


def wxs(args):
    win64 = args.platform == "win64"
    kind = "%s-%s" % (args.platform, args.scope)
    user = args.scope == "user"
    root = "HKCU" if user else "HKLM"
    yes_no = "yes" if win64 else "no"
    a = quoteattr

    if user:
        base = ('<Directory Id="LocalAppDataFolder">'
                '<Directory Id="ProgramsFolder" Name="Programs">')
        base_end = "</Directory></Directory>"
    else:
        folder = "ProgramFiles64Folder" if win64 else "ProgramFilesFolder"
        base = '<Directory Id=%s>' % a(folder)
        base_end = "</Directory>"

    # wixl takes sources relative to its working directory, where main()
    # copies them.
    module = a("module/Framework.dll")
    launcher = a("Qavorin.exe")
    version_dirs = [
        '<Directory Id="VersionDir" Name=%s>' % a(args.version),
        '  <Component Id="Module" Guid=%s Win64="%s">' % (a(guid(kind, "module", args.version)),
                                                         yes_no),
        '    <File Id="FrameworkDll" Name="Framework.dll" Source=%s KeyPath="yes"/>' % module,
        '    <RemoveFolder Id="RemoveVersionDir" On="uninstall"/>',
        '  </Component>',
        '</Directory>',
    ]
    features = ["Launcher", "Module", "Registration"]
    if args.previous_version:
        # The previous version's directory, as the previous package installed
        # it (same GUID): kept while this product is installed, emptied and
        # removed with it.
        version_dirs += [
            '<Directory Id="PreviousDir" Name=%s>' % a(args.previous_version),
            '  <Component Id="Previous" Guid=%s Win64="%s">' % (
                a(guid(kind, "module", args.previous_version)), yes_no),
            '    <File Id="PreviousDll" Name="Framework.dll" Source=%s KeyPath="yes"/>' % a(
                "previous/Framework.dll"),
            '    <RemoveFolder Id="RemovePreviousDir" On="uninstall"/>',
            '  </Component>',
            '</Directory>',
        ]
        features.append("Previous")

    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
        '<Product Id="*" Name="Qavorin" Language="1033" Version=%s Manufacturer=%s '
        'UpgradeCode=%s>' % (a(args.product_version), a(MANUFACTURER), a(guid(kind, "upgrade"))),
        '<Package InstallerVersion="500" Compressed="yes" InstallScope=%s '
        'Description=%s Comments=%s/>' % (
            a("perUser" if user else "perMachine"),
            a("Qavorin %s (%s, %s)" % (args.version, args.platform,
                                       "per user" if user else "per machine")),
            a("Application version %s" % args.version)),
        '<MajorUpgrade DowngradeErrorMessage="A newer version of Qavorin is already '
        'installed."/>',
        # The old product goes only once this one is completely in place.
        '<InstallExecuteSequence>',
        '  <InstallExecute Sequence="5100"/>',
        '  <RemoveExistingProducts Sequence="5200"/>',
        '</InstallExecuteSequence>',
        '<Media Id="1" Cabinet="qavorin.cab" EmbedCab="yes"/>',
    ]
    lines += [
        '<Directory Id="TARGETDIR" Name="SourceDir">',
        base,
        '<Directory Id="INSTALLDIR" Name="Qavorin">',
        '  <Component Id="Launcher" Guid=%s Win64="%s">' % (a(guid(kind, "launcher")), yes_no),
        '    <File Id="QavorinExe" Name="Qavorin.exe" Source=%s KeyPath="yes"/>' % launcher,
        '    <RemoveFolder Id="RemoveInstallDir" On="uninstall"/>',
        '  </Component>',
    ] + ["  " + line for line in version_dirs] + [
        '</Directory>',
        base_end,
        '<Directory Id="ProgramMenuFolder">',
        '  <Component Id="Registration" Guid=%s Win64="%s">' % (a(guid(kind, "registration")),
                                                               yes_no),
        # Directly under the root: where the launcher reads it. Written by
        # WriteRegistryValues, which runs after InstallFiles.
        '    <RegistryValue Root="%s" Key="\\" Name="pv" Type="string" Value=%s KeyPath="yes"/>' % (
            root, a(args.version)),
        '    <Shortcut Id="StartMenuShortcut" Name="Qavorin" Target="[INSTALLDIR]Qavorin.exe" '
        'WorkingDirectory="INSTALLDIR" Description="Qavorin"/>',
        '  </Component>',
        '</Directory>',
        '</Directory>',
        '<Feature Id="Complete" Level="1">',
    ] + ['  <ComponentRef Id="%s"/>' % f for f in features] + [
        '</Feature>',
        '</Product>',
        '</Wix>',
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=("win32", "win64"), required=True)
    parser.add_argument("--scope", choices=("user", "machine"), required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--version", required=True,
                        help="the module's version: its directory and the value of pv")
    parser.add_argument("--previous-version",
                        help="the version this package replaces; its directory is kept")
    parser.add_argument("--previous-module",
                        help="the Framework.dll of --previous-version")
    parser.add_argument("--product-version",
                        help="the MSI product version (default: from --version)")
    parser.add_argument("--out", required=True)
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--keep-source", action="store_true",
                        help="write the WiX source beside the package")
    args = parser.parse_args()

    try:
        check_directory_name(args.version, "version")
        if bool(args.previous_version) != bool(args.previous_module):
            raise ValueError("give both --previous-version and --previous-module, or neither")
        if args.previous_version:
            check_directory_name(args.previous_version, "previous version")
            if args.previous_version == args.version:
                raise ValueError("the previous version is this version")
            if not os.path.isfile(args.previous_module):
                raise ValueError("no such file: %s" % args.previous_module)
        args.product_version = product_version(args.product_version or args.version)
        for path in (args.launcher, args.module):
            if not os.path.isfile(path):
                raise ValueError("no such file: %s" % path)
    except ValueError as error:
        print("msi.py: %s" % error, file=sys.stderr)
        return 2

    source = wxs(args)
    out = os.path.abspath(args.out)
    with tempfile.TemporaryDirectory() as scratch:
        wxs_path = os.path.join(scratch, "qavorin.wxs")
        shutil.copyfile(args.launcher, os.path.join(scratch, "Qavorin.exe"))
        for directory, path in (("module", args.module), ("previous", args.previous_module)):
            if path:
                os.mkdir(os.path.join(scratch, directory))
                shutil.copyfile(path, os.path.join(scratch, directory, "Framework.dll"))
        with open(wxs_path, "w", encoding="utf-8") as f:
            f.write(source)
        if args.keep_source:
            with open(out + ".wxs", "w", encoding="utf-8") as f:
                f.write(source)
        arch = "x64" if args.platform == "win64" else "x86"
        result = subprocess.run([args.wixl, "-a", arch, "-o", out, wxs_path], cwd=scratch)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
