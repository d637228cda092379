"""The classes of the korvane package over the C interface."""

import ctypes
import enum
import os
import threading
from typing import Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, TypeVar, Union

from . import _library as c
from ._library import library as _lib

AddressList = Union[Iterable[int], Iterable[Tuple[int, Optional[str]]], Dict[int, Optional[str]]]


# ---------------------------------------------------------------- enumerations

class Layout(enum.IntEnum):
    """How image bytes are laid out."""
    FILE = 0    #: a PE file's bytes as stored
    MAPPED = 1  #: an image as the loader mapped it


class Rule(enum.IntFlag):
    """Which fields of the code a signature leaves open (wildcards)."""
    RELOCATIONS = 0x1
    STRUCT_OFFSETS = 0x10
    STACK_OFFSETS = 0x100
    IMMEDIATES = 0x1000
    JUMP_OFFSETS = 0x10000
    X64 = 0x10000000  #: convert(): decode as 64-bit code
    DEFAULT = RELOCATIONS | STRUCT_OFFSETS


class SignatureKind(enum.IntEnum):
    DIRECT = 0     #: matches at the address itself
    INNER = 1      #: matches later in the same function
    REFERENCE = 2  #: matches an instruction that refers to the address
    ANCHORED = 3   #: a pattern of several matches, and anchors that keep one


class FieldType(enum.IntEnum):
    DELTA = 0  #: match + delta
    REL32 = 1  #: match + end + the signed 32-bit value at match + field
    ABS32 = 2  #: the 32-bit value at match + field
    ABS64 = 3  #: the 64-bit value at match + field


class AnchorTarget(enum.IntEnum):
    STRING = 0
    UTF16_STRING = 1
    IMPORT = 2
    SIGNATURE = 3


class EntryStatus(enum.IntEnum):
    """What a resolve found for one entry."""
    UNIQUE = 0
    AMBIGUOUS = 1
    MISSING = 2
    NO_SIGNATURE = 3


class VerdictStatus(enum.IntEnum):
    """What a verify (and update) found for one entry."""
    UNIQUE = 0
    AMBIGUOUS = 1
    MISSING = 2
    UNSIGNED = 3
    UPDATED = 4
    LOCATED = 5
    SUSPECT = 6


class Format(enum.IntEnum):
    """The texts other tools take a signature in."""
    IDA = 0
    X64DBG = 1
    C = 2
    MASK = 3
    YARA = 4


# ---------------------------------------------------------------- errors

class KorvaneError(Exception):
    """A call into the library failed; ``status`` is its status code and the
    message is the library's."""

    def __init__(self, message: str, status: int = 0) -> None:
        super().__init__(message)
        self.status = status
        self.message = message


class InvalidArgumentError(KorvaneError, ValueError):
    """An argument the library refused (status 1)."""


class CannotReadError(KorvaneError, OSError):
    """A file that could not be read (status 2)."""


class BadCollectionError(KorvaneError, ValueError):
    """A collection refused; the message names the line (status 3)."""


class BadImageError(KorvaneError, ValueError):
    """Bytes or a file that are no searchable PE module (status 4)."""


class ClosedError(KorvaneError, ValueError):
    """The module was closed."""


_ERRORS = {1: InvalidArgumentError, 2: CannotReadError, 3: BadCollectionError, 4: BadImageError}


def _check(status: int, error: c.Error) -> None:
    if status != 0:
        if status == 5:
            raise MemoryError(error.message.decode("utf-8", "replace"))
        raise _ERRORS.get(status, KorvaneError)(error.message.decode("utf-8", "replace"), status)


def _text(value: Optional[bytes]) -> Optional[str]:
    return None if value is None else value.decode("utf-8", "replace")


def _take_text(handle: ctypes.c_void_p) -> str:
    lib = _lib()
    try:
        return ctypes.string_at(lib.korvane_text_data(handle), lib.korvane_text_size(handle)).decode("utf-8", "replace")
    finally:
        lib.korvane_text_free(handle)


def _call(function, *arguments) -> ctypes.c_void_p:
    """Calls a function whose last two parameters are the object made and the
    error; returns the object or raises."""
    made = ctypes.c_void_p()
    error = c.Error()
    _check(function(*arguments, ctypes.byref(made), ctypes.byref(error)), error)
    return made


