#!/usr/bin/env python3
"""Loopback HTTPS gateway for the Windows tests under wine.

Makes a test CA and a server certificate for 127.0.0.1 (and a stranger CA's certificate for a
second port), signs an update file with minisign, and serves:
  https  PORT          the routes below, certificate of the test CA
  https  STRANGER_PORT the same routes under a certificate no store trusts
  http   PLAIN_PORT    the same routes over plain HTTP
It also makes real installers in FOLDER/installers: an MSI package (wixl) that records its
MOONHARBOR_* properties under HKCU\Software\MoonharborHandoffTest, an NSIS installer (makensis)
that writes its command line beside itself and quits, and ZIP archives holding each.
Once listening it writes a JSON file of {ports, ca (DER path), pubkey, installers} and serves
until killed.

Routes: /ok, /chunked, /empty, /bad-length, /two-lengths, /short, /stall, /redirect?to=URL,
/redirect-relative, /redirect-loop, and per variant V (good, other-key, changed-byte, signed-1.3.0)
/V/downloads/api/updater/latest.json with the file at /V/file.exe.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

VERSION = "1.2.0"


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(folder):
    def ca(name):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
            "-keyout", f"{folder}/{name}.key", "-out", f"{folder}/{name}.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def server(name, issuer):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", f"{folder}/{name}.key", "-out", f"{folder}/{name}.csr")
        ext = f"{folder}/{name}.ext"
        with open(ext, "w") as out:
            out.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                      "basicConstraints=CA:FALSE\n")
        run("openssl", "x509", "-req", "-in", f"{folder}/{name}.csr", "-CA", f"{folder}/{issuer}.pem",
            "-CAkey", f"{folder}/{issuer}.key", "-CAcreateserial", "-days", "2", "-out", f"{folder}/{name}.pem",
            "-extfile", ext)

    ca("test-ca")
    ca("stranger-ca")
    server("server", "test-ca")
    server("stranger", "stranger-ca")
    run("openssl", "x509", "-in", f"{folder}/test-ca.pem", "-outform", "DER", "-out", f"{folder}/test-ca.der")


def sign(folder, key, file, out, comment):
    run("minisign", "-S", "-s", key, "-m", file, "-x", out, "-t", comment, stdin=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return base64.b64encode(f.read()).decode()


def make_update_files(folder, new_executable):
    """The variants of one update: what each manifest announces and which bytes its file has."""
    for name in ("key", "other"):
        run("minisign", "-G", "-W", "-p", f"{folder}/{name}.pub", "-s", f"{folder}/{name}.sec",
            stdin=subprocess.DEVNULL)
    with open(f"{folder}/key.pub", "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    with open(new_executable, "rb") as f:
        body = f.read()
    # Bytes after the image are ignored by the loader; they bring the probe to the minimum size.
    body += b"\0" * max(0, 1_000_000 - len(body))
    good = f"{folder}/file.exe"
    with open(good, "wb") as f:
        f.write(body)
    comment = f"timestamp:1\tversion:{VERSION}\tfile:file.exe"
    changed = bytearray(body)
    changed[len(changed) // 2] ^= 0xFF
    variants = {
        "good": (VERSION, body, sign(folder, f"{folder}/key.sec", good, f"{folder}/good.minisig", comment)),
        "other-key": (VERSION, body, sign(folder, f"{folder}/other.sec", good, f"{folder}/other.minisig", comment)),
        "changed-byte": (VERSION, bytes(changed),
                         sign(folder, f"{folder}/key.sec", good, f"{folder}/changed.minisig", comment)),
        "signed-1.3.0": ("1.3.0", body, sign(folder, f"{folder}/key.sec", good, f"{folder}/v130.minisig", comment)),
    }
    return pubkey, variants


WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Moonharbor hand-off test" Language="1033" Version="1.2.0" Manufacturer="Moonharbor tests"
           UpgradeCode="6f1c1e52-4d1b-4f43-9a51-2f2f3c9d7a10">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="app.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="MoonharborHandoffTest">
          <Component Id="Record" Guid="0b6f6a3e-8f8e-4d8f-9d6c-0c1d2e3f4a5b">
            <RegistryValue Root="HKCU" Key="Software\\MoonharborHandoffTest" Name="update" Type="string"
                           Value="[MOONHARBOR_UPDATE] [MOONHARBOR_RELAUNCH]" KeyPath="yes"/>
            <File Id="Readme" Source="readme.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Record"/></Feature>
  </Product>
</Wix>
"""

