#!/usr/bin/env python3
"""Writes a user registry file shaped like one an installer leaves behind.

    installer_registry.py <file> <values>

The launcher's "pv"="2.0" stands in [HKEY_CURRENT_USER]; the other values are
spread over component keys of ten values each, of every kind an installer
writes: paths with escaped backslashes, expandable strings (hex(2), UTF-16
bytes), dwords, binary data and plain strings. Keys come in the order the
store writes them (a parent before its children, names in order).
"""
import sys


def hex_bytes(data):
    return ",".join(f"{b:02x}" for b in data)


def component(index):
    """The ten value lines of component `index`."""
    folder = f"C:\\\\Program Files\\\\Vendor\\\\Application\\\\2.0\\\\components\\\\c{index:06d}"
    expand = (f"%LOCALAPPDATA%\\Vendor\\Application\\cache\\c{index:06d}").encode("utf-16-le")
    return [
        f'"InstallLocation"="{folder}"',
        f'"Module"="{folder}\\\\module{index:06d}.dll"',
        f'"DisplayName"="Application component {index}"',
        f'"Version"="2.0.{index % 65536}.0"',
        f'"CachePath"=hex(2):{hex_bytes(expand)},00,00',
        f'"Enabled"=dword:{index & 1:08x}',
        f'"Size"=dword:{index * 4096 & 0xFFFFFFFF:08x}',
        f'"Checksum"=hex:{hex_bytes(((index * 2654435761) & 0xFFFFFFFF).to_bytes(4, "little") * 4)}',
        f'"Arguments"="--profile=\\"{folder}\\\\profiles\\\\default\\" --log-level=2"',
        '"Publisher"="Vendor"',
    ]


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER]", '"pv"="2.0"', ""]
    written, index = 0, 0
    parents = ["Software", "Software\\Vendor", "Software\\Vendor\\Application",
               "Software\\Vendor\\Application\\Components"]
    if count > 0:
        for parent in parents:
            lines += [f"[HKEY_CURRENT_USER\\{parent}]", ""]
    while written < count:
        values = component(index)[: count - written]
        lines.append(f"[HKEY_CURRENT_USER\\Software\\Vendor\\Application\\Components\\c{index:06d}]")
        lines += values
        lines.append("")
        written += len(values)
        index += 1
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