def _make_options(max_length: int, cross_functions: bool) -> c.MakeOptions:
    if max_length < 0:
        raise InvalidArgumentError("max_length must not be negative", 1)
    return c.MakeOptions(max_length, 1 if cross_functions else 0)


def library_version() -> str:
    """The library's version, "MAJOR.MINOR"."""
    return _lib().korvane_version().decode()


def interface_version() -> Tuple[int, int]:
    """The C interface version of the loaded library, (major, minor)."""
    version = _lib().korvane_interface_version()
    return version >> 16, version & 0xFFFF


# ---------------------------------------------------------------- plain values

class Pattern(NamedTuple):
    """A byte pattern: bytes and, per byte, the bits that must match (0xFF
    solid, 0x00 wildcard, 0xF0 or 0x0F half given)."""
    data: bytes
    mask: bytes

    @classmethod
    def parse(cls, text: str) -> "Pattern":
        """Reads a pattern in any form the formats write ("48 8B ?? 05",
        "48 8B ? 05", a C string and mask, a byte list and mask, a rule)."""
        encoded = text.encode("utf-8")
        capacity = max(len(encoded), 1)
        data = (ctypes.c_uint8 * capacity)()
        mask = (ctypes.c_uint8 * capacity)()
        length = ctypes.c_size_t()
        error = c.Error()
        _check(_lib().korvane_parse_pattern(encoded, data, mask, capacity, ctypes.byref(length), ctypes.byref(error)),
               error)
        return cls(bytes(data[:length.value]), bytes(mask[:length.value]))

    def __str__(self) -> str:
        return self.format(Format.X64DBG)

    def format(self, form: Format, rule_name: Optional[str] = None, address: int = 0, x64: bool = False,
               base: int = 0) -> str:
        """The pattern in a format; the rule (YARA) is named rule_name and
        tells address, mode and base."""
        if len(self.data) != len(self.mask):
            raise InvalidArgumentError("the pattern's bytes and mask differ in length", 1)
        text = _call(_lib().korvane_format_pattern, self.data, self.mask, len(self.data), int(form),
                     None if rule_name is None else rule_name.encode("utf-8"), address, 1 if x64 else 0, base)
        return _take_text(text)


def _pattern(data, mask, length: int) -> Pattern:
    if length == 0:
        return Pattern(b"", b"")
    return Pattern(ctypes.string_at(data, length), ctypes.string_at(mask, length))


def _as_pattern(pattern: Union[Pattern, str]) -> Pattern:
    return Pattern.parse(pattern) if isinstance(pattern, str) else pattern


class Field(NamedTuple):
    """How an address follows from a match M (see FieldType)."""
    type: FieldType
    delta: int = 0
    field: int = 0
    end: int = 0


def _field(value: c.Field) -> Field:
    return Field(FieldType(value.type), value.delta, value.field, value.end)


class Anchor(NamedTuple):
    """What an anchored signature checks beyond its pattern."""
    field: Field
    target: AnchorTarget
    text: str                  #: the string, or "dll!name" for an import
    pattern: Optional[Pattern]  #: for a SIGNATURE target


class Row(NamedTuple):
    """One instruction of a listing."""
    address: str
    bytes: str
    assembly: str


def _row(row: c.Row) -> Row:
    return Row(row.address.decode(), row.bytes.decode(), row.assembly.decode("utf-8", "replace"))


# ---------------------------------------------------------------- owned handles

class _Owned:
    """A library object freed with its free function once nothing refers to
    it any more; close() frees it at once, waiting for calls that use it."""

    def __init__(self, handle: ctypes.c_void_p, free_name: str) -> None:
        self._handle = handle
        self._free = getattr(_lib(), free_name)
        self._lock = threading.Condition()
        self._users = 0

    def use(self) -> "_Use":
        return _Use(self)

    def close(self) -> None:
        with self._lock:
            while self._users:
                self._lock.wait()
            handle, self._handle = self._handle, None
        if handle:
            self._free(handle)

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            self._free(self._handle)
            self._handle = None


