"""The package against the command line's JSON on real modules, then its
errors, a module closed while in use, and threads resolving at once."""

import ctypes
import os
import threading

import pytest

import korvane
from conftest import WINE_MODULE, cli, real_module

OLD, NEW = real_module("0.33.4"), real_module("0.33.5")
PAIR = pytest.mark.skipif(not (OLD and NEW), reason="the libvips-42.dll pair is not in build/modules")


def _exports(path):
    with korvane.Module.open(path) as module:
        return module.collection(exports=True)


# One row per job: what the package gives, and the command line's output for it.
def _collection_of_exports(path, tmp_path):
    return _exports(path).text, cli("--module", path, "--exports", "--json", "--quiet")


def _collection_of_addresses(path, tmp_path):
    exported = list(_exports(path))[:4]
    listed = tmp_path / "addresses.txt"
    listed.write_text("".join("%X %s\n" % (e.address, e.name or "") for e in exported) + "10 outside\n")
    wanted = [(e.address, e.name) for e in exported] + [(0x10, "outside")]
    with korvane.Module.open(path) as module:
        made = module.collection(wanted).text
    return made, cli("--module", path, "--addresses", str(listed), "--json", "--quiet")


def _verify(path, tmp_path):
    saved = tmp_path / "exports.jsonl"
    _exports(path).save(saved)
    with korvane.Module.open(path) as build:
        lines = build.verify(korvane.Collection.load(saved)).lines
    return lines, cli("--verify", path, "--signatures", str(saved), "--json")


def _verify_update(old, new, tmp_path):
    saved = tmp_path / "exports.jsonl"
    _exports(old).save(saved)
    with korvane.Module.open(old) as old_build, korvane.Module.open(new) as new_build:
        lines = new_build.verify(korvane.Collection.load(saved), old_build).lines
    return lines, cli("--verify", new, "--signatures", str(saved), "--json", "--update", "--module", old, "--quiet")


WINE = pytest.mark.skipif(not os.path.exists(WINE_MODULE), reason="Wine's 64-bit DLLs are not installed")
JOBS = {"exports": _collection_of_exports, "addresses": _collection_of_addresses, "verify": _verify}


@pytest.mark.parametrize("job,path", [
    pytest.param("exports", WINE_MODULE, marks=WINE),
    pytest.param("exports", OLD, marks=PAIR),
    pytest.param("addresses", WINE_MODULE, marks=WINE),
    pytest.param("verify", WINE_MODULE, marks=WINE),
    pytest.param("verify", NEW, marks=PAIR),
])
def test_jobs_give_what_the_command_line_prints(job, path, tmp_path):
    made, printed = JOBS[job](path, tmp_path)
    assert made == printed


@PAIR
def test_an_update_to_the_next_build_is_the_command_lines(tmp_path):
    made, printed = _verify_update(OLD, NEW, tmp_path)
    assert made == printed


def test_signatures_resolve_back_to_their_addresses(wine_module):
    with korvane.Module.open(wine_module) as module:
        collection = module.collection(exports=True)
        wanted = [entry.address for entry in collection][:6]
        signatures = module.signatures(wanted)
        resolution = collection.resolve(module)
        with open(wine_module, "rb") as file:
            from_bytes = collection.resolve(file.read())
    assert [s.address for s in signatures] == wanted
    for signature in signatures:
        assert signature.made and signature.rows and len(signature.pattern.data) == len(signature.pattern.mask)
    assert list(from_bytes) == list(resolution)
    for entry in resolution:
        if entry.status == korvane.EntryStatus.UNIQUE:
            assert entry.address == entry.source_address
    assert len(resolution.addresses()) > 50


def test_formats_search_and_conversion():
    code = bytes.fromhex("558BEC8B4E10E800000000")
    conversion = korvane.convert(code, 0x401000)
    assert [row.assembly for row in conversion.rows][:2] == ["push ebp", "mov ebp, esp"]
    assert conversion.text == "55 8B EC 8B 4E ?? E8 ?? ?? ?? ?? "
    pattern = korvane.Pattern.parse("48 8? ?C 24")
    assert pattern == korvane.Pattern(b"\x48\x80\x0c\x24", b"\xff\xf0\x0f\xff")
    assert pattern.format(korvane.Format.X64DBG) == "48 8? ?C 24"
    assert "{ 48 8? ?C 24 }" in pattern.format(korvane.Format.YARA, "rule_name")
    assert korvane.Pattern.parse(conversion.pattern.format(korvane.Format.C)) == conversion.pattern


