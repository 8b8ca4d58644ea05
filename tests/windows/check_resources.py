#!/usr/bin/env python3
"""Reads the resources back out of the built Windows executable (wrestool from icoutils) and checks
them exactly: the version block with its five string entries and nothing else, the icon group
32512 holding the six PNG images as they are in icons/win, and the side-by-side manifest: the
Common Controls 6.0.0.0 dependency, Windows 10 as the supported system, and per-monitor DPI
awareness (v2, with per-monitor v1 for the systems before it). It also reads the PE header: a
64-bit GUI program (no console) whose main thread has a 1 MiB stack and which states Windows 10
as the lowest system it runs on; and its import table (objdump -p): no function that Windows 10
version 1507 lacks is imported statically, and no library beyond the known ones. Exits 0 when
all hold, 1 otherwise."""
import argparse
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 24, 32, 48, 64, 256]
ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

# The libraries the executable may import from, all of them on every Windows 10; a new one is
# added here once its functions are known to be there from version 1507 on.
KNOWN_LIBRARIES = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
                   "ole32.dll", "winhttp.dll", "msvcrt.dll", "crypt32.dll", "bcrypt.dll", "version.dll"}
# Functions of those libraries that came after Windows 10 version 1507 (the window looks the DPI
# ones up at run time); a static import of one keeps the executable from loading there.
NEWER_FUNCTIONS = {
    "GetDpiForWindow", "GetDpiForSystem", "AdjustWindowRectExForDpi", "GetSystemMetricsForDpi",
    "SystemParametersInfoForDpi", "EnableNonClientDpiScaling", "SetThreadDpiAwarenessContext",
    "GetThreadDpiAwarenessContext", "GetWindowDpiAwarenessContext", "GetAwarenessFromDpiAwarenessContext",
    "AreDpiAwarenessContextsEqual", "IsValidDpiAwarenessContext", "SetProcessDpiAwarenessContext",
    "GetDpiFromDpiAwarenessContext", "SetThreadDpiHostingBehavior", "GetDpiAwarenessContextForProcess",
    "SetThreadDescription", "GetThreadDescription", "VirtualAlloc2", "MapViewOfFile3", "CreatePseudoConsole",
    "GetTempPath2W", "GetTempPath2A", "GetMachineTypeAttributes", "SetDialogControlDpiChangeBehavior",
    "SetDialogDpiChangeBehavior", "LogicalToPhysicalPointForPerMonitorDPI", "PhysicalToLogicalPointForPerMonitorDPI",
}


def extract(exe, kind, name):
    done = subprocess.run(["wrestool", "--extract", "--raw", f"--type={kind}", f"--name={name}", str(exe)],
                          capture_output=True, check=False)
    return done.stdout


