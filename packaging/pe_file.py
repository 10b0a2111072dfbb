"""What the package builder reads from a Windows image (PE32 or PE32+): its
machine, whether it is a DLL, its exported names, the file version and the
strings of its version record and its first icon group as an .ico file.

Images come from vendors and build trees, so every offset is checked: a
malformed or truncated image raises PeError, never another exception, and
the walk of the resource tree is bounded.
"""

import struct

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
MACHINE_NAMES = {MACHINE_I386: "i686 (win32)", MACHINE_AMD64: "x86-64 (win64)"}
FILE_DLL = 0x2000
RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
# Far more than any image we package holds; a crafted tree stops here.
MAX_RESOURCE_ENTRIES = 4096
MAX_IMAGE_BYTES = 512 * 1024 * 1024
# An icon group lists a few sizes; a crafted one could repeat a large icon.
MAX_ICONS = 64
MAX_ICON_BYTES = 4 * 1024 * 1024


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("not a Windows image (no MZ header)")
        pe = self._u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("not a Windows image (no PE signature)")
        self.machine, section_count, _, _, _, optional_size, self.characteristics = \
            self._unpack("<HHIIIHH", pe + 4)
        optional = pe + 24
        magic = self._u16(optional)
        if magic == 0x10B:
            count_at = optional + 92
        elif magic == 0x20B:
            count_at = optional + 108
        else:
            raise PeError("not a Windows image (optional header magic %#x)" % magic)
        count = min(self._u32(count_at), 16)
        self.directories = [self._unpack("<II", count_at + 4 + 8 * i) for i in range(count)]
        self.sections = [self._unpack("<8xIIII", optional + optional_size + 40 * i)
                         for i in range(section_count)]

    @classmethod
    def from_file(cls, path):
        try:
            with open(path, "rb") as f:
                data = f.read(MAX_IMAGE_BYTES + 1)
        except OSError as error:
            raise PeError("cannot read it (%s)" % error.strerror)
        if len(data) > MAX_IMAGE_BYTES:
            raise PeError("larger than %d MiB" % (MAX_IMAGE_BYTES >> 20))
        return cls(data)

    @property
    def is_dll(self):
        return bool(self.characteristics & FILE_DLL)

    def _unpack(self, layout, offset):
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            raise PeError("truncated image")
        return struct.unpack_from(layout, self.data, offset)

    def _u16(self, offset):
        return self._unpack("<H", offset)[0]

    def _u32(self, offset):
        return self._unpack("<I", offset)[0]

    def _offset(self, rva):
        for virtual_size, virtual_address, raw_size, raw_offset in self.sections:
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                if rva - virtual_address >= raw_size:
                    break
                return raw_offset + rva - virtual_address
        raise PeError("truncated image (address %#x is in no section)" % rva)

    def _read(self, rva, size):
        offset = self._offset(rva)
        if size < 0 or offset + size > len(self.data):
            raise PeError("truncated image")
        return self.data[offset:offset + size]

    def _rva_u32(self, rva):
        return struct.unpack("<I", self._read(rva, 4))[0]

    def _rva_string(self, rva):
        offset = self._offset(rva)
        end = self.data.find(b"\0", offset, offset + 1024)
        if end < 0:
            raise PeError("truncated image (an export name has no end)")
        return self.data[offset:end].decode("latin-1")

    def _directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        """The exported names."""
        rva, _ = self._directory(0)
        if not rva:
            return []
        count = self._rva_u32(rva + 24)
        names = self._rva_u32(rva + 32)
        if count > 65536:
            raise PeError("implausible export table (%d names)" % count)
        return [self._rva_string(self._rva_u32(names + 4 * i)) for i in range(count)]

    def _resources(self):
        """{(type, id): data of its first language}, numbered entries only."""
        root, _ = self._directory(2)
        found = {}
        if not root:
            return found
        budget = [MAX_RESOURCE_ENTRIES]

        def entries(directory):
            named, numbered = struct.unpack("<HH", self._read(directory + 12, 4))
            for i in range(named + numbered):
                budget[0] -= 1
                if budget[0] < 0:
                    raise PeError("implausible resource tree")
                ident, target = struct.unpack("<II", self._read(directory + 16 + 8 * i, 8))
                if ident & 0x80000000:
                    continue
                yield ident, target

        for kind, kind_dir in entries(root):
            if kind not in (RT_ICON, RT_GROUP_ICON, RT_VERSION) or not kind_dir & 0x80000000:
                continue
            for ident, name_dir in entries(root + (kind_dir & 0x7FFFFFFF)):
                if not name_dir & 0x80000000:
                    continue
                for _, entry in entries(root + (name_dir & 0x7FFFFFFF)):
                    if entry & 0x80000000:
                        continue
                    data_rva, size = struct.unpack("<II", self._read(root + entry, 8))
                    found.setdefault((kind, ident), self._read(data_rva, size))
                    break
        return found

    def file_version(self):
        """The file version "a.b.c.d" of the version record, or None."""
        records = [data for (kind, _), data in self._resources().items() if kind == RT_VERSION]
        if not records:
            return None
        data = records[0]
        at = data.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO signature
        if at < 0 or at + 16 > len(data):
            raise PeError("malformed version record")
        ms, ls = struct.unpack_from("<II", data, at + 8)
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    def version_strings(self):
        """{name: text} of the version record's first string table; None
        without a record."""
        records = [data for (kind, _), data in self._resources().items() if kind == RT_VERSION]
        if not records:
            return None
        strings = {}
        budget = [MAX_RESOURCE_ENTRIES]

        def blocks(data, start, end, depth):
            """(key, value bytes, value type, children start, block end) of
            the blocks in data[start:end]."""
            at = start
            while at + 6 <= end:
                budget[0] -= 1
                if budget[0] < 0 or depth > 4:
                    raise PeError("malformed version record")
                length, value_length, kind = struct.unpack_from("<HHH", data, at)
                if length < 6 or at + length > end:
                    raise PeError("malformed version record")
                block_end = at + length
                key_end = at + 6
                while key_end + 1 < block_end and data[key_end:key_end + 2] != b"\0\0":
                    key_end += 2
                key = data[at + 6:key_end].decode("utf-16-le", "replace")
                value_at = (key_end + 2 + 3) & ~3
                size = value_length * 2 if kind == 1 else value_length
                value = data[value_at:min(value_at + size, block_end)]
                yield key, value, kind, (value_at + size + 3) & ~3, block_end
                at = (block_end + 3) & ~3

        data = records[0]
        for _, _, _, children, end in blocks(data, 0, len(data), 0):
            for key, _, _, tables_at, tables_end in blocks(data, children, end, 1):
                if key != "StringFileInfo":
                    continue
                for _, _, _, entries_at, entries_end in blocks(data, tables_at, tables_end, 2):
                    for name, value, _, _, _ in blocks(data, entries_at, entries_end, 3):
                        strings.setdefault(name, value.decode("utf-16-le", "replace")
                                           .split("\0")[0])
                    return strings
        return strings

    def icon(self):
        """The lowest-numbered icon group as the bytes of an .ico file, or None."""
        resources = self._resources()
        groups = sorted(ident for kind, ident in resources if kind == RT_GROUP_ICON)
        if not groups:
            return None
        group = resources[(RT_GROUP_ICON, groups[0])]
        if len(group) < 6:
            raise PeError("malformed icon group")
        count = struct.unpack_from("<H", group, 4)[0]
        if len(group) < 6 + 14 * count or count > MAX_ICONS:
            raise PeError("malformed icon group")
        header = struct.pack("<HHH", 0, 1, count)
        directory, images = b"", b""
        offset = 6 + 16 * count
        for i in range(count):
            entry = group[6 + 14 * i:6 + 14 * (i + 1)]
            ident = struct.unpack_from("<H", entry, 12)[0]
            image = resources.get((RT_ICON, ident))
            if image is None:
                raise PeError("icon group names a missing icon")
            directory += entry[:8] + struct.pack("<II", len(image), offset)
            images += image
            offset += len(image)
            if offset > MAX_ICON_BYTES:
                raise PeError("icon group larger than %d MiB" % (MAX_ICON_BYTES >> 20))
        return header + directory + images


class Image:
    """What the package builder needs of an image, read once."""

    def __init__(self, pe):
        self.machine = pe.machine
        self.is_dll = pe.is_dll
        self.exports = pe.exports()
        self.file_version = pe.file_version()
        self.version_strings = pe.version_strings()
        self.icon = pe.icon()


def read(path):
    """The image at `path`; PeError (with the reason) when it is none."""
    try:
        return Image(PeFile.from_file(path))
    except PeError:
        raise
    except (struct.error, IndexError, ValueError, UnicodeDecodeError) as error:
        raise PeError("malformed image (%s)" % error)