class _Use:
    def __init__(self, owned: _Owned) -> None:
        self.owned = owned

    def __enter__(self) -> ctypes.c_void_p:
        with self.owned._lock:
            if not self.owned._handle:
                raise ClosedError("the module is closed")
            self.owned._users += 1
            return self.owned._handle

    def __exit__(self, *_) -> None:
        with self.owned._lock:
            self.owned._users -= 1
            self.owned._lock.notify_all()


# ---------------------------------------------------------------- signatures

class Signature:
    """The signature made for one address, or why there is none (``reason``)."""

    def __init__(self, owner: _Owned, index: int) -> None:
        lib = _lib()
        made = c.Signature()
        with owner.use() as handle:
            lib.korvane_signatures_get(handle, index, ctypes.byref(made))
            self._owner = owner
            self._index = index
            self.address = made.address  #: the address asked for
            self.reason = _text(made.reason)  #: None when made
            self.x64 = bool(made.x64)
            if self.reason is not None:
                self.kind = None
                self.match = None
                self.resolve = None
                self.pattern = None
                self.text = None
                self.pattern_matches = 0
                self.anchors = []  # type: List[Anchor]
                self.rows = []  # type: List[Row]
                return
            self.kind = SignatureKind(made.kind)
            self.match = made.match  #: where the pattern matches
            self.resolve = _field(made.resolve)  #: from the match to the address
            self.pattern = _pattern(made.pattern, made.mask, made.length)
            self.text = made.text.decode()  #: "55 8B EC ?? "
            self.pattern_matches = made.pattern_matches
            self.anchors = [self._anchor(handle, i) for i in range(made.anchor_count)]
            self.rows = [self._row(handle, i) for i in range(made.row_count)]

    def _anchor(self, handle, number: int) -> Anchor:
        anchor = c.Anchor()
        _lib().korvane_signatures_anchor(handle, self._index, number, ctypes.byref(anchor))
        target = AnchorTarget(anchor.target)
        pattern = _pattern(anchor.pattern, anchor.mask, anchor.length) if target == AnchorTarget.SIGNATURE else None
        return Anchor(_field(anchor.field), target, anchor.text.decode("utf-8", "replace"), pattern)

    def _row(self, handle, number: int) -> Row:
        row = c.Row()
        _lib().korvane_signatures_row(handle, self._index, number, ctypes.byref(row))
        return _row(row)

    @property
    def made(self) -> bool:
        return self.reason is None

    def format(self, form: Format, rule_name: Optional[str] = None) -> str:
        """The signature in a format, as ``korvane --at ADDRESS --format``
        writes it; an anchored signature is refused (InvalidArgumentError)."""
        with self._owner.use() as handle:
            text = _call(_lib().korvane_format_signature, handle, self._index, int(form),
                         None if rule_name is None else rule_name.encode("utf-8"))
        return _take_text(text)

    def line(self, name: Optional[str] = None) -> str:
        """The signature's line of a collection."""
        with self._owner.use() as handle:
            text = _call(_lib().korvane_signatures_line, handle, self._index,
                         None if name is None else name.encode("utf-8"))
        return _take_text(text)

    def __repr__(self) -> str:
        if self.reason is not None:
            return "<Signature 0x%X: none (%s)>" % (self.address, self.reason)
        return "<Signature 0x%X: %s %s>" % (self.address, self.kind.name.lower(), self.text.strip())


# ---------------------------------------------------------------- collections

class CollectionEntry(NamedTuple):
    """One entry of a collection, as its line holds it."""
    name: Optional[str]
    address: int
    x64: bool
    error: Optional[str]  #: why it has no signature; None when it has one
    kind: Optional[SignatureKind]
    pattern: Optional[Pattern]
    line: int


class ResolvedEntry(NamedTuple):
    """What became of one entry in a resolve."""
    name: Optional[str]
    status: EntryStatus
    address: Optional[int]  #: where it lies, when unique
    match_count: int
    source_address: int     #: its address in the build the collection was made on


_Item = TypeVar("_Item")


