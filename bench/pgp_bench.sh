#!/usr/bin/env bash
# Armoured encryption of one 256 MiB file to one RSA-2048 recipient: our
# writer (pgp_bench) against gpg and the rnp command with the same settings
# (AES-256 with MDC, no compression), run in turn, with the peak memory of
# ours for a 16 MiB and a 256 MiB file; then the same signed in the same
# pass by an RSA-2048 sender (SHA-512, the hash GnuPG's keys prefer, for
# all three). Prints medians and ratios.
#
#   bench/pgp_bench.sh [BUILD_DIR] [RUNS]      (defaults: build-release or build, 5)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '1d; /^set /q; s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  exit 0
fi
BUILD="${1:-}"
if [ -z "$BUILD" ]; then
  if [ -x "$ROOT/build-release/bin/pgp_bench" ]; then BUILD="$ROOT/build-release"; else BUILD="$ROOT/build"; fi
fi
RUNS="${2:-5}"
OURS="$BUILD/bin/pgp_bench"
for tool in gpg rnp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "pgp_bench.sh: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
[ -x "$OURS" ] || { echo "pgp_bench.sh: build $OURS first" >&2; exit 1; }

WORK="$(mktemp -d /tmp/pgpbench-XXXXXX)"
export GNUPGHOME="$WORK/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$WORK"' EXIT
G=(gpg --batch --no-tty --quiet --pinentry-mode loopback --passphrase "")

echo "debug-quick-random" > "$GNUPGHOME/gpg-agent.conf"
"${G[@]}" --quick-gen-key "Bench Receptor <bench@example.com>" rsa2048 sign 0 2>/dev/null
FPR="$(gpg --list-keys --with-colons bench@example.com 2>/dev/null | awk -F: '/^fpr/{print $10; exit}')"
"${G[@]}" --quick-add-key "$FPR" rsa2048 encr 0 2>/dev/null
gpg --export "$FPR" > "$WORK/rsa.gpg"
SUBKEY="$(gpg --list-keys --with-colons "$FPR" 2>/dev/null | awk -F: '/^sub/{print $5; exit}')"
"${G[@]}" --quick-gen-key "Bench Emisor <emisor@example.com>" rsa2048 sign 0 2>/dev/null
SENDER="$(gpg --list-keys --with-colons emisor@example.com 2>/dev/null | awk -F: '/^fpr/{print $10; exit}')"
"${G[@]}" --export-secret-keys "$SENDER" > "$WORK/sender-sec.gpg"
# rnp reads the recipient and the sender from a home of its own.
mkdir -m 700 "$WORK/rnphome"
gpg --export "$FPR" "$SENDER" > "$WORK/rnphome/pubring.gpg"
cp "$WORK/sender-sec.gpg" "$WORK/rnphome/secring.gpg"

head -c $((256 << 20)) /dev/urandom > "$WORK/big.bin"
head -c $((16 << 20)) /dev/urandom > "$WORK/small.bin"

ours()  { "$OURS" "$WORK/rsa.gpg" "$1" "$2"; }
gpgcmd() { gpg --batch --yes --no-tty --quiet --recipient-file "$WORK/rsa.gpg" --encrypt --armor \
             --compress-algo none --cipher-algo AES256 -o "$2" "$1"; }
rnpcmd() { rnp --keyfile "$WORK/rsa.gpg" --encrypt -r "$SUBKEY" --armor --cipher AES256 -z 0 \
             --overwrite --output "$2" "$1" >/dev/null; }
ourssign() { "$OURS" --sign "$WORK/sender-sec.gpg" "$WORK/rsa.gpg" "$1" "$2"; }
gpgsign() { gpg --batch --yes --no-tty --quiet --recipient-file "$WORK/rsa.gpg" --local-user "$SENDER" \
              --sign --encrypt --armor --digest-algo SHA512 --compress-algo none --cipher-algo AES256 -o "$2" "$1"; }
rnpsign() { rnp --homedir "$WORK/rnphome" --sign --encrypt -r "$SUBKEY" -u "$SENDER" --armor --hash SHA512 \
              --cipher AES256 -z 0 --overwrite --output "$2" "$1" >/dev/null; }

