"""Finding and loading the Korvane run-time library, and its C declarations."""

import ctypes
import ctypes.util
import os
import struct
import sys
from typing import List, Optional

INTERFACE_MAJOR = 1
INTERFACE_MINOR = 2

_ENVIRONMENT = "KORVANE_LIBRARY"


def _names() -> List[str]:
    if sys.platform == "win32":
        return ["korvane.dll"]
    if sys.platform == "darwin":
        return ["libkorvane.dylib"]
    return ["libkorvane.so", "libkorvane.so.1"]


def _beside() -> List[str]:
    """The library in this package's own folder; on Windows first in a folder
    named for the running Python's processor, as the ZIP carries both."""
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here]
    if sys.platform == "win32":
        folders.insert(0, os.path.join(here, "x86_64" if struct.calcsize("P") == 8 else "i686"))
    return [os.path.join(folder, name) for folder in folders for name in _names()]


def _candidates() -> List[str]:
    """Where the library is looked for, in order: the environment variable,
    beside this package, then where the system keeps libraries."""
    explicit = os.environ.get(_ENVIRONMENT)
    if explicit:
        return [explicit]
    found = _beside()
    system = ctypes.util.find_library("korvane")
    if system:
        found.append(system)
    found.extend(_names())  # the loader's own search path
    return found


class LibraryNotFound(OSError):
    """The run-time library could not be loaded from any of the places tried."""


def load() -> ctypes.CDLL:
    tried = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
            continue
        _declare(library)
        version = library.korvane_interface_version() if hasattr(library, "korvane_interface_version") else 0x10000
        if version >> 16 != INTERFACE_MAJOR or (version & 0xFFFF) < INTERFACE_MINOR:
            tried.append("%s (interface %d.%d, this package needs %d.%d or a later minor)"
                         % (candidate, version >> 16, version & 0xFFFF, INTERFACE_MAJOR, INTERFACE_MINOR))
            continue
        return library
    raise LibraryNotFound("the Korvane library was not found; tried:\n  " + "\n  ".join(tried) +
                          "\nset %s to the library's path to choose one" % _ENVIRONMENT)


class Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char * 512)]


class Entry(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("address", ctypes.c_uint64), ("match_count", ctypes.c_size_t),
                ("name", ctypes.c_char_p), ("source_address", ctypes.c_uint64)]


class Field(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("delta", ctypes.c_int64), ("field", ctypes.c_uint32),
                ("end", ctypes.c_uint32)]


_bytes_p = ctypes.POINTER(ctypes.c_uint8)


class Signature(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint64), ("reason", ctypes.c_char_p), ("kind", ctypes.c_int),
                ("match", ctypes.c_uint64), ("resolve", Field), ("x64", ctypes.c_int), ("pattern", _bytes_p),
                ("mask", _bytes_p), ("length", ctypes.c_size_t), ("text", ctypes.c_char_p),
                ("pattern_matches", ctypes.c_size_t), ("anchor_count", ctypes.c_size_t),
                ("row_count", ctypes.c_size_t)]


class Anchor(ctypes.Structure):
    _fields_ = [("field", Field), ("target", ctypes.c_int), ("text", ctypes.c_char_p), ("pattern", _bytes_p),
                ("mask", _bytes_p), ("length", ctypes.c_size_t)]


class Row(ctypes.Structure):
    _fields_ = [("address", ctypes.c_char_p), ("bytes", ctypes.c_char_p), ("assembly", ctypes.c_char_p)]


class MakeOptions(ctypes.Structure):
    _fields_ = [("max_length", ctypes.c_size_t), ("cross_functions", ctypes.c_int)]


class NamedAddress(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint64), ("name", ctypes.c_char_p)]


class CollectionEntry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("address", ctypes.c_uint64), ("x64", ctypes.c_int),
                ("error", ctypes.c_char_p), ("kind", ctypes.c_int), ("resolve", Field), ("pattern", _bytes_p),
                ("mask", _bytes_p), ("length", ctypes.c_size_t), ("anchor_count", ctypes.c_size_t),
                ("line", ctypes.c_size_t)]


class Verdict(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("name", ctypes.c_char_p), ("address", ctypes.c_uint64),
                ("match_count", ctypes.c_size_t), ("has_resolved", ctypes.c_int), ("resolved", ctypes.c_uint64),
                ("export_name", ctypes.c_char_p), ("clues", ctypes.c_char_p), ("note", ctypes.c_char_p)]


