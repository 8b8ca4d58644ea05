#!/usr/bin/env python3
"""Reads the resources back out of the built Windows executable (wrestool from icoutils) and checks
them exactly: the version block with its five string entries and nothing else, the icon group
32512 holding the six PNG images as they are in icons/win, and the side-by-side manifest whose
only content is the Common Controls 6.0.0.0 dependency. It also reads the PE header: a 64-bit GUI
program (no console) whose main thread has a 1 MiB stack. Exits 0 when all hold, 1 otherwise."""
import argparse
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 24, 32, 48, 64, 256]
ASM = "{urn:schemas-microsoft-com:asm.v1}"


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
    want_tags = [ASM + t for t in ("assembly", "dependency", "dependentAssembly", "assemblyIdentity")]
    if elements != want_tags:
        failures.append(f"manifest elements {elements}, want only the one dependency")
        return
    identity = root.find(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity").attrib
    want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    if identity != want:
        failures.append(f"manifest dependency {identity}, want {want}")


def check_header(exe, failures):
    data = exe.read_bytes()[:4096]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 4 + 20
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    stack_reserve = struct.unpack_from("<Q", data, optional + 72)[0]
    if data[pe:pe + 4] != b"PE\0\0" or machine != 0x8664 or magic != 0x20B:
        failures.append(f"not a 64-bit PE image (machine {machine:#x}, optional header {magic:#x})")
        return
    if subsystem != 2:
        failures.append(f"subsystem {subsystem}, want 2 (Windows GUI)")
    if stack_reserve != 1 << 20:
        failures.append(f"main thread stack {stack_reserve} bytes, want 1 MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--icons", type=Path, required=True)
    args = parser.parse_args()
    if not args.exe.exists():
        print(f"{args.exe} was not built")
        return 1
    failures = []
    check_header(args.exe, failures)
    check_version(args.exe, args.version, failures)
    check_icons(args.exe, args.icons, failures)
    check_manifest(args.exe, failures)
    for failure in failures:
        print("FAIL:", failure)
    print("resources: " + ("all as required" if not failures else f"{len(failures)} problem(s)"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