# One run: "wall-seconds peak-KiB".
measure() {
  local fn="$1" in="$2" out="$3"
  export -f ours gpgcmd rnpcmd ourssign gpgsign rnpsign
  export OURS WORK SUBKEY SENDER
  /usr/bin/time -f "%e %M" -o "$WORK/time" bash -c "$fn '$in' '$out'"
  cat "$WORK/time"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Every output decrypts to the input (and the signed ones verify) before
# anything is timed.
for fn in ours gpgcmd rnpcmd ourssign gpgsign rnpsign; do
  $fn "$WORK/small.bin" "$WORK/check.asc"
  gpg --batch --quiet --status-fd 3 --decrypt "$WORK/check.asc" 2>/dev/null 3>"$WORK/status" | cmp -s - "$WORK/small.bin" \
    || { echo "pgp_bench.sh: $fn wrote a message that does not decrypt to its input" >&2; exit 1; }
  case "$fn" in *sign)
    grep -q "^\[GNUPG:\] GOODSIG" "$WORK/status" \
      || { echo "pgp_bench.sh: $fn wrote a signature gpg does not verify" >&2; exit 1; } ;;
  esac
done

: > "$WORK/ours.t"; : > "$WORK/gpg.t"; : > "$WORK/rnp.t"; : > "$WORK/small.t"
: > "$WORK/ourssign.t"; : > "$WORK/gpgsign.t"; : > "$WORK/rnpsign.t"; : > "$WORK/smallsign.t"
for ((i = 0; i < RUNS; i++)); do
  measure ours "$WORK/big.bin" "$WORK/ours.asc" >> "$WORK/ours.t"
  measure gpgcmd "$WORK/big.bin" "$WORK/gpg.asc" >> "$WORK/gpg.t"
  measure rnpcmd "$WORK/big.bin" "$WORK/rnp.asc" >> "$WORK/rnp.t"
  measure ours "$WORK/small.bin" "$WORK/small.asc" >> "$WORK/small.t"
  measure ourssign "$WORK/big.bin" "$WORK/ours.asc" >> "$WORK/ourssign.t"
  measure gpgsign "$WORK/big.bin" "$WORK/gpg.asc" >> "$WORK/gpgsign.t"
  measure rnpsign "$WORK/big.bin" "$WORK/rnp.asc" >> "$WORK/rnpsign.t"
  measure ourssign "$WORK/small.bin" "$WORK/small.asc" >> "$WORK/smallsign.t"
done

wall() { awk '{print $1}' "$WORK/$1.t" | median; }
peak() { awk '{print $2 / 1024}' "$WORK/$1.t" | median; }
OW=$(wall ours); GW=$(wall gpg); RW=$(wall rnp)
printf 'armoured encryption of 256 MiB to one RSA-2048 key, median of %d runs (wall seconds, peak MiB)\n' "$RUNS"
printf '  ours  %6.2f s  %6.1f MiB\n' "$OW" "$(peak ours)"
printf '  gpg   %6.2f s  %6.1f MiB\n' "$GW" "$(peak gpg)"
printf '  rnp   %6.2f s  %6.1f MiB\n' "$RW" "$(peak rnp)"
calc() { awk "BEGIN {print $1}"; }
printf 'ratios: ours/gpg %.2f   ours/rnp %.2f\n' "$(calc "$OW / $GW")" "$(calc "$OW / $RW")"
printf 'peak memory of ours: 16 MiB file %.1f MiB, 256 MiB file %.1f MiB (difference %.1f MiB)\n' \
  "$(peak small)" "$(peak ours)" "$(calc "$(peak ours) - $(peak small)")"

OW=$(wall ourssign); GW=$(wall gpgsign); RW=$(wall rnpsign)
printf 'armoured sign+encrypt of 256 MiB, RSA-2048 sender and recipient, median of %d runs (wall seconds, peak MiB)\n' "$RUNS"
printf '  ours  %6.2f s  %6.1f MiB\n' "$OW" "$(peak ourssign)"
printf '  gpg   %6.2f s  %6.1f MiB\n' "$GW" "$(peak gpgsign)"
printf '  rnp   %6.2f s  %6.1f MiB\n' "$RW" "$(peak rnpsign)"
printf 'ratios: ours/gpg %.2f   ours/rnp %.2f\n' "$(calc "$OW / $GW")" "$(calc "$OW / $RW")"
printf 'peak memory of ours signing: 16 MiB file %.1f MiB, 256 MiB file %.1f MiB (difference %.1f MiB)\n' \
  "$(peak smallsign)" "$(peak ourssign)" "$(calc "$(peak ourssign) - $(peak smallsign)")"
