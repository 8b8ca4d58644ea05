#!/usr/bin/env bash
# The configure step's rule for the update key, over texts a publisher could paste by mistake, and
# the release preset's refusal of a build without a key.
#   key_settings_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
dir=$(mktemp -d /tmp/mh-key-settings-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

failures=0
# check WHAT KEY-TEXT EXPECTED: EXPECTED is "id" (the key's id is printed) or a part of the refusal.
check() {
  local what=$1 text=$2 expected=$3 out rc=0
  out=$(cmake -DMH_KEY="$text" -P "$source_dir/cmake/update_key.cmake" 2>&1) || rc=$?
  if [[ $expected == id ]]; then
    [[ $rc == 0 && $out == "$key_id" ]] && return
  else
    out=$(tr -s ' \n' ' ' <<<"$out")
    [[ $rc != 0 && $out == *"$expected"* ]] && return
  fi
  failures=$((failures + 1))
  echo "FAILED: $what: exit $rc, output [$out]"
}

# A key as release-key makes it.
"$source_dir/scripts/release-key" --unencrypted keys >/dev/null
mv keys/moonharbor-release.pub k.pub
key=$(base64 -w0 k.pub)
key_id=$(sed -n 's/^untrusted comment: minisign public key //p' k.pub)
# The id in full: minisign leaves out its leading zeros in the comment.
key_id=$(printf "%16s" "$key_id" | tr " " 0)
key_line=$(sed -n 2p k.pub)
# A file of the two lines with one part changed, as its 152-character text.
variant() { printf '%s\n%s\n' "$1" "$2" | base64 -w0; }
other_line=$(python3 -c 'import base64,sys; b = bytearray(base64.b64decode(sys.argv[1])); b[int(sys.argv[2])] ^= 1; print(base64.b64encode(b).decode())' "$key_line" 5)
sha_line=$(python3 -c 'import base64,sys; b = bytearray(base64.b64decode(sys.argv[1])); b[1] = 0x45; print(base64.b64encode(b).decode())' "$key_line")

check "a key made by minisign is refused" "$key" id
check "a key cut short is accepted" "${key:0:151}" "is 151 characters long"
check "the key file itself (two lines) is accepted" "$(cat k.pub)" "characters long"
check "the key line alone is accepted" "$key_line" "is 56 characters long"
check "a secret key's comment is taken for a public key" \
  "$(variant "untrusted comment: minisign secret key $key_id" "$key_line")" "its first line is not"
check "a text of other lines is taken for a key" "$(head -c 152 /dev/zero | tr '\0' A)" "does not decode to the two lines"
check "a key whose id differs from its comment's is accepted" "$(variant "untrusted comment: minisign public key $key_id" "$other_line")" \
  "its comment names key $key_id"
check "another algorithm is accepted" "$(variant "untrusted comment: minisign public key $key_id" "$sha_line")" \
  "algorithm is not \"Ed\""

# The release preset refuses to configure without the signer's key, and says how to get one.
rc=0
out=$(cmake -S "$source_dir" -B "$dir/release" -G Ninja -DMOONHARBOR_RELEASE_BUILD=ON 2>&1) || rc=$?
if [[ $rc == 0 || $(tr -s ' \n' ' ' <<<"$out") != *"needs the release signer's public key"* ]]; then
  failures=$((failures + 1))
  echo "FAILED: a release build without a key configured: exit $rc"
  echo "$out" | tail -5
fi

echo "$failures failed"
[[ $failures == 0 ]]
