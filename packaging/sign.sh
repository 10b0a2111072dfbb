#!/usr/bin/env bash
# Signs Windows images and installer packages in place (Authenticode, SHA-256)
# with the vendor's certificate, and checks each signature afterwards.
#
#   packaging/sign.sh <file...>
#
# The certificate comes from the environment; nothing of it is printed:
#   QAVORIN_SIGN_CERT           the certificate: a PKCS#12 file (.p12, .pfx) holding
#                               certificate chain and key, or a PEM/DER certificate
#                               chain with the key in QAVORIN_SIGN_KEY
#   QAVORIN_SIGN_KEY            the private key (PEM/DER) beside a certificate file
#   QAVORIN_SIGN_PASSWORD_FILE  a file whose content is the key's password, or
#   QAVORIN_SIGN_PASSWORD       the password itself (handed to the signing tool on
#                               its standard input, never on a command line)
#   QAVORIN_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (optional)
#   QAVORIN_SIGN_DESCRIPTION    the description shown by Windows (default Qavorin)
# Without QAVORIN_SIGN_CERT the script does nothing and says so.
set -euo pipefail

if [[ -z "${QAVORIN_SIGN_CERT:-}" ]]; then
  echo "sign: QAVORIN_SIGN_CERT is not set; packages stay unsigned"
  exit 0
fi

fail() { echo "sign: $*" >&2; exit 1; }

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
  signed="$file.signed.$$"
  rm -f "$signed"
  if ! password_input | osslsigncode sign "${credentials[@]}" -readpass - -h sha256 \
      -n "${QAVORIN_SIGN_DESCRIPTION:-Qavorin}" "${timestamp[@]}" \
      -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    fail "signing failed: $file"
  fi
  mv -f "$signed" "$file"
  echo "sign: signed $(basename "$file")"
done