NSI = """Unicode true
Target amd64-unicode
Name "Moonharbor hand-off test"
OutFile "setup.exe"
RequestExecutionLevel user
SilentInstall silent
Function .onInit
  FileOpen $0 "$EXEDIR\\installer-record.txt" w
  FileWrite $0 "$CMDLINE"
  FileClose $0
  Quit
FunctionEnd
Section
SectionEnd
"""


def make_installers(folder):
    os.makedirs(folder)
    with open(f"{folder}/app.wxs", "w") as out:
        out.write(WXS)
    with open(f"{folder}/readme.txt", "w") as out:
        out.write("installed by the hand-off test\n")
    run("wixl", "-o", "app.msi", "app.wxs", cwd=folder)
    with open(f"{folder}/setup.nsi", "w") as out:
        out.write(NSI)
    run("makensis", "-V1", "setup.nsi", cwd=folder)
    with zipfile.ZipFile(f"{folder}/setup.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("README.txt", "not the installer")
        archive.write(f"{folder}/setup.exe", "Moonharbor_1.2.0_x64-setup.exe")
    with zipfile.ZipFile(f"{folder}/msi.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.write(f"{folder}/app.msi", "bundle/Moonharbor_1.2.0_x64_en-US.msi")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    variants = {}

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-length" for name, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        origin = f"{'https' if isinstance(self.connection, ssl.SSLSocket) else 'http'}://localhost:{self.server.server_port}"
        if path == "/ok":
            return self.reply(200, b"hello over " + origin.encode())
        if path == "/echo-header":
            return self.reply(200, (self.headers.get("X-Test", "") + "|" + self.headers.get("User-Agent", "")).encode())
        if path == "/empty":
            return self.reply(204, headers=[("Content-Length", "0")])
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(5):
                part = bytes([0x30 + i]) * 70000
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/bad-length":
            self.send_response(200)
            self.send_header("Content-Length", "12abc")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"twelve bytes")
            self.close_connection = True
            return
        if path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"only ten b")
            self.close_connection = True
            return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                time.sleep(30)
            except OSError:
                pass
            self.close_connection = True
            return
        if path == "/redirect":
            to = urllib.parse.parse_qs(url.query)["to"][0]
            return self.reply(302, headers=[("Location", to)])
        if path == "/redirect-relative":
            return self.reply(301, headers=[("Location", "/ok")])
        if path == "/redirect-loop":
            return self.reply(302, headers=[("Location", "/redirect-loop")])
        parts = path.strip("/").split("/", 1)
        if len(parts) == 2 and parts[0] in self.variants:
            version, body, signature = self.variants[parts[0]]
            if parts[1] == "downloads/api/updater/latest.json":
                manifest = {"version": version, "platforms": {"windows-x86_64-portable": {
                    "url": f"{origin}/{parts[0]}/file.exe", "signature": signature}}}
                return self.reply(200, json.dumps(manifest).encode(), [("Content-Type", "application/json")])
            if parts[1] == "file.exe":
                return self.reply(200, body, [("Content-Type", "application/octet-stream")])
        self.reply(404, b"not found")


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_port


def tls_server(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{folder}/{name}.pem", f"{folder}/{name}.key")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--new-executable", required=True)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()
    folder = args.folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make_certificates(folder)
    pubkey, Handler.variants = make_update_files(folder, args.new_executable)
    make_installers(f"{folder}/installers")

    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    ports = {"https": serve(tls_server(folder, "server")), "stranger": serve(tls_server(folder, "stranger")),
             "http": serve(plain)}
    ready = {"ports": ports, "ca": os.path.abspath(f"{folder}/test-ca.der"), "pubkey": pubkey,
             "installers": os.path.abspath(f"{folder}/installers")}
    with open(args.ready_file + ".tmp", "w") as out:
        json.dump(ready, out)
    os.replace(args.ready_file + ".tmp", args.ready_file)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
