#!/usr/bin/env bash
# Two releases of this commit, built in two different folders, give byte-identical Linux
# executable, Debian package and Windows executable. The installers are compared and reported,
# not required to match (see the README's "Releasing an update").
#   reproducible_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$source_dir/scripts/release-key" --unencrypted keys >/dev/null
# One commit's time for both, even when a commit lands while they build.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for build in one second-folder; do
  "$source_dir/scripts/release" --version 9.8.7 --servers https://gw.example.org --secret-key keys/moonharbor-release.key \
    --public-key keys/moonharbor-release.pub \
    --work "$work/$build/deep/er" --out "$work/release-$build" --jobs "${JOBS:-4}" | grep "release 9.8.7 in"
done
failures=0
for f in moonharbor-9.8.7-linux-x86_64 quillmarket-client_9.8.7_amd64.deb Moonharbor-9.8.7-portable.exe \
  Moonharbor-9.8.7.msi Moonharbor-9.8.7-setup.exe; do
  if cmp -s "release-one/$f" "release-second-folder/$f"; then
    echo "identical: $f ($(stat -c %s "release-one/$f") bytes)"
  elif [[ $f == *.msi || $f == *-setup.exe ]]; then
    echo "differs (not required): $f"
  else
    echo "FAILED: $f differs between two builds of one commit: $(cmp "release-one/$f" "release-second-folder/$f" || true)"
    failures=$((failures + 1))
  fi
done
[[ $failures == 0 ]]
