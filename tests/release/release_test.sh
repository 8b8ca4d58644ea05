#!/usr/bin/env bash
# The release command end to end: the refusals that must come before anything is built or written,
# one release built from a clean folder and checked here independently of the command's own
# checks, and the refusals of builds that are not the release's.
#   release_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
release=$source_dir/scripts/release
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Key pairs as a publisher makes them (without a password, to sign unattended).
key_pair() {
  "$source_dir/scripts/release-key" --unencrypted "keys-$1" >/dev/null
  mv "keys-$1/moonharbor-release.key" "$1.key"
  mv "keys-$1/moonharbor-release.pub" "$1.pub"
}
key_pair k
key_pair other
failures=0
fail() {
  failures=$((failures + 1))
  echo "FAILED: $*"
}

args=(--version 1.2.0 --servers "https://gw.example.org https://backup.example.org" --secret-key k.key
  --public-key k.pub --work "$work/build" --jobs "${JOBS:-4}")
# refused WHAT EXPECTED-TEXT ARGS...: the command fails with that text, and has left neither a
# release folder nor a build folder.
refused() {
  local what=$1 expected=$2 out rc=0
  shift 2
  out=$("$release" "$@" 2>&1) || rc=$?
  if [[ $rc == 0 || $out != *"$expected"* ]]; then
    fail "$what: exit $rc, output [$out]"
  elif [[ -e out || -e $work/build && ${reusing:-0} == 0 ]] || compgen -G ".out.partial-*" >/dev/null; then
    fail "$what: refused, but something was written"
  fi
}
with() {  # the arguments above with one replaced: with --option value
  local replaced=() i
  for ((i = 0; i < ${#args[@]}; i += 2)); do
    [[ ${args[i]} == "$1" ]] && replaced+=("$1" "$2") || replaced+=("${args[i]}" "${args[i + 1]}")
  done
  printf '%s\0' "${replaced[@]}" --out out
}
mapfile -d '' wrong_key < <(with --secret-key other.key)
refused "a secret key that is not the public key's pair" "is not the pair of the public key" "${wrong_key[@]}"
mapfile -d '' wrong_version < <(with --version 1.2)
refused "a version that is not major.minor.patch" "must be major.minor.patch" "${wrong_version[@]}"
mapfile -d '' missing < <(with --secret-key gone.key)
refused "a missing secret key file" "the secret key file 'gone.key' is missing" "${missing[@]}"
mapfile -d '' plain < <(with --servers http://gw.example.org)
refused "an http official origin" "must be https://HOST[:PORT]" "${plain[@]}"
refused "an http files URL" "the files URL must be https" "${args[@]}" --out out --files-url http://gw.example.org/files
refused "a files URL under no official origin" "is under none of the official origins" "${args[@]}" --out out \
  --files-url https://elsewhere.example/files

# One release, from a clean folder, with a throwaway code-signing certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Moonharbor test signer" -keyout cs.key -out cs.pem 2>/dev/null
"$release" "${args[@]}" --out out --code-signing-cert cs.pem --code-signing-key cs.key >release.log 2>&1 ||
  { cat release.log; fail "the release command failed"; exit 1; }
grep "release 1.2.0 in" release.log
# Authenticode came first: the minisign signatures (checked below) cover the signed files.
for f in out/Moonharbor-1.2.0-portable.exe out/Moonharbor-1.2.0.msi out/Moonharbor-1.2.0-setup.exe; do
  osslsigncode extract-signature -in "$f" -out "$f.p7" >/dev/null 2>&1 || fail "$f is not Authenticode-signed"
  rm -f "$f.p7"
done
(cd out && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
python3 - out <<'EOF' || fail "the manifest and the catalogue disagree"
import json, os, sys
out = sys.argv[1]
manifest = json.load(open(f"{out}/latest.json"))
catalogue = json.load(open(f"{out}/releases.json"))
assert manifest["version"] == catalogue["version"] == "1.2.0", (manifest["version"], catalogue["version"])
assert catalogue["forceUpdate"] is False
keys = {"linux-x86_64-portable", "linux-x86_64-deb", "windows-x86_64-portable", "windows-x86_64-msi", "windows-x86_64-nsis"}
assert set(manifest["platforms"]) == set(catalogue["assets"]) == keys, sorted(manifest["platforms"])
for key, entry in manifest["platforms"].items():
    name = entry["url"].removeprefix("https://gw.example.org/downloads/files/")
    assert "/" not in name and os.path.isfile(f"{out}/{name}"), entry["url"]
    assert catalogue["assets"][key]["url"] == entry["url"]
    assert catalogue["assets"][key]["size"] == os.path.getsize(f"{out}/{name}")
    open(f"{out}/{key}.sig", "w").write(entry["signature"])
    open(f"{out}/{key}.file", "w").write(name)
EOF

# Every file as the manifest carries it, against the key inside each kind of built client.
verify=$work/build/linux/tools/verify/moonharbor-verify
dpkg-deb -x out/quillmarket-client_1.2.0_amd64.deb deb
msiextract -C msi out/Moonharbor-1.2.0.msi >/dev/null
clients=(out/moonharbor-1.2.0-linux-x86_64 deb/usr/bin/moonharbor out/Moonharbor-1.2.0-portable.exe
  "$(find msi -iname moonharbor.exe)")
for client in "${clients[@]}"; do
  [[ $("$verify" --key-of "$client") == "$(base64 -w0 k.pub)" ]] || fail "$client does not carry the release key"
  for sig in out/*.sig; do
    file=out/$(cat "${sig%.sig}.file")
    "$verify" --client "$client" "$file" "$sig" 1.2.0 || fail "$client refuses $file"
  done
done
# The deb's and the MSI's executables are marked as theirs; the portable files are not.
grep -qa "MHPKGTYPE:deb" deb/usr/bin/moonharbor || fail "the packaged Linux executable is not marked deb"
grep -qa "MHPKGTYPE:msi" "$(find msi -iname moonharbor.exe)" || fail "the MSI's executable is not marked msi"
grep -qa "MHPKGTYPE:none" out/Moonharbor-1.2.0-portable.exe || fail "the Windows portable file is marked"
# The trusted comment names the version.
grep -qx "trusted comment: version:1.2.0" out/Moonharbor-1.2.0.msi.minisig || fail "the trusted comment names no version"

# Builds that are not this release's are refused before anything is written.
rm -rf out
mapfile -d '' other_version < <(with --version 1.2.1)
reusing=1 refused "a build of another version taken over" "is not of this release" "${other_version[@]}" --reuse-build
rm build/linux/quillmarket-client_1.2.0_amd64.deb
reusing=1 refused "a build without its Debian package" "the build left no" "${args[@]}" --out out --reuse-build

echo "$failures failed"
[[ $failures == 0 ]]
