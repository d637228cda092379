#!/usr/bin/python3
"""Checks the release program as a file, since it cannot be started here.

    /usr/bin/python3 scripts/check-release-exe.py [PATH/TO/Korvane.exe]

Without a path, the one Korvane.exe under build/win32 is checked. The file
must be a 32-bit (PE32, i386) GUI program with the application manifest as
resource 1 of type RT_MANIFEST, asking for common controls 6.0.0.0 (x86) and
the asInvoker level, and it must import nothing but DLLs that every Windows
has: a missing run-time DLL would stop the program before its window opens.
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


def find_release_exe():
    found = sorted(RELEASE_BUILD.rglob("Korvane.exe"))
    if len(found) != 1:
        where = ", ".join(str(path) for path in found) or "none"
        sys.exit(f"error: expected one Korvane.exe under {RELEASE_BUILD}, found {where}; "
                 "build it with scripts/build-windows.sh or pass its path")
    return found[0]


def check_headers(pe):
    failures = []
    machine = pe.FILE_HEADER.Machine
    if machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        failures.append(f"machine is 0x{machine:04X}, not i386 (0x014C)")
    magic = pe.OPTIONAL_HEADER.Magic
    if magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        failures.append(f"optional header magic is 0x{magic:X}, not PE32 (0x10B)")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    if subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        name = pefile.SUBSYSTEM_TYPE.get(subsystem, "unknown")
        failures.append(f"subsystem is {subsystem} ({name}), not the Windows GUI (2)")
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


def main(arguments):
    if len(arguments) > 1:
        print(f"usage: {sys.argv[0]} [Korvane.exe]", file=sys.stderr)
        return 2
    path = pathlib.Path(arguments[0]) if arguments else find_release_exe()
    try:
        pe = pefile.PE(str(path))
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL {path}: not a readable PE file: {error}")
        return 1

    checks = [("PE32 i386 GUI program", check_headers),
              ("manifest resource", check_manifest),
              ("imports only system DLLs", check_imports)]
    failed = False
    for title, check in checks:
        failures = check(pe)
        failed = failed or bool(failures)
        print(f"{'FAIL' if failures else 'ok  '} {title}")
        for failure in failures:
            print(f"     {failure}")
    print(f"{path}: " + ("does not pass" if failed else "passes") + "; imports: "
          + ", ".join(imported_dlls(pe)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
