#!/usr/bin/env bash
# moonharbor-verify against files signed by the minisign command with a key pair made here.
# Each check names what would be broken if it failed. That the tool's verdict is the client's for
# texts the client refuses (a closing line break, say) is checked in verify_tool_test.
#   cli_test.sh COMMAND...   COMMAND runs the tool: its path, or a runner and the Windows tool, so
#                            that both tools are held to the same verdicts and texts
set -euo pipefail
tool=("$@")
tool[-1]=$(realpath "${tool[-1]}")
dir=$(mktemp -d /tmp/mh-verify-cli-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Keys of the 152-character form the builds take (minisign shortens about one id in sixteen, and a
# client's key is found by that form).
make_key() {
  for _ in $(seq 1 64); do
    rm -f "$1.pub" "$1.key"
    minisign -G -W -p "$1.pub" -s "$1.key" </dev/null >/dev/null
    [[ $(base64 -w0 "$1.pub" | wc -c) == 152 ]] && return
  done
}
make_key k
make_key other
pubkey=$(base64 -w0 k.pub)
head -c 300000 /dev/urandom >update.bin
minisign -S -s k.key -m update.bin -x update.minisig -t $'timestamp:1\tversion:1.2.0' </dev/null >/dev/null
minisign -S -l -s k.key -m update.bin -x legacy.minisig -t $'timestamp:1\tversion:1.2.0' </dev/null >/dev/null
minisign -S -s other.key -m update.bin -x other.minisig -t $'timestamp:1\tversion:1.2.0' </dev/null >/dev/null
minisign -S -s k.key -m update.bin -x unversioned.minisig </dev/null >/dev/null
for s in update legacy other unversioned; do base64 -w0 "$s.minisig" >"$s.sig"; done

# A runner that cannot run the tool here (wine missing) says so with 77: skipped.
rc=0
"${tool[@]}" >/dev/null 2>&1 || rc=$?
[[ $rc == 77 ]] && { echo "the tool cannot run here: skipped"; exit 77; }

failures=0
passes=0
# expect WHAT EXIT-CODE EXPECTED-OUTPUT -- ARGS...
expect() {
  local what=$1 code=$2 text=$3
  shift 4
  local out rc=0
  out=$("${tool[@]}" "$@" 2>&1) || rc=$?
  if [[ $rc == "$code" && $out == "$text" ]]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $what: exit $rc (wanted $code), output [$out] (wanted [$text])"
  fi
}

mismatch="The update was signed for version 1.2.0 but the update endpoint announced version 1.2.1. The endpoint response may have been tampered with to force installing a different release."

expect "a release signed in the default mode is refused" 0 "" -- "$pubkey" update.bin update.sig
expect "a release signed in the legacy mode is refused" 0 "" -- "$pubkey" update.bin legacy.sig
expect "the announced version is not honoured" 0 "" -- "$pubkey" update.bin update.sig v1.2.0
expect "a version mismatch goes unnoticed" 1 "$mismatch" -- "$pubkey" update.bin update.sig 1.2.1
expect "a signature naming no version is accepted" 1 \
  'Chữ ký số của bản cập nhật không ghi phiên bản (không có trường "version:" trong trusted comment), nên bản cập nhật bị từ chối.' \
  -- "$pubkey" update.bin unversioned.sig
expect "another key's signature is accepted" 1 \
  "The signature was created with a different key than the one provided" -- "$pubkey" update.bin other.sig
# Built clients stand in as files holding a key text among other bytes, as an executable holds it.
client() { { head -c 5000 /dev/urandom; printf '%s\0' "$@"; head -c 5000 /dev/urandom; } >"$client_name"; }
client_name=client.bin client "$pubkey"
client_name=other-client.bin client "$(base64 -w0 other.pub)"
client_name=no-key.bin client "not a key"
client_name=two-keys.bin client "$pubkey" "$(base64 -w0 other.pub)"
expect "a client's own key is not found" 0 "$pubkey" -- --key-of client.bin
expect "a file signed with a client's key is refused" 0 "" -- --client client.bin update.bin update.sig 1.2.0
expect "a client of another key accepts the file" 1 \
  "The signature was created with a different key than the one provided" -- --client other-client.bin update.bin update.sig 1.2.0
expect "the announced version is not checked against a client's key" 1 "$mismatch" -- --client client.bin update.bin update.sig 1.2.1
expect "a file without a key passes for a client" 1 "no-key.bin: the executable holds no update key" -- --key-of no-key.bin
expect "a file with two keys passes for a client" 1 "two-keys.bin: the executable holds two different update keys" \
  -- --client two-keys.bin update.bin update.sig 1.2.0

# Flip every bit of one byte: writing a fixed byte would change nothing when it is already there.
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(1000); b = f.read(1)[0]; f.seek(1000); f.write(bytes([b ^ 0xFF]))' update.bin
expect "a changed file is accepted" 1 "The signature verification failed" -- "$pubkey" update.bin update.sig
expect "a missing file is not reported" 1 "missing.bin: No such file or directory" -- "$pubkey" missing.bin update.sig
expect "a wrong call is not a usage error" 2 "usage: moonharbor-verify PUBKEY FILE SIGNATURE_FILE [ANNOUNCED_VERSION]" -- "$pubkey" update.bin

# The manifest as each kind of copy reads it.
entries='"linux-x86_64-portable": {"url": "https://a.example/l", "signature": "L"},
  "linux-x86_64-deb": {"url": "https://a.example/d", "signature": "D"},
  "windows-x86_64-portable": {"url": "https://a.example/w", "signature": "W"},
  "windows-x86_64-msi": {"url": "https://a.example/m", "signature": "M"}'
printf '{"version": "v1.2.0", "platforms": {%s, "windows-x86_64-nsis": {"url": "https://a.example/n", "signature": "N"}}}' \
  "$entries" >manifest.json
expect "a copy reads another entry than its own" 0 "version 1.2.0
linux-portable linux-x86_64-portable https://a.example/l L
linux-deb linux-x86_64-deb https://a.example/d D
windows-portable windows-x86_64-portable https://a.example/w W
windows-msi windows-x86_64-msi https://a.example/m M
windows-nsis windows-x86_64-nsis https://a.example/n N" -- --manifest manifest.json
printf '{"version": "1.2.0", "platforms": {%s}}' "$entries" >no-nsis.json
expect "a manifest without the NSIS copies' entry passes" 1 \
  'windows-nsis: None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object' \
  -- --manifest no-nsis.json

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