class _Items(Sequence[_Item]):
    """A read-only sequence over a list the library's results were copied into."""

    def __init__(self, items: List[_Item]) -> None:
        self._items = items

    def __len__(self) -> int:
        return len(self._items)

    def __getitem__(self, index):  # type: ignore[override]
        return self._items[index]

    def __iter__(self) -> Iterator[_Item]:
        return iter(self._items)


class Resolution(_Items[ResolvedEntry]):
    """A collection resolved against one module: one entry per line, in order."""

    def addresses(self) -> Dict[str, int]:
        """Name to address of every named entry found exactly once."""
        return {entry.name: entry.address for entry in self._items
                if entry.name is not None and entry.status == EntryStatus.UNIQUE}


class Collection(Sequence[CollectionEntry]):
    """A signature collection: JSON Lines, one entry per line. Load one with
    load() or from_text(), or make one with Module.collection()."""

    def __init__(self, text: str) -> None:
        encoded = text.encode("utf-8", "surrogateescape")
        self.text = text  #: the JSON Lines text
        self._owned = _Owned(_call(_lib().korvane_collection_load_text, encoded, len(encoded)),
                             "korvane_collection_free")
        self._entries = None  # type: Optional[List[CollectionEntry]]

    @classmethod
    def from_text(cls, text: Union[str, bytes]) -> "Collection":
        return cls(text.decode("utf-8") if isinstance(text, bytes) else text)

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "Collection":
        """Reads a collection file (a UTF-8 byte-order mark is skipped)."""
        try:
            with open(path, "rb") as file:
                data = file.read()
        except OSError as error:
            raise CannotReadError("the collection '%s' cannot be read: %s" % (os.fspath(path), error.strerror), 2)
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        return cls(data.decode("utf-8", "surrogateescape"))

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as file:
            file.write(self.text)

    def _read_entries(self) -> List[CollectionEntry]:
        if self._entries is None:
            lib = _lib()
            entries = []
            with self._owned.use() as handle:
                for index in range(lib.korvane_collection_size(handle)):
                    entry = c.CollectionEntry()
                    lib.korvane_collection_entry_at(handle, index, ctypes.byref(entry))
                    signed = entry.error is None
                    entries.append(CollectionEntry(
                        _text(entry.name), entry.address, bool(entry.x64), _text(entry.error),
                        SignatureKind(entry.kind) if signed else None,
                        _pattern(entry.pattern, entry.mask, entry.length) if signed else None, entry.line))
            self._entries = entries
        return self._entries

    def __len__(self) -> int:
        return len(self._read_entries())

    def __getitem__(self, index):  # type: ignore[override]
        return self._read_entries()[index]

    def __iter__(self) -> Iterator[CollectionEntry]:
        return iter(self._read_entries())

    def resolve(self, module: Union["Module", bytes, bytearray, memoryview], layout: Layout = Layout.FILE,
                base: int = 0) -> Resolution:
        """Finds every entry in a module, or in image bytes in a layout at a
        base (0: the file's ImageBase), in one call into the library."""
        lib = _lib()
        with self._owned.use() as collection:
            if isinstance(module, Module):
                with module._owned.use() as handle:
                    made = _call(lib.korvane_resolve_in_module, collection, handle)
            else:
                view = memoryview(module).cast("B")
                buffer = (ctypes.c_char * len(view)).from_buffer_copy(view) if view.readonly else \
                    (ctypes.c_char * len(view)).from_buffer(view)
                made = _call(lib.korvane_resolve, collection, buffer, len(view), int(layout), base)
        try:
            count = lib.korvane_resolution_size(made)
            raw = (c.Entry * count)()
            lib.korvane_resolution_entries(made, raw, count)
            entries = [ResolvedEntry(None if e.name is None else e.name.decode("utf-8"), EntryStatus(e.status),
                                     e.address if e.status == 0 else None, e.match_count, e.source_address)
                       for e in raw]
        finally:
            lib.korvane_resolution_free(made)
        return Resolution(entries)


# ---------------------------------------------------------------- verify

