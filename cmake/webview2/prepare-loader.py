#!/usr/bin/env python3
"""Makes the WebView2 SDK's static loader (WebView2LoaderStatic.lib, built by MSVC) linkable with
mingw-w64, so the loader is part of the executable instead of a DLL beside it.

The library's objects are plain COFF, but
- the archive names its members with Windows paths, which binutils cannot extract, so the
  members are read here;
- they define the SDK's interface ids, which the header defines too (selectany): the library's
  copies become local, so the program's and the library's never clash;
- they call a handful of MSVC runtime helpers (stack cookie, control-flow guard dispatch,
  thread-safe statics, MSVC-mangled operator new/delete); those are renamed to mh_msvc_* and
  provided by src/platform/win32/webview/msvc_runtime.cpp;
- their .drectve sections name MSVC libraries; they are dropped (the build links the system
  libraries it needs itself).
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile

RENAMES = {
    "__security_cookie": "mh_msvc_security_cookie",
    "__security_check_cookie": "mh_msvc_security_check_cookie",
    "__guard_dispatch_icall_fptr": "mh_msvc_guard_dispatch_icall_fptr",
    "_Init_thread_epoch": "mh_msvc_init_thread_epoch",
    "_Init_thread_header": "mh_msvc_init_thread_header",
    "_Init_thread_footer": "mh_msvc_init_thread_footer",
    "_Init_thread_abort": "mh_msvc_init_thread_abort",
    "??2@YAPEAX_KAEBUnothrow_t@std@@@Z": "mh_msvc_new_nothrow",  # operator new(size_t, nothrow_t const&)
    "??_U@YAPEAX_K@Z": "mh_msvc_new_array",  # operator new[](size_t)
    "??3@YAXPEAX@Z": "mh_msvc_delete",  # operator delete(void*)
    "??_V@YAXPEAX@Z": "mh_msvc_delete_array",  # operator delete[](void*)
    "?nothrow@std@@3Unothrow_t@1@B": "mh_msvc_nothrow",  # std::nothrow
}


def archive_members(data):
    """Yields (file name, bytes) of each object member of an MSVC archive."""
    if data[:8] != b"!<arch>\n":
        sys.exit("prepare-loader: not an archive")
    pos, long_names = 8, b""
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("ascii").strip()
        size = int(header[48:58].decode("ascii").strip())
        body = data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)
        if name == "//":
            long_names = body
        elif name == "/":
            continue  # symbol index
        else:
            if name.startswith("/") and name[1:].isdigit():
                start = int(name[1:])
                end = long_names.find(b"\0", start)
                name = long_names[start:end if end >= 0 else None].decode("utf-8")
            name = name.rstrip("/").replace("\\", "/").rsplit("/", 1)[-1]
            yield name, body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lib", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--ar", required=True)
    args = parser.parse_args()

    out = pathlib.Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out.parent) as work:
        work = pathlib.Path(work)
        renames = work / "renames.txt"
        renames.write_text("".join(f"{old} {new}\n" for old, new in RENAMES.items()))
        objects = []
        for name, body in archive_members(pathlib.Path(args.lib).read_bytes()):
            raw = work / ("msvc-" + name)
            raw.write_bytes(body)
            obj = work / (pathlib.Path(name).stem + ".o")
            subprocess.run([args.objcopy, "--remove-section=.drectve", "--wildcard", "--localize-symbol=IID_*",
                            f"--redefine-syms={renames}", str(raw), str(obj)], check=True)
            objects.append(str(obj))
        if not objects:
            sys.exit("prepare-loader: the library holds no objects")
        partial = out.with_suffix(".tmp")
        partial.unlink(missing_ok=True)
        subprocess.run([args.ar, "rcs", str(partial)] + objects, check=True)
        partial.replace(out)


if __name__ == "__main__":
    main()
