"""A small reader of Windows PE images (PE32 and PE32+), standard library only.

It reads what the image tests look at: the file and optional headers, the
sections, imports, exports, the thread-local-storage directory, the resource
tree, the version record and the COFF symbol table that GNU ld leaves in an
unstripped image. Malformed input raises PeError.
"""

import struct

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
SUBSYSTEM_WINDOWS_GUI = 2
SUBSYSTEM_WINDOWS_CUI = 3
FILE_DLL = 0x2000

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

DIRECTORY_EXPORT = 0
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_TLS = 9


class PeError(Exception):
    pass


class Section:
    def __init__(self, name, virtual_address, virtual_size, raw_offset, raw_size):
        self.name = name
        self.virtual_address = virtual_address
        self.virtual_size = virtual_size
        self.raw_offset = raw_offset
        self.raw_size = raw_size


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe_offset = self._u32(0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe_offset + 4
        (self.machine, section_count, _, self.symbol_table_offset, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        self.magic = self._u16(optional)
        if self.magic == 0x10B:
            self.image_base = self._u32(optional + 28)
            directory_count_at = optional + 92
        elif self.magic == 0x20B:
            self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
            directory_count_at = optional + 108
        else:
            raise PeError("unknown optional header magic %#x" % self.magic)
        self.entry_point = self._u32(optional + 16)
        self.subsystem = self._u16(optional + 68)
        count = self._u32(directory_count_at)
        self.directories = [struct.unpack_from("<II", data, directory_count_at + 4 + 8 * i)
                            for i in range(count)]
        self.sections = []
        for i in range(section_count):
            at = optional + optional_size + 40 * i
            name, vsize, vaddr, rsize, roffset = struct.unpack_from("<8sIIII", data, at)
            self.sections.append(Section(name.rstrip(b"\0").decode("latin-1"),
                                         vaddr, vsize, roffset, rsize))

    @classmethod
    def from_file(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    @property
    def is_pe32_plus(self):
        return self.magic == 0x20B

    @property
    def is_dll(self):
        return bool(self.characteristics & FILE_DLL)

    # Addressing -------------------------------------------------------------

    def _u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def _u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset_of(self, rva):
        for s in self.sections:
            if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
                delta = rva - s.virtual_address
                if delta >= s.raw_size:
                    raise PeError("rva %#x lies in the uninitialised part of %s" % (rva, s.name))
                return s.raw_offset + delta
        raise PeError("rva %#x is in no section" % rva)

    def read(self, rva, size):
        offset = self.offset_of(rva)
        return self.data[offset:offset + size]

    def read_u32(self, rva):
        return struct.unpack("<I", self.read(rva, 4))[0]

    def read_pointer(self, rva):
        if self.is_pe32_plus:
            return struct.unpack("<Q", self.read(rva, 8))[0]
        return self.read_u32(rva)

    def read_c_string(self, rva):
        offset = self.offset_of(rva)
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode("latin-1")

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) when it is absent."""
        if index >= len(self.directories):
            return (0, 0)
        return self.directories[index]

    # Imports and exports ----------------------------------------------------

    def imported_dlls(self):
        rva, _ = self.directory(DIRECTORY_IMPORT)
        names = []
        while rva:
            name_rva = self.read_u32(rva + 12)
            first_thunk = self.read_u32(rva + 16)
            if name_rva == 0 and first_thunk == 0:
                break
            names.append(self.read_c_string(name_rva))
            rva += 20
        return names

    def exports(self):
        """Exported name -> rva of the exported code or data."""
        rva, _ = self.directory(DIRECTORY_EXPORT)
        if not rva:
            return {}
        name_count = self.read_u32(rva + 24)
        functions = self.read_u32(rva + 28)
        names = self.read_u32(rva + 32)
        ordinals = self.read_u32(rva + 36)
        result = {}
        for i in range(name_count):
            name = self.read_c_string(self.read_u32(names + 4 * i))
            index = struct.unpack("<H", self.read(ordinals + 2 * i, 2))[0]
            result[name] = self.read_u32(functions + 4 * index)
        return result

    # Thread-local storage ---------------------------------------------------

    def tls_callbacks(self):
        """Virtual addresses in the TLS directory's callback list, or None
        when the image has no TLS directory."""
        rva, _ = self.directory(DIRECTORY_TLS)
        if not rva:
            return None
        width = 8 if self.is_pe32_plus else 4
        list_va = self.read_pointer(rva + 3 * width)
        callbacks = []
        at = list_va - self.image_base
        while list_va:
            va = self.read_pointer(at)
            if va == 0:
                break
            callbacks.append(va)
            at += width
        return callbacks

    # Resources --------------------------------------------------------------

    def resources(self):
        """{(type, name): {language: bytes}}; ids are ints, names are str."""
        root, _ = self.directory(DIRECTORY_RESOURCE)
        if not root:
            return {}
        result = {}
        for type_id, type_dir in self._resource_entries(root, root):
            for name_id, name_dir in self._resource_entries(root, type_dir):
                for language, data_entry in self._resource_entries(root, name_dir):
                    data_rva, size = struct.unpack("<II", self.read(data_entry, 8))
                    result.setdefault((type_id, name_id), {})[language] = self.read(data_rva, size)
        return result

    def _resource_entries(self, root, directory):
        named, numbered = struct.unpack("<HH", self.read(directory + 12, 4))
        for i in range(named + numbered):
            ident, target = struct.unpack("<II", self.read(directory + 16 + 8 * i, 8))
            if ident & 0x80000000:
                at = root + (ident & 0x7FFFFFFF)
                length = struct.unpack("<H", self.read(at, 2))[0]
                ident = self.read(at + 2, 2 * length).decode("utf-16-le")
            # The high bit of the target marks a subdirectory.
            yield ident, root + (target & 0x7FFFFFFF)

    # Symbols ----------------------------------------------------------------

    def symbols(self):
        """Name -> virtual address of the defined symbols in the COFF symbol
        table; empty for a stripped image."""
        if not self.symbol_table_offset or not self.symbol_count:
            return {}
        table = self.symbol_table_offset
        strings = table + 18 * self.symbol_count
        result = {}
        i = 0
        while i < self.symbol_count:
            at = table + 18 * i
            raw_name, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, at)
            if raw_name[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", raw_name, 4)[0]
                name = self.data[start:self.data.index(b"\0", start)]
            else:
                name = raw_name.rstrip(b"\0")
            if 0 < section <= len(self.sections):
                va = self.image_base + self.sections[section - 1].virtual_address + value
                result[name.decode("latin-1")] = va
            i += 1 + aux
        return result


def parse_version_info(data):
    """Parses a VS_VERSIONINFO resource into (fixed, strings), where fixed is
    the VS_FIXEDFILEINFO as a dict and strings maps each string-table value
    name to its text (of the first string table)."""
    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        end = offset + length
        at = offset + 6
        key_end = at
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at:key_end].decode("utf-16-le")
        at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[at:at + value_size]
        at = (at + value_size + 3) & ~3
        children = []
        while at < end:
            child, child_end = node(at)
            children.append(child)
            at = (child_end + 3) & ~3
        return (key, kind, value, children), end

    (key, _, value, children), _ = node(0)
    if key != "VS_VERSION_INFO":
        raise PeError("version record key is %r" % key)
    signature, _, ms_file, ls_file, ms_product, ls_product = struct.unpack_from("<IIIIII", value)
    if signature != 0xFEEF04BD:
        raise PeError("bad VS_FIXEDFILEINFO signature %#x" % signature)
    file_type = struct.unpack_from("<I", value, 36)[0]
    fixed = {
        "file_version": (ms_file >> 16, ms_file & 0xFFFF, ls_file >> 16, ls_file & 0xFFFF),
        "product_version": (ms_product >> 16, ms_product & 0xFFFF,
                            ls_product >> 16, ls_product & 0xFFFF),
        "file_type": file_type,
    }
    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo" and tables:
            for name, _, text, _ in tables[0][3]:
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    return fixed, strings


def parse_icon_group(data):
    """[(width, height, bit_count, size, icon id)] of an RT_GROUP_ICON
    resource; a width or height of 0 is reported as 256."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise PeError("icon group of type %d" % kind)
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((width or 256, height or 256, bits, size, ident))
    return entries
