"""Korvane from Python: make byte signatures for x86/x64 code, collect them,
verify a collection against a new build, resolve it, format and search.

    import korvane
    with korvane.Module.open("game.dll") as module:
        collection = module.collection(exports=True)      # every export
        collection.save("game.jsonl")
    with korvane.Module.open("game-new.dll") as build:
        for entry in korvane.Collection.load("game.jsonl").resolve(build):
            print(entry.name, entry.status, hex(entry.address))

Everything is done by the Korvane run-time library (libkorvane.so,
korvane.dll), loaded through ctypes: beside this package first, then where
the system keeps it; the environment variable KORVANE_LIBRARY names one
explicitly. Failures raise KorvaneError (or a subclass) with the library's
message.
"""

from ._api import (Anchor, AnchorTarget, BadCollectionError, BadImageError, CannotReadError, ClosedError,
                   Collection, CollectionEntry, Conversion, EntryStatus, Field, FieldType, Format,
                   InvalidArgumentError, KorvaneError, Layout, Module, Pattern, Resolution, ResolvedEntry, Row,
                   Rule, Signature, SignatureKind, Verdict, VerdictStatus, Verification, convert,
                   interface_version, library_version)
from ._library import LibraryNotFound

__all__ = [
    "Anchor", "AnchorTarget", "BadCollectionError", "BadImageError", "CannotReadError", "ClosedError",
    "Collection", "CollectionEntry", "Conversion", "EntryStatus", "Field", "FieldType", "Format",
    "InvalidArgumentError", "KorvaneError", "Layout", "LibraryNotFound", "Module", "Pattern", "Resolution",
    "ResolvedEntry", "Row", "Rule", "Signature", "SignatureKind", "Verdict", "VerdictStatus", "Verification",
    "convert", "interface_version", "library_version",
]