def version_node(data, at):
    """One node of the version tree: (key, value bytes, children, end offset)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[pos:pos + value_size]
    pos = (pos + value_size + 3) & ~3
    children = []
    while pos < end:
        child = version_node(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def check_version(exe, version, failures):
    data = extract(exe, RT_VERSION, 1)
    if not data:
        failures.append("no version block (RT_VERSION 1)")
        return
    key, fixed, children, _ = version_node(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        failures.append(f"version block root is {key!r} with {len(fixed)} fixed bytes")
        return
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    major, minor, patch = (int(p) for p in version.split("."))
    want_ms, want_ls = (major << 16) | minor, patch << 16
    if signature != 0xFEEF04BD or (file_ms, file_ls, product_ms, product_ls) != (want_ms, want_ls, want_ms, want_ls):
        failures.append(f"fixed versions {file_ms:#x}.{file_ls:#x} / {product_ms:#x}.{product_ls:#x}, "
                        f"want {version}.0")
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, entries, _ in tables:
            for entry_key, value, _, _ in entries:
                strings[entry_key] = value.decode("utf-16-le").rstrip("\0")
    want = {"CompanyName": "quillmarket", "FileDescription": "Moonharbor", "FileVersion": version,
            "ProductName": "Moonharbor", "ProductVersion": version}
    if strings != want:
        failures.append(f"version strings {strings}, want exactly {want}")


def check_icons(exe, icons, failures):
    group = extract(exe, RT_GROUP_ICON, 32512)
    if len(group) < 6:
        failures.append("no icon group 32512")
        return
    _, kind, count = struct.unpack_from("<HHH", group)
    if kind != 1 or len(group) != 6 + 14 * count:
        failures.append(f"icon group 32512 malformed (type {kind}, {count} entries, {len(group)} bytes)")
        return
    sizes = []
    for i in range(count):
        width, height, _, _, _, _, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        pixels = width or 256
        sizes.append(pixels)
        image = extract(exe, RT_ICON, ident)
        if len(image) != size or (height or 256) != pixels:
            failures.append(f"icon {ident}: {len(image)} bytes for {size} announced, {width}x{height}")
            continue
        source = icons / f"{pixels}.png"
        if not source.exists() or image != source.read_bytes():
            failures.append(f"icon {ident} ({pixels} px) is not the PNG file {source} as it is")
    if sorted(sizes) != ICON_SIZES:
        failures.append(f"icon sizes {sorted(sizes)}, want {ICON_SIZES}")


def check_manifest(exe, failures):
    data = extract(exe, RT_MANIFEST, 1)
    if not data:
        failures.append("no side-by-side manifest (RT_MANIFEST 1)")
        return
    root = ET.fromstring(data)
    elements = [e.tag for e in root.iter()]
    want_tags = [ASM + t for t in ("assembly", "dependency", "dependentAssembly", "assemblyIdentity")] + \
        [COMPAT + t for t in ("compatibility", "application", "supportedOS")] + \
        [ASM3 + "application", ASM3 + "windowsSettings", SETTINGS_2005 + "dpiAware", SETTINGS_2016 + "dpiAwareness"]
    if elements != want_tags:
        failures.append(f"manifest elements {elements}, want {want_tags}")
        return
    identity = root.find(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity").attrib
    want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    if identity != want:
        failures.append(f"manifest dependency {identity}, want {want}")
    system = root.find(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS").attrib
    if system != {"Id": WINDOWS_10}:
        failures.append(f"supported system {system}, want Windows 10 ({WINDOWS_10})")
    settings = root.find(f"{ASM3}application/{ASM3}windowsSettings")
    aware = settings.find(SETTINGS_2005 + "dpiAware").text.strip()
    awareness = [v.strip() for v in settings.find(SETTINGS_2016 + "dpiAwareness").text.split(",")]
    if aware != "true/pm" or awareness != ["PerMonitorV2", "PerMonitor"]:
        failures.append(f"DPI awareness {aware!r} / {awareness}, want 'true/pm' / PerMonitorV2, PerMonitor")


def check_imports(exe, objdump, failures):
    done = subprocess.run([objdump, "-p", str(exe)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        failures.append(f"{objdump} -p failed: {done.stderr.strip()}")
        return
    imports, library = {}, None
    for line in done.stdout.splitlines():
        if "DLL Name:" in line:
            library = line.split("DLL Name:")[1].strip().lower()
            imports[library] = set()
        elif library and re.match(r"^\s+[0-9a-f]+\s+[0-9]+\s+\S+$", line):
            imports[library].add(line.split()[-1])
        elif library and not line.strip():
            library = None
    if "kernel32.dll" not in imports:
        failures.append("no import table read (kernel32.dll missing from it)")
        return
    for library in sorted(set(imports) - KNOWN_LIBRARIES):
        failures.append(f"imports from {library}, which is not known to be on Windows 10 version 1507")
    for library, names in sorted(imports.items()):
        for name in sorted(names & NEWER_FUNCTIONS):
            failures.append(f"imports {library}!{name}, newer than Windows 10 version 1507: look it up at run time")


def check_header(exe, failures):
    data = exe.read_bytes()[:4096]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 4 + 20
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    stack_reserve = struct.unpack_from("<Q", data, optional + 72)[0]
    os_version = struct.unpack_from("<HH", data, optional + 40)
    subsystem_version = struct.unpack_from("<HH", data, optional + 48)
    if data[pe:pe + 4] != b"PE\0\0" or machine != 0x8664 or magic != 0x20B:
        failures.append(f"not a 64-bit PE image (machine {machine:#x}, optional header {magic:#x})")
        return
    if subsystem != 2:
        failures.append(f"subsystem {subsystem}, want 2 (Windows GUI)")
    if stack_reserve != 1 << 20:
        failures.append(f"main thread stack {stack_reserve} bytes, want 1 MiB")
    if os_version != (10, 0) or subsystem_version != (10, 0):
        failures.append(f"lowest system {os_version} / subsystem {subsystem_version}, want Windows 10 (10, 0)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--icons", type=Path, required=True)
    parser.add_argument("--objdump", required=True)
    args = parser.parse_args()
    if not args.exe.exists():
        print(f"{args.exe} was not built")
        return 1
    failures = []
    check_header(args.exe, failures)
    check_version(args.exe, args.version, failures)
    check_icons(args.exe, args.icons, failures)
    check_manifest(args.exe, failures)
    check_imports(args.exe, args.objdump, failures)
    for failure in failures:
        print("FAIL:", failure)
    print("resources: " + ("all as required" if not failures else f"{len(failures)} problem(s)"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
