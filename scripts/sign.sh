#!/usr/bin/env bash
# Signs one Windows program with osslsigncode (Authenticode, SHA-256). The build
# calls it when signing is set up (see the README); it can also be run by hand.
#
#   sign.sh (--pkcs12 FILE | --cert FILE --key FILE) [--password-variable NAME]
#           [--timestamp URL] [--description TEXT] IN OUT
#
# The key's password is read only from the environment variable NAME (default
# KELVANE_SIGN_PASSWORD) and reaches osslsigncode on its standard input, so it
# never shows on a command line or in a build log. Without that variable the
# key is taken as unencrypted. --timestamp asks an RFC 3161 time-stamp server,
# so that the signature stays valid after the certificate expires. With
# SOURCE_DATE_EPOCH set, that moment is the signing time.
# OUT is written only when signing succeeds.
set -euo pipefail

usage() {
    echo "usage: sign.sh (--pkcs12 FILE | --cert FILE --key FILE) [--password-variable NAME]" >&2
    echo "               [--timestamp URL] [--description TEXT] IN OUT" >&2
    exit 2
}

pkcs12="" cert="" key="" password_variable=KELVANE_SIGN_PASSWORD timestamp="" description=""
while [ $# -gt 0 ]; do
    case "$1" in
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --password-variable) password_variable=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --description) description=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || usage
in=$1 out=$2

credentials=()
if [ -n "$pkcs12" ] && [ -z "$cert$key" ]; then
    credentials=(-pkcs12 "$pkcs12")
elif [ -z "$pkcs12" ] && [ -n "$cert" ] && [ -n "$key" ]; then
    credentials=(-certs "$cert" -key "$key")
else
    echo "sign: give either --pkcs12 or both --cert and --key" >&2
    exit 2
fi
for file in "$in" "$pkcs12" "$cert" "$key"; do
    if [ -n "$file" ] && [ ! -r "$file" ]; then
        echo "sign: cannot read $file" >&2
        exit 1
    fi
done
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is missing (scripts/setup.sh installs it)" >&2; exit 1; }

options=(-h sha256)
[ -z "$description" ] || options+=(-n "$description")
[ -z "$timestamp" ] || options+=(-ts "$timestamp")
[ -z "${SOURCE_DATE_EPOCH:-}" ] || options+=(-time "$SOURCE_DATE_EPOCH")

password=()
if [ -n "${!password_variable+set}" ]; then
    password=(-readpass -)
fi

partial="$out.partial"
rm -f "$partial"
trap 'rm -f "$partial"' EXIT
# osslsigncode prints only "Succeeded" on success; its errors go to stderr.
printf '%s' "${!password_variable:-}" |
    osslsigncode sign "${credentials[@]}" "${password[@]}" "${options[@]}" -in "$in" -out "$partial" >/dev/null ||
    { echo "sign: signing $in failed" >&2; exit 1; }
mv -f "$partial" "$out"
