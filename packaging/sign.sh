#!/usr/bin/env bash
# Signs Windows images and installer packages in place (Authenticode, SHA-256)
# with the vendor's certificate, and checks each signature afterwards.
#
#   packaging/sign.sh <file...>
#   packaging/sign.sh --check <file>   signs a copy of <file> and discards it:
#                                      the certificate, key and password work
#
# The certificate comes from the environment; nothing of it is printed:
#   QAVORIN_SIGN_CERT           the certificate: a PKCS#12 file (.p12, .pfx) holding
#                               certificate chain and key, or a PEM/DER certificate
#                               chain with the key in QAVORIN_SIGN_KEY
#   QAVORIN_SIGN_KEY            the private key (PEM/DER) beside a certificate file
#   QAVORIN_SIGN_PASSWORD_FILE  a file whose content is the key's password, or
#   QAVORIN_SIGN_PASSWORD       the password itself (handed to the signing tool on
#                               its standard input, never on a command line);
#                               neither: the key is not encrypted
#   QAVORIN_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (optional)
#   QAVORIN_SIGN_DESCRIPTION    the description shown by Windows (default Qavorin)
#   QAVORIN_SIGN_TIME           the signing time (seconds since 1970; scripts/package.sh
#                               sets the time of the commit built): one file signed
#                               twice with one certificate and time is signed alike,
#                               so two runs of a release give the same files. A
#                               time-stamping service's token differs on every run.
# Without QAVORIN_SIGN_CERT the script signs nothing and says so, naming the
# files. A failure is exit status 1 and one line; the file stays as it was.
set -euo pipefail

fail() { echo "sign: $*" >&2; exit 1; }

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
  (($# == 1)) || fail "--check takes one file"
fi
(($#)) || fail "no file to sign"

if [[ -z "${QAVORIN_SIGN_CERT:-}" ]]; then
  names=()
  for file in "$@"; do names+=("$(basename "$file")"); done
  echo "sign: QAVORIN_SIGN_CERT is not set: not signed: ${names[*]}"
  exit 0
fi

[[ -f "$QAVORIN_SIGN_CERT" ]] || fail "QAVORIN_SIGN_CERT names no file"
credentials=()
case "${QAVORIN_SIGN_CERT,,}" in
  *.p12 | *.pfx) credentials=(-pkcs12 "$QAVORIN_SIGN_CERT") ;;
  *)
    [[ -n "${QAVORIN_SIGN_KEY:-}" && -f "$QAVORIN_SIGN_KEY" ]] ||
      fail "QAVORIN_SIGN_KEY must name the key file beside a certificate file"
    credentials=(-certs "$QAVORIN_SIGN_CERT" -key "$QAVORIN_SIGN_KEY")
    ;;
esac
if [[ -n "${QAVORIN_SIGN_PASSWORD_FILE:-}" ]]; then
  [[ -f "$QAVORIN_SIGN_PASSWORD_FILE" ]] || fail "QAVORIN_SIGN_PASSWORD_FILE names no file"
fi
timestamp=()
[[ -z "${QAVORIN_SIGN_TIMESTAMP_URL:-}" ]] || timestamp=(-ts "$QAVORIN_SIGN_TIMESTAMP_URL")
if [[ -n "${QAVORIN_SIGN_TIME:-}" ]]; then
  [[ "$QAVORIN_SIGN_TIME" =~ ^[0-9]{1,12}$ ]] || fail "QAVORIN_SIGN_TIME is no number of seconds"
  timestamp+=(-time "$QAVORIN_SIGN_TIME")
fi
# An unencrypted key is read without a password: the tool fails on an empty
# one. It runs without a controlling terminal (setsid), so an encrypted key
# without a password fails instead of prompting.
password=()
if [[ -n "${QAVORIN_SIGN_PASSWORD_FILE:-}" || -n "${QAVORIN_SIGN_PASSWORD:-}" ]]; then
  password=(-readpass -)
fi

# The password reaches the tool on standard input ("-readpass -"): from the
# file, or printed by the shell's builtin printf, so it shows in no process
# list and no log.
password_input() {
  if [[ -n "${QAVORIN_SIGN_PASSWORD_FILE:-}" ]]; then
    # The file's content without a final line feed.
    local text
    text=$(<"$QAVORIN_SIGN_PASSWORD_FILE")
    printf '%s' "$text"
  else
    printf '%s' "${QAVORIN_SIGN_PASSWORD:-}"
  fi
}

for file in "$@"; do
  [[ -f "$file" && ! -L "$file" ]] || fail "not a regular file: $file"
done
for file in "$@"; do
  if ((check)); then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    signed=$scratch/signed
  else
    signed="$file.signed.$$"
    rm -f "$signed"
  fi
  if ! password_input | setsid -w osslsigncode sign "${credentials[@]}" "${password[@]}" -h sha256 \
      -n "${QAVORIN_SIGN_DESCRIPTION:-Qavorin}" "${timestamp[@]}" \
      -in "$file" -out "$signed" >/dev/null 2>&1; then
    rm -f "$signed"
    fail "signing failed (certificate, key, password or time-stamping service): $file"
  fi
  if ((check)); then
    echo "sign: the certificate signs"
  else
    mv -f "$signed" "$file"
    echo "sign: signed $(basename "$file")"
  fi
done