class Verdict(NamedTuple):
    """What a verify found for one entry."""
    name: Optional[str]
    address: int             #: the entry's address in the old build
    status: VerdictStatus
    match_count: int
    resolved: Optional[int]  #: its address in the new build, when unique, updated or located
    export: Optional[str]    #: the new build's export name there
    clues: str               #: updated or located: what placed it
    note: str                #: why it was not placed, or why a located one has no signature


class Verification(_Items[Verdict]):
    """A collection checked against a new build, one verdict per entry."""

    def __init__(self, verdicts: List[Verdict], lines: str) -> None:
        super().__init__(verdicts)
        self.lines = lines  #: the JSON lines, as ``korvane --verify --json`` prints them


# ---------------------------------------------------------------- modules

def _named(addresses: AddressList) -> List[Tuple[int, Optional[str]]]:
    if isinstance(addresses, dict):
        return [(int(a), n) for a, n in addresses.items()]
    return [(item, None) if isinstance(item, int) else (int(item[0]), item[1]) for item in addresses]


class Module:
    """A PE module opened once for every job. Use open() for a file (every
    job), from_image() for bytes or from_loaded() for a module of this
    process (every job but verify, which needs the files). Close it with
    close() or a with block; what was made from it stays valid."""

    def __init__(self, handle: ctypes.c_void_p) -> None:
        self._owned = _Owned(handle, "korvane_module_free")
        lib = _lib()
        self.x64 = bool(lib.korvane_module_is_x64(handle))  #: PE32+, 64-bit code
        self.base = lib.korvane_module_base(handle)  #: where its addresses lie

    @classmethod
    def open(cls, path: Union[str, "os.PathLike[str]"], base: int = 0, rules: Rule = Rule.DEFAULT) -> "Module":
        """Opens the PE file at path; base is where it is loaded (0: its
        ImageBase), rules the signatures' wildcards."""
        return cls(_call(_lib().korvane_module_open_file, os.fspath(path).encode("utf-8"), base, int(rules)))

    @classmethod
    def from_image(cls, image: Union[bytes, bytearray, memoryview], layout: Layout = Layout.FILE, base: int = 0,
                   rules: Rule = Rule.DEFAULT) -> "Module":
        """Opens image bytes (copied) in a layout at a base."""
        data = bytes(image)
        return cls(_call(_lib().korvane_module_open_image, data, len(data), int(layout), base, int(rules)))

    @classmethod
    def from_loaded(cls, module: Union[int, str], rules: Rule = Rule.DEFAULT) -> "Module":
        """A module loaded in this process, copied as the loader mapped it: by
        its handle (an HMODULE on Windows, a dlopen handle elsewhere, such as
        ``ctypes.CDLL(...)._handle``) or by its file name or path."""
        lib = _lib()
        if isinstance(module, str):
            module = _call(lib.korvane_loaded_module, module.encode()).value
        return cls(_call(lib.korvane_module_open_loaded, ctypes.c_void_p(module), int(rules)))

    def close(self) -> None:
        """Frees the module once calls that use it have returned; later calls raise ClosedError."""
        self._owned.close()

    def __enter__(self) -> "Module":
        return self

    def __exit__(self, *_) -> None:
        self.close()

    def signature(self, address: int, max_length: int = 0, cross_functions: bool = False) -> Signature:
        """The shortest unique signature for address (see signatures())."""
        return self.signatures([address], max_length, cross_functions)[0]

    def signatures(self, addresses: Iterable[int], max_length: int = 0,
                   cross_functions: bool = False) -> List[Signature]:
        """The signatures of many addresses, made in one call. max_length
        bounds a signature in bytes (0: 256); cross_functions lets one run on
        past its function's end. An address without one gets a Signature whose
        reason says why."""
        wanted = list(addresses)
        array = (ctypes.c_uint64 * len(wanted))(*wanted)
        options = _make_options(max_length, cross_functions)
        with self._owned.use() as handle:
            made = _call(_lib().korvane_make_signatures, handle, array, len(wanted), ctypes.byref(options))
        owner = _Owned(made, "korvane_signatures_free")
        return [Signature(owner, index) for index in range(len(wanted))]

    def collection(self, addresses: AddressList = (), exports: bool = False, max_length: int = 0,
                   cross_functions: bool = False) -> Collection:
        """A collection of addresses (ints, (address, name) pairs or a dict)
        and, with exports, then of every exported function: the text
        ``korvane --addresses FILE --exports --json`` writes, made in one call."""
        named = _named(addresses)
        array = (c.NamedAddress * len(named))(
            *[c.NamedAddress(a, None if n is None else n.encode("utf-8")) for a, n in named])
        options = _make_options(max_length, cross_functions)
        with self._owned.use() as handle:
            text = _call(_lib().korvane_make_collection, handle, array, len(named), 1 if exports else 0,
                         ctypes.byref(options))
        return Collection(_take_text(text))

    def search(self, pattern: Union[Pattern, str]) -> List[int]:
        """Every address where the pattern matches, as ``--find --scan`` searches."""
        searched = _as_pattern(pattern)
        lib = _lib()
        with self._owned.use() as handle:
            made = _call(lib.korvane_module_search, handle, searched.data, searched.mask, len(searched.data))
        try:
            count = lib.korvane_addresses_size(made)
            return list(lib.korvane_addresses_data(made)[:count]) if count else []
        finally:
            lib.korvane_addresses_free(made)

    def resolve(self, collection: Collection) -> Resolution:
        """The collection resolved against this module."""
        return collection.resolve(self)

    def verify(self, collection: Collection, old_build: Optional["Module"] = None, max_length: int = 0,
               cross_functions: bool = False) -> Verification:
        """Checks the collection against this module, a new build; with the
        old build (the one it was made on), updates what broke, as
        ``korvane --verify --update`` does."""
        lib = _lib()
        options = _make_options(max_length, cross_functions)
        with collection._owned.use() as entries, self._owned.use() as new:
            if old_build is None:
                made = _call(lib.korvane_verify, entries, new, None, ctypes.byref(options))
            else:
                with old_build._owned.use() as old:
                    made = _call(lib.korvane_verify, entries, new, old, ctypes.byref(options))
        try:
            count = lib.korvane_verification_size(made)
            raw = (c.Verdict * count)()
            lib.korvane_verification_entries(made, raw, count)
            verdicts = [Verdict(_text(v.name), v.address, VerdictStatus(v.status), v.match_count,
                                v.resolved if v.has_resolved else None, _text(v.export_name),
                                v.clues.decode("utf-8", "replace"), v.note.decode("utf-8", "replace"))
                        for v in raw]
            return Verification(verdicts, lib.korvane_verification_lines(made).decode("utf-8"))
        finally:
            lib.korvane_verification_free(made)


