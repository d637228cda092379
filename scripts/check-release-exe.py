#!/usr/bin/python3
"""Checks the release programs as files, since they cannot be started here.

    /usr/bin/python3 scripts/check-release-exe.py [PROGRAM...]

Without paths, the one Korvane.exe and the one korvane.com under build/win32
are checked; a path ending in .exe is checked as the dialog program, one
ending in .com as the command line. Both must be 32-bit (PE32, i386) and
import nothing but DLLs that every Windows has: a missing run-time DLL would
stop a program before it starts. Korvane.exe must be a GUI program with the
application manifest as resource 1 of type RT_MANIFEST, asking for common
controls 6.0.0.0 (x86) and the asInvoker level; korvane.com must be a console
program, or cmd would not wait for it and its output would go nowhere.
Prints one line per check; exits with 1 when a check fails, 2 on bad usage.
"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

import pefile

REPO = pathlib.Path(__file__).resolve().parent.parent
RELEASE_BUILD = REPO / "build" / "win32"

RT_MANIFEST = 24
MANIFEST_ID = 1
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "x86",
    "publicKeyToken": "6595b64144ccf1df",
}
EXECUTION_LEVEL = "asInvoker"

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll",
    "shell32.dll", "shlwapi.dll", "ole32.dll", "oleaut32.dll", "advapi32.dll",
    "msvcrt.dll", "ucrtbase.dll", "uxtheme.dll", "version.dll", "ws2_32.dll",
}
SYSTEM_DLL_PREFIXES = ("api-ms-win-crt-", "api-ms-win-core-")


# File name in the release build, subsystem, whether the manifest is checked.
DIALOG = ("Korvane.exe", "IMAGE_SUBSYSTEM_WINDOWS_GUI", True)
CONSOLE = ("korvane.com", "IMAGE_SUBSYSTEM_WINDOWS_CUI", False)


def find_in_release_build(file_name):
    # Matched exactly: a case-insensitive search would take one for the other.
    # CPack's staging copies are no build results.
    found = sorted(path for path in RELEASE_BUILD.rglob("*")
                   if path.name == file_name and "_CPack_Packages" not in path.parts)
    if len(found) != 1:
        where = ", ".join(str(path) for path in found) or "none"
        sys.exit(f"error: expected one {file_name} under {RELEASE_BUILD}, found {where}; "
                 "build it with scripts/build-windows.sh or pass its path")
    return found[0]


def check_headers(pe, subsystem_name):
    failures = []
    machine = pe.FILE_HEADER.Machine
    if machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        failures.append(f"machine is 0x{machine:04X}, not i386 (0x014C)")
    magic = pe.OPTIONAL_HEADER.Magic
    if magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        failures.append(f"optional header magic is 0x{magic:X}, not PE32 (0x10B)")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    wanted = pefile.SUBSYSTEM_TYPE[subsystem_name]
    if subsystem != wanted:
        name = pefile.SUBSYSTEM_TYPE.get(subsystem, "unknown")
        failures.append(f"subsystem is {subsystem} ({name}), not {subsystem_name} ({wanted})")
    return failures


def manifest_resources(pe):
    """Yields (id, bytes) of every RT_MANIFEST resource."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in root.entries if root else []:
        if type_entry.id != RT_MANIFEST:
            continue
        for name_entry in type_entry.directory.entries:
            for language_entry in name_entry.directory.entries:
                data = language_entry.data.struct
                yield name_entry.id, pe.get_data(data.OffsetToData, data.Size)


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def elements_named(root, name):
    return [element for element in root.iter() if local_name(element.tag) == name]


def attributes_of(element):
    return {local_name(key): value for key, value in element.attrib.items()}


def check_manifest(pe):
    manifests = dict(manifest_resources(pe))
    if MANIFEST_ID not in manifests:
        ids = ", ".join(str(key) for key in manifests) or "none"
        return [f"no RT_MANIFEST resource with id {MANIFEST_ID} (manifest ids: {ids})"]
    try:
        root = ElementTree.fromstring(manifests[MANIFEST_ID])
    except ElementTree.ParseError as error:
        return [f"manifest resource {MANIFEST_ID} is not well-formed XML: {error}"]

    failures = []
    identities = [attributes_of(element)
                  for dependency in elements_named(root, "dependentAssembly")
                  for element in elements_named(dependency, "assemblyIdentity")]
    wanted = {key: value.lower() for key, value in COMMON_CONTROLS.items()}
    if not any({key: identity.get(key, "").lower() for key in wanted} == wanted
               for identity in identities):
        failures.append("manifest does not depend on the common controls "
                        + " ".join(f'{key}="{value}"' for key, value in COMMON_CONTROLS.items()))
    levels = [attributes_of(element).get("level")
              for element in elements_named(root, "requestedExecutionLevel")]
    if levels != [EXECUTION_LEVEL]:
        failures.append(f"manifest execution level is {levels or 'missing'}, "
                        f"not [{EXECUTION_LEVEL!r}]")
    return failures


def imported_dlls(pe):
    entries = (getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
               + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    return sorted({entry.dll.decode("ascii", "replace").lower() for entry in entries})


def is_system_dll(name):
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_DLL_PREFIXES)


def check_imports(pe):
    foreign = [name for name in imported_dlls(pe) if not is_system_dll(name)]
    if foreign:
        return ["imports DLLs that are not part of Windows: " + ", ".join(foreign)
                + " (link with -static -static-libgcc -static-libstdc++)"]
    return []


def check_program(path, kind):
    """Prints the checks of one program; returns whether all passed."""
    _, subsystem_name, has_manifest = kind
    try:
        pe = pefile.PE(str(path))
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL {path}: not a readable PE file: {error}")
        return False

    kind_title = "GUI" if kind is DIALOG else "console"
    checks = [(f"PE32 i386 {kind_title} program", lambda: check_headers(pe, subsystem_name))]
    if has_manifest:
        checks.append(("manifest resource", lambda: check_manifest(pe)))
    checks.append(("imports only system DLLs", lambda: check_imports(pe)))
    failed = False
    for title, check in checks:
        failures = check()
        failed = failed or bool(failures)
        print(f"{'FAIL' if failures else 'ok  '} {title}")
        for failure in failures:
            print(f"     {failure}")
    print(f"{path}: " + ("does not pass" if failed else "passes") + "; imports: "
          + ", ".join(imported_dlls(pe)))
    return not failed


def kind_of(path):
    suffix = path.suffix.lower()
    return DIALOG if suffix == ".exe" else CONSOLE if suffix == ".com" else None


def main(arguments):
    paths = [pathlib.Path(argument) for argument in arguments]
    if any(kind_of(path) is None for path in paths):
        print(f"usage: {sys.argv[0]} [Korvane.exe] [korvane.com]", file=sys.stderr)
        return 2
    if not paths:
        paths = [find_in_release_build(DIALOG[0]), find_in_release_build(CONSOLE[0])]
    results = [check_program(path, kind_of(path)) for path in paths]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
