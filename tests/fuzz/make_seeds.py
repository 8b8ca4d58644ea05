#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<name>/.

Usage: make_seeds.py [target...]. Run once by hand; the seeds are committed. The minisign seeds use a key pair made here by the
`minisign` command in a temporary folder, which is deleted with its secret key afterwards: only the
public key and the signatures end up in the corpus.
"""
import base64
import io
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SEP = b"\n@@\n"


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def minisign_seeds():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="mh-fuzz-seeds-"))
    try:
        def run(*args):
            subprocess.run(["minisign", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        for key in ("a", "b"):
            run("-G", "-W", "-p", str(tmp / f"{key}.pub"), "-s", str(tmp / f"{key}.sec"))
        data = b"MZ\x90\x00 moonharbor update payload\n"
        (tmp / "file").write_bytes(data)

        def sign(key, comment, legacy):
            out = tmp / "file.minisig"
            run("-S", *(["-l"] if legacy else []), "-s", str(tmp / f"{key}.sec"), "-m", str(tmp / "file"),
                "-t", comment, "-x", str(out))
            return out.read_bytes()

        pub = (tmp / "a.pub").read_bytes()
        pub_b64 = base64.b64encode(pub)
        versioned = "timestamp:1700000000\tfile:moonharbor\tversion:1.2.0"
        hashed = sign("a", versioned, legacy=False)
        legacy = sign("a", versioned, legacy=True)
        plain = sign("a", "timestamp:1700000000\tfile:moonharbor", legacy=False)
        foreign = sign("b", versioned, legacy=False)

        def texts(sig, announced=None):
            parts = [pub_b64, base64.b64encode(sig), data] + ([announced.encode()] if announced is not None else [])
            return b"0" + SEP.join(parts)

        write("minisign", "hashed_matching_version", texts(hashed, "1.2.0"))
        write("minisign", "hashed_v_prefixed_version", texts(hashed, "v1.2.0"))
        write("minisign", "hashed_other_version", texts(hashed, "1.2.1"))
        write("minisign", "hashed_no_announced_version", texts(hashed))
        write("minisign", "legacy_matching_version", texts(legacy, "1.2.0"))
        write("minisign", "comment_without_version", texts(plain, "9.9.9"))
        write("minisign", "foreign_key", texts(foreign, "1.2.0"))
        write("minisign", "changed_file", b"0" + SEP.join([pub_b64, base64.b64encode(hashed), data[:-1], b"1.2.0"]))
        write("minisign", "signature_not_base64", b"0" + SEP.join([pub_b64, b"not base64 at all!", data, b"1.2.0"]))
        write("minisign", "signature_not_text", b"0" + SEP.join([pub_b64, base64.b64encode(b"\xff\xfe" + hashed), data]))
        write("minisign", "files_hashed", b"1" + SEP.join([pub, hashed, data, b"1.2.0"]))
        write("minisign", "files_legacy", b"1" + SEP.join([pub, legacy, data, b"1.2.0+build.7"]))
        write("minisign", "files_crlf", b"1" + SEP.join([pub.replace(b"\n", b"\r\n"), hashed.replace(b"\n", b"\r\n"), data]))
        # Mode 2: signed by the target itself; "2" signs the file, "5" its hash.
        write("minisign", "signed_here_version", b"2" + SEP.join([b"timestamp:1\tversion:1.2.0", b"payload", b"v1.2.0"]))
        write("minisign", "signed_here_hashed", b"5" + SEP.join([b"version:1.2.0-beta.1+b\tfile:x", b"payload", b"1.2.0-beta.1+b"]))
        write("minisign", "signed_here_plain_texts", b"2" + SEP.join([b"a\tversion:2.0\tversion:1.0.0", b"", b"2.0"]))
        write("minisign", "signed_here_mismatch", b"5" + SEP.join([b"version:1.2.0", b"payload", b"1.2.1"]))
        write("minisign", "signed_here_no_version", b"5" + SEP.join([b"timestamp:1", b"payload"]))
    finally:
        shutil.rmtree(tmp)


def manifest_seeds():
    # First byte: "<" runs 1.1.3 with the portable key, "A" 1.1.3 with the two installer keys, "2"
    # 1.1.3 with the MSI key (see update_manifest_fuzz.cpp).
    entry = '{"url":"https://h.example/downloads/moonharbor-1.2.0.bin","signature":"dW50cnVzdGVk"}'
    seeds = {
        "platforms_portable": '<{"version":"1.2.0","notes":"n","pub_date":"2024-05-01T12:30:00Z",'
                              '"platforms":{"linux-x86_64-portable":' + entry + '}}',
        "platforms_fallback_key": 'A{"version":"v1.2.0","platforms":{"linux-x86_64":' + entry + '}}',
        "platforms_missing_keys": 'A{"version":"1.2.0","platforms":{"other":' + entry + '}}',
        "top_level_download": '2{"name":"1.1.4-beta.1","url":"https://h.example/f","signature":"c2ln"}',
        "both_forms": '<{"version":"2.0.0","url":"https://h.example/top","signature":"x",'
                      '"platforms":{"linux-x86_64-portable":' + entry + '}}',
        "same_version": '<{"version":"1.1.3","platforms":{}}',
        "older_version": '2{"version":"1.1.2+b.1","url":"x:y","signature":"s"}',
        "date_with_offset": '<{"version":"1.2.0","pub_date":"2024-02-29t23:59:60.123+05:30",'
                            '"url":"https://h.example/f","signature":"s"}',
        "bad_date": '<{"version":"1.2.0","pub_date":"2023-02-29T00:00:00Z","url":"https://h/f","signature":"s"}',
        "bad_url": '<{"version":"1.2.0","url":"not a url","signature":"s"}',
        "null_members": '<{"version":"1.2.0","platforms":null,"notes":null,"url":"https://h/f","signature":""}',
        "wrong_types": '<{"version":120,"platforms":[1,2]}',
        "capital_v": '<{"version":"V1.2.0","url":"https://h/f","signature":"s"}',
        "not_json": '<{"version":"1.2.0",',
        "not_object": '<["1.2.0"]',
    }
    for name, text in seeds.items():
        write("update_manifest", name, text)


def semver_seeds():
    seeds = {
        "releases": "1.2.0\nv1.10.0\n1.9.99",
        "pre_releases": "1.0.0-alpha\n1.0.0-alpha.1\n1.0.0-alpha.beta",
        "numeric_ids": "1.0.0-2\n1.0.0-11\n1.0.0-rc.1",
        "build_metadata": "1.2.0+a\n1.2.0+b.7\n1.2.0-0+exp.sha.5114f85",
        "long_numbers": "18446744073709551615.0.0\n0.0.0-99999999999999999999999\n1.0.0-99999999999999999998",
        "rejected": "01.2.0\nV1.2.0\n1.2\n1.2.0-\n1.2.0+\n1.2.0-01",
        "hyphens": "1.0.0-x-y-z.--\nvvv1.0.0-0A.is.legal\n1.0.0--",
    }
    for name, text in seeds.items():
        write("semver", name, text)


def guard_seeds():
    seeds = {
        "logged_out": "https://gw.example/__kiln_launcher?logged_out=1",
        "reconnect": "https://gw.example/__kiln_launcher",
        "trailing_slash": "https://gw.example/__kiln_launcher/",
        "forced_update": "https://gw.example/__app_auto_update?force=10",
        "update": "http://localhost:3000/__app_auto_update?x=1#force=1",
        "open_external": "https://gw.example/__app_open_external?url=https%3A%2F%2Fexample.com%2Fa%3Fb%3Dc",
        "open_external_spaces": "https://gw.example/__app_open_external?x&url=%E2%80%83+%20http://a.example/+%C2%A0",
        "open_external_two": "https://gw.example/__app_open_external?u%72l=ftp://x&url=https://y",
        "open_external_bad_utf8": "mh-launcher://localhost/__app_open_external?url=https://a/%FF%C3%28%ED%A0%80",
        "downloads": "https://gw.example/downloads/moonharbor.zip?x=1#frag",
        "downloads_root": "http://gw.example/downloads",
        "not_downloads": "https://gw.example/Downloads",
        "product_scheme": "MoonHarbor://open/__app_open_external?url=https://x",
        "opaque": "data:text/html,<p>?#",
        "about": "about:blank",
        "open_external_controls": "https://gw.example/__app_open_external?url=https://a.example/%00%0D%0A%7F%C2%85+x",
        "other_host_reserved": "https://evil.example/__app_open_external?url=https://gw.example/auth/login",
        "mail": "mailto:team@example.com?subject=a%20b",
        "unknown_scheme": "itms-apps://example/app?x=1",
    }
    for name, text in seeds.items():
        write("guard", name, text)


def installer_seeds():
    write("installer_format", "msi", b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\x00" * 24)
    write("installer_format", "exe", b"MZ\x90\x00\x03")
    write("installer_format", "unknown", b"\x7fELF\x02\x01")
    deb_member = b"debian-binary".ljust(16) + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6) + b"100644".ljust(8)
    write("installer_format", "deb", b"!<arch>\n" + deb_member + b"4".ljust(10) + b"`\n" + b"2.0\n")
    payload = b"MZ" + bytes(range(256)) * 4

    def archive(name, entries, **kwargs):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", **kwargs) as z:
            for entry_name, data, method in entries:
                info = zipfile.ZipInfo(entry_name)
                info.compress_type = method
                z.writestr(info, data)
        write("installer_format", name, buf.getvalue())

    archive("zip_stored_exe", [("readme.txt", b"hi", zipfile.ZIP_STORED), ("Setup.EXE", payload, zipfile.ZIP_STORED)])
    archive("zip_deflated_msi", [("folder/", b"", zipfile.ZIP_STORED), ("folder/moonharbor.msi", payload, zipfile.ZIP_DEFLATED)])
    archive("zip_bzip2_exe", [("a\\b\\setup.exe", payload, zipfile.ZIP_BZIP2)])
    archive("zip_lzma_exe", [("c:setup.exe", payload, zipfile.ZIP_LZMA)])
    archive("zip_no_installer", [("notes.txt", b"nothing here", zipfile.ZIP_DEFLATED), ("dir.exe/", b"", zipfile.ZIP_STORED)])
    archive("zip_empty", [])
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        with z.open(zipfile.ZipInfo("big.exe"), "w", force_zip64=True) as f:
            f.write(payload)
    write("installer_format", "zip64_exe", buf.getvalue())

    # "A": an archive the target writes itself from a limit byte and entries of method byte,
    # name line and contents (see installer_format_fuzz.cpp).
    def described(limit, *entries):
        return b"A" + limit + SEP.join(method + name + b"\n" + data for method, name, data in entries)

    write("installer_format", "written_first_installer", described(
        b"\x00", (b"\x01", b"notes.txt", b"n"), (b"\x00", b"dir/", b""), (b"\x02", b"a\\b:Setup.Exe", b"MZ1"),
        (b"\x03", b"later.msi", b"\xd0\xcf")))
    write("installer_format", "written_over_limit", described(b"\x01", (b"\x04", b"big.msi", b"x" * 100)))
    write("installer_format", "written_duplicates", described(
        b"\x00", (b"\x00", b"a.exe", b"1"), (b"\x01", b"a.exe", b"2"), (b"\x00", b"", b"3"), (b"\x00", b"x.exe/", b"")))


def server_address_seeds():
    seeds = {
        "plain": b"https://gw.example",
        "trailing_slashes": b"http://localhost:3000///",
        "white_space": "\u3000\u00a0 https://gw.example/\u2003\n".encode(),
        "path": b"https://gw.example/base/",
        "capital_scheme": b"HTTPS://gw.example",
        "other_scheme": b"ftp://gw.example",
        "ipv6": b"http://[::1]:3001/",
        "not_a_url": b"https://",
        "broken_utf8": b"\xc2 https://gw.example \xe2\x80",
        "overlong_space": b"\xc0\xa0https://gw.example\xc0\xa0",
        "slash_after_white_space": b"http://[::1:3001\xc2\x85/",
        "white_space_between_slashes": b"http:///\xe3\x80\x80/",
    }
    for name, data in seeds.items():
        write("server_address", name, data)


def bridge_call_seeds():
    # "0": the isolated world's envelope; "1": origin, separator, call text (see bridge_call_fuzz.cpp).
    def envelope(origin, call):
        return "0" + json.dumps({"origin": origin, "call": call}, separators=(",", ":"))

    deep = "[" * 600 + "]" * 600
    seeds = {
        "envelope_command": envelope("mh-launcher://localhost",
                                     '{"kind":"invoke","name":"open_system_browser","args":{"url":"https://x.example/"}}'),
        "envelope_facility": envelope("https://gw.example", '{"kind":"facility","name":"event.listen"}'),
        "envelope_forged_origin": envelope("https://evil.example",
                                           '{"kind":"invoke","name":"x","args":{},"origin":"mh-launcher://localhost"}'),
        "envelope_call_not_text": '0{"origin":"o","call":{"kind":"invoke","name":"x"}}',
        "envelope_deep": envelope("o", '{"kind":"invoke","name":"x","args":' + deep + "}"),
        "envelope_escapes": envelope("o", '{"kind":"invoke","name":"\u00e9\ud83d\ude00","args":{"a":"\u0000"}}'),
        "call_text": "1https://page.example" + SEP.decode() + '{"kind":"facility","name":"opener.open_url","args":{"url":"u"}}',
        "call_text_deep": "1o" + SEP.decode() + '{"kind":"invoke","name":"x","args":' + deep + "}",
        "call_text_other_kind": "1o" + SEP.decode() + '{"kind":"other","name":"x"}',
        "call_text_bad_utf8": b"1o" + SEP + b'{"kind":"invoke","name":"\xff\xfe"}',
    }
    for name, data in seeds.items():
        write("bridge_call", name, data)


def link_click_seeds():
    # "0": a link click's call text; "1": admit/answer pairs on the link-click channel (see link_click_fuzz.cpp).
    def click(url):
        return json.dumps({"kind": "facility", "name": "opener.open_url", "args": {"url": url}}, separators=(",", ":"))

    seeds = {
        "link": "0" + click("https://x.example/a?b=c#d"),
        "mail_link": "0" + click("mailto:team@example.test"),
        "long_link": "0" + click("https://x.example/" + "a" * 4000),
        "wide_characters": "0" + click("https://x.example/\u20ac\U0001F600"),
        "raw_wide_characters": ("0" + click("https://x.example/") [:-3] + "\u20ac\U0001F600\"}}").encode(),
        "extra_members": "0" + json.dumps({"kind": "facility", "name": "opener.open_url",
                                           "args": {"url": "tel:+84123", "target": "_blank"}, "origin": "x"}),
        "command": '0{"kind":"invoke","name":"open_system_browser","args":{"url":"https://x.example/"}}',
        "address_not_text": '0{"kind":"facility","name":"opener.open_url","args":{"url":5}}',
        "other_facility": '0{"kind":"facility","name":"event.listen","args":{}}',
        "not_json": "0https://x.example/",
        "channel_fill": b"1" + b"\x00\x10" * 20 + b"\x01\x00" * 4 + b"\x00\x10" * 4,
        "channel_large": b"1" + b"\x80\xff\x80\xc0\x81\x00\x80\xc1",
    }
    for name, data in seeds.items():
        write("link_click", name, data)


SEEDS = {
    "minisign": minisign_seeds,
    "update_manifest": manifest_seeds,
    "server_address": server_address_seeds,
    "semver": semver_seeds,
    "guard": guard_seeds,
    "installer_format": installer_seeds,
    "bridge_call": bridge_call_seeds,
    "link_click": link_click_seeds,
}

# Names on the command line pick targets; none writes every corpus (new minisign keys included).
for target in sys.argv[1:] or SEEDS:
    SEEDS[target]()