def _declare(library: ctypes.CDLL) -> None:
    P = ctypes.c_void_p
    PP = ctypes.POINTER(ctypes.c_void_p)
    E = ctypes.POINTER(Error)
    S = ctypes.c_int
    size = ctypes.c_size_t
    u64 = ctypes.c_uint64
    u32 = ctypes.c_uint32
    text = ctypes.c_char_p
    declarations = {
        "korvane_version": (text, []),
        "korvane_interface_version": (u32, []),
        "korvane_collection_load_text": (S, [text, size, PP, E]),
        "korvane_collection_load_file": (S, [text, PP, E]),
        "korvane_collection_size": (size, [P]),
        "korvane_collection_free": (None, [P]),
        "korvane_collection_entry_at": (S, [P, size, ctypes.POINTER(CollectionEntry)]),
        "korvane_resolve": (S, [P, P, size, ctypes.c_int, u64, PP, E]),
        "korvane_resolve_module": (S, [P, P, PP, E]),
        "korvane_resolve_in_module": (S, [P, P, PP, E]),
        "korvane_resolution_size": (size, [P]),
        "korvane_resolution_entries": (S, [P, ctypes.POINTER(Entry), size]),
        "korvane_resolution_free": (None, [P]),
        "korvane_text_data": (P, [P]),
        "korvane_text_size": (size, [P]),
        "korvane_text_free": (None, [P]),
        "korvane_addresses_data": (ctypes.POINTER(u64), [P]),
        "korvane_addresses_size": (size, [P]),
        "korvane_addresses_free": (None, [P]),
        "korvane_module_open_file": (S, [text, u64, u32, PP, E]),
        "korvane_module_open_image": (S, [P, size, ctypes.c_int, u64, u32, PP, E]),
        "korvane_module_open_loaded": (S, [P, u32, PP, E]),
        "korvane_loaded_module": (S, [text, PP, E]),
        "korvane_module_is_x64": (ctypes.c_int, [P]),
        "korvane_module_base": (u64, [P]),
        "korvane_module_free": (None, [P]),
        "korvane_module_search": (S, [P, P, P, size, PP, E]),
        "korvane_make_signatures": (S, [P, ctypes.POINTER(u64), size, ctypes.POINTER(MakeOptions), PP, E]),
        "korvane_signatures_size": (size, [P]),
        "korvane_signatures_get": (S, [P, size, ctypes.POINTER(Signature)]),
        "korvane_signatures_anchor": (S, [P, size, size, ctypes.POINTER(Anchor)]),
        "korvane_signatures_row": (S, [P, size, size, ctypes.POINTER(Row)]),
        "korvane_signatures_line": (S, [P, size, text, PP, E]),
        "korvane_signatures_free": (None, [P]),
        "korvane_make_collection": (S, [P, ctypes.POINTER(NamedAddress), size, ctypes.c_int,
                                        ctypes.POINTER(MakeOptions), PP, E]),
        "korvane_verify": (S, [P, P, P, ctypes.POINTER(MakeOptions), PP, E]),
        "korvane_verification_size": (size, [P]),
        "korvane_verification_entries": (S, [P, ctypes.POINTER(Verdict), size]),
        "korvane_verification_lines": (text, [P]),
        "korvane_verification_free": (None, [P]),
        "korvane_format_pattern": (S, [P, P, size, ctypes.c_int, text, u64, ctypes.c_int, u64, PP, E]),
        "korvane_format_signature": (S, [P, size, ctypes.c_int, text, PP, E]),
        "korvane_parse_pattern": (S, [text, P, P, size, ctypes.POINTER(size), E]),
        "korvane_convert": (S, [P, size, u64, u32, P, PP, E]),
        "korvane_conversion_size": (size, [P]),
        "korvane_conversion_row": (S, [P, size, ctypes.POINTER(Row)]),
        "korvane_conversion_signature": (S, [P, ctypes.POINTER(_bytes_p), ctypes.POINTER(_bytes_p),
                                             ctypes.POINTER(size), ctypes.POINTER(text)]),
        "korvane_conversion_is_x64": (ctypes.c_int, [P]),
        "korvane_conversion_free": (None, [P]),
    }
    for name, (result, arguments) in declarations.items():
        function = getattr(library, name, None)
        if function is None:
            continue  # an older library: load() refuses it by its interface version
        function.restype = result
        function.argtypes = arguments


_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded on first use."""
    global _library
    if _library is None:
        _library = load()
    return _library