# ---------------------------------------------------------------- conversion

class Conversion(NamedTuple):
    """Code converted: its listing and the signature of every byte."""
    rows: List[Row]
    pattern: Pattern
    text: str  #: "55 8B EC ?? "
    x64: bool


def convert(code: bytes, address: int = 0, rules: Rule = Rule.DEFAULT, precise: Optional[Module] = None) -> Conversion:
    """Converts code bytes at address, as ``korvane`` converts them: rules
    choose the wildcards and, with Rule.X64, the mode; precise, a module
    opened from its file, lets its relocations decide which fields are
    addresses."""
    lib = _lib()
    data = bytes(code)
    if precise is None:
        made = _call(lib.korvane_convert, data, len(data), address, int(rules), None)
    else:
        with precise._owned.use() as handle:
            made = _call(lib.korvane_convert, data, len(data), address, int(rules), handle)
    try:
        rows = []
        for index in range(lib.korvane_conversion_size(made)):
            row = c.Row()
            lib.korvane_conversion_row(made, index, ctypes.byref(row))
            rows.append(_row(row))
        pattern_p, mask_p = c._bytes_p(), c._bytes_p()
        length, text = ctypes.c_size_t(), ctypes.c_char_p()
        lib.korvane_conversion_signature(made, ctypes.byref(pattern_p), ctypes.byref(mask_p), ctypes.byref(length),
                                         ctypes.byref(text))
        return Conversion(rows, _pattern(pattern_p, mask_p, length.value), text.value.decode(),
                          bool(lib.korvane_conversion_is_x64(made)))
    finally:
        lib.korvane_conversion_free(made)