@pytest.mark.parametrize("call,error,words", [
    (lambda: korvane.Module.open("/nonexistent/module.dll"), korvane.CannotReadError, "cannot open"),
    (lambda: korvane.Module.from_image(b"MZ" + bytes(100)), korvane.BadImageError, ""),
    (lambda: korvane.Collection.from_text('{"name": 1}\n'), korvane.BadCollectionError, "line 1"),
    (lambda: korvane.Collection.from_text(""), korvane.BadCollectionError, "no entries"),
    (lambda: korvane.Pattern.parse("55 GG"), korvane.InvalidArgumentError, "invalid pattern"),
    (lambda: korvane.Pattern(b"\x55", b"\xf0").format(korvane.Format.IDA), korvane.InvalidArgumentError, "half-byte"),
    (lambda: korvane.convert(b"\xff\xff"), korvane.InvalidArgumentError, "no instruction decodes"),
    (lambda: korvane.Collection.load("/nonexistent.jsonl"), korvane.CannotReadError, "cannot be read"),
    (lambda: korvane.Module.from_loaded("korvane-none.so"), korvane.InvalidArgumentError, "no module named"),
])
def test_errors_carry_the_librarys_message(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_a_module_from_bytes_works_as_one_from_its_file(wine_module):
    with open(wine_module, "rb") as file:
        module = korvane.Module.from_image(file.read())
    from_file = korvane.Module.open(wine_module)
    address = from_file.collection(exports=True)[0].address
    assert module.signature(address).line() == from_file.signature(address).line()
    assert module.search("48 89 5C 24 ?? 57") == from_file.search("48 89 5C 24 ?? 57")


@pytest.mark.skipif(os.name == "nt", reason="reads a shared object of this system")
def test_a_loaded_shared_object_by_handle_and_by_name():
    library = ctypes.CDLL("libm.so.6")
    cos = ctypes.cast(library.cos, ctypes.c_void_p).value
    code = " ".join("%02X" % byte for byte in ctypes.string_at(cos, 24))
    for loaded in (library._handle, "libm.so.6"):
        with korvane.Module.from_loaded(loaded) as module:
            assert cos in module.search(code)


def test_a_module_closed_while_in_use(wine_module):
    module = korvane.Module.open(wine_module)
    collection = module.collection(exports=True)
    signature = module.signatures([collection[2].address])[0]
    started = threading.Event()
    outcome = []

    def make_all():
        started.set()
        outcome.append(len(module.collection(exports=True)))

    maker = threading.Thread(target=make_all)
    maker.start()
    started.wait()
    module.close()  # waits for the call in progress, then frees the module
    maker.join()
    assert outcome == [len(collection)]
    with pytest.raises(korvane.ClosedError):
        module.search("55")
    with pytest.raises(korvane.ClosedError):
        collection.resolve(module)
    # What was made from it stays valid.
    assert signature.format(korvane.Format.X64DBG)
    module.close()


def test_eight_threads_resolve_at_once(wine_module):
    with korvane.Module.open(wine_module) as module:
        collection = module.collection(exports=True)
        expected = list(collection.resolve(module))
        results = [None] * 8

        def resolve(index):
            results[index] = [list(collection.resolve(module)) for _ in range(5)]

        threads = [threading.Thread(target=resolve, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert all(run == expected for result in results for run in result)


def test_the_library_not_found_names_what_was_tried(monkeypatch):
    from korvane import _library
    monkeypatch.setenv("KORVANE_LIBRARY", "/nonexistent/libkorvane.so")
    with pytest.raises(korvane.LibraryNotFound, match="/nonexistent/libkorvane.so"):
        _library.load()


def test_the_examples_run(wine_module, tmp_path, capsys):
    import runpy
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")
    make = runpy.run_path(os.path.join(examples, "make_collection.py"))
    make["main"](wine_module, str(tmp_path / "c.jsonl"))
    header = runpy.run_path(os.path.join(examples, "offsets_header.py"))
    header["main"](str(tmp_path / "c.jsonl"), wine_module, wine_module, str(tmp_path / "offsets.h"))
    text = (tmp_path / "offsets.h").read_text()
    assert "#define ParseURLA 0x6" in text and text.count("#define") > 100
    console = runpy.run_path(os.path.join(examples, "current_function_signature.py"))
    address = korvane.Collection.load(tmp_path / "c.jsonl")[2].address
    assert console["print_signature"](wine_module, address).made
    assert "x64dbg: " in capsys.readouterr().out
