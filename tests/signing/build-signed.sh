#!/usr/bin/env bash
# Builds a signed installer as a distributor does: a throwaway certificate made
# by openssl, a settings file naming it, the key's password in the environment,
# a maker name with blanks on KELVANE_CMAKE_ARGS, scripts/build.sh into a build
# root of its own (sharing the host tools). Then checks the result: every
# part verifies (both programs, the unzip library delivered and as its slot in
# Kelvane.exe holds it, which it fills exactly), the checksums hold, the
# inspector finds the layout sound with every part of ours signed and names
# the signer of each, the password appears in no build file, a wrong password
# stops the signing, a PEM key and certificate sign too. Leaves the signed
# Kelvane.exe and Morrant.exe in OUT_DIR for the Wine test.
#   build-signed.sh SOURCE_DIR FLAVOUR HOST_BUILD_DIR OUT_DIR
set -euo pipefail
source_dir=$1 flavour=$2 host_build=$3 out=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-signed.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

fail() {
    echo "signing: $*" >&2
    exit 1
}
# Runs a command quietly; shows its output when it fails.
quietly() {
    "$@" >"$work/output" 2>&1 || { cat "$work/output" >&2; fail "failed: $*"; }
}

export KELVANE_TEST_PASSWORD="geheim $RANDOM$RANDOM"
quietly openssl req -x509 -newkey rsa:2048 -sha256 -days 7 -subj "/CN=Kelvane Test/O=Kelvane-Projekt" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
    -passout env:KELVANE_TEST_PASSWORD
quietly openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
    -passin env:KELVANE_TEST_PASSWORD -passout env:KELVANE_TEST_PASSWORD

cat >"$work/settings.cmake" <<SETTINGS
set(KELVANE_SIGN_PKCS12 "$work/cert.p12" CACHE FILEPATH "" FORCE)
set(KELVANE_SIGN_PASSWORD_VARIABLE "KELVANE_TEST_PASSWORD" CACHE STRING "" FORCE)
SETTINGS
maker="Prüf GmbH & Co. KG"
mkdir -p "$work/build"
ln -s "$host_build" "$work/build/host"
KELVANE_BUILD_ROOT="$work/build" KELVANE_DIST_ROOT="$work/dist" KELVANE_SETTINGS="$work/settings.cmake" \
    KELVANE_CMAKE_ARGS="-DKELVANE_MAKER=\"$maker\"" KELVANE_TARGETS=installer_image \
    KELVANE_JOBS=${KELVANE_JOBS:-2} quietly "$source_dir/scripts/build.sh" "$flavour"
cp "$work/output" "$work/build.log"

dist=$work/dist/$flavour
# The library as Kelvane carves it: its slot, which the record's digest covers.
dd if="$dist/Kelvane.exe" of="$work/slot.dll" bs=512 skip=$((520192 / 512)) count=$((120320 / 512)) status=none
cmp -s "$work/slot.dll" "$dist/unzdll.dll" || fail "the delivered unzdll.dll is not the library in Kelvane.exe's slot"
for part in Kelvane.exe Morrant.exe unzdll.dll; do
    quietly osslsigncode verify -CAfile "$work/cert.pem" -in "$dist/$part"
done
quietly osslsigncode verify -CAfile "$work/cert.pem" -in "$work/slot.dll"
(cd "$dist" && quietly sha256sum --strict -c SHA256SUMS)
[ "$(wc -l <"$dist/SHA256SUMS")" -eq 4 ] || fail "SHA256SUMS does not list the four files"

quietly "$host_build/tools/kelvane-inspect" --signed "$dist/Kelvane.exe"
grep -q "Authenticode signature" "$work/output" || fail "the inspector reports no signature"
grep -q "(verified)" "$work/output" || fail "the inspector did not verify the checksum"
for part in "program image" "unzip library" "Morrant.exe"; do
    grep -qF "    $part" "$work/output" || fail "the inspector names no signer of $part"
    grep -F "    $part" "$work/output" | grep -qF "signed by CN=Kelvane Test, O=Kelvane-Projekt (issuer CN=Kelvane Test" ||
        fail "the inspector names the wrong signer of $part: $(grep -F "    $part" "$work/output")"
done

python3 - "$dist/Kelvane.exe" "$dist/Morrant.exe" "$maker" <<'PY' || fail "the maker name did not reach both version resources"
import sys
maker = sys.argv[3].encode("utf-16-le")
sys.exit(0 if all(maker in open(path, "rb").read() for path in sys.argv[1:3]) else 1)
PY
if grep -rqF "$KELVANE_TEST_PASSWORD" "$work/build/$flavour/CMakeCache.txt" "$work/build/$flavour/build.ninja" \
    "$work/build.log"; then
    fail "the password leaked into the build files"
fi

# A wrong password stops the signing and leaves nothing behind.
if KELVANE_TEST_PASSWORD=falsch "$source_dir/scripts/sign.sh" --pkcs12 "$work/cert.p12" \
    --password-variable KELVANE_TEST_PASSWORD "$dist/Morrant.exe" "$work/wrong.exe" 2>/dev/null; then
    fail "signing with a wrong password succeeded"
fi
[ ! -e "$work/wrong.exe" ] || fail "a failed signing left its output"
# The PEM form: certificate and encrypted key.
quietly "$source_dir/scripts/sign.sh" --cert "$work/cert.pem" --key "$work/key.pem" \
    --password-variable KELVANE_TEST_PASSWORD "$work/build/$flavour/uninstaller/Morrant.exe" "$work/pem.exe"
quietly osslsigncode verify -CAfile "$work/cert.pem" -in "$work/pem.exe"

cp "$dist/Kelvane.exe" "$dist/Morrant.exe" "$out/"
echo "signed $flavour installer: $(stat -c %s "$out/Kelvane.exe") bytes, verified, layout sound"
