#!/usr/bin/env bash
# The interface files as a user would make them with the shell alone: one
# pipeline per file (payroll, provisions, parafiscal contributions), the
# database's own client selecting the lines in the files' layout, iconv to
# Windows-1252 and gpg encrypting each to the receiver's key (armoured,
# AES-256, no compression, as the screen writes them). pipeline_bench runs
# it beside zentar-host.
#
#   bench/interface_pipeline.sh sqlite DATABASE KEYRING FOLDER FROM TO [COMPANY]
#   bench/interface_pipeline.sh pg KEYRING FOLDER FROM TO [COMPANY]
#
# FROM and TO are yyyy-mm-dd; pg takes its connection from PGHOST, PGPORT,
# PGUSER, PGPASSWORD and PGDATABASE. Writes FOLDER/NOMINA.TXT.pgp,
# FOLDER/PROVISIONES.TXT.pgp and FOLDER/PARAFISCALES.TXT.pgp.
set -euo pipefail

usage() { sed -n '1d; /^set /q; s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then usage; exit 0; fi
if [ $# -lt 5 ]; then usage >&2; exit 2; fi
engine="$1"; shift
database=""
if [ "$engine" = sqlite ]; then database="$1"; shift; fi
keyring="$1" folder="$2" from="$3" to="$4" company="${5:-1}"
# Only these shapes reach the statements' parameters.
date_re='^[0-9]{4}-[0-9]{2}-[0-9]{2}$'
[[ "$from" =~ $date_re && "$to" =~ $date_re && "$company" =~ ^[0-9]+$ ]] \
  || { echo "interface_pipeline.sh: dates are yyyy-mm-dd and the company a number" >&2; exit 2; }

# A field as the files carry it: trimmed, "|" and line breaks as blanks.
sqlite_field() { echo "replace(replace(replace(trim(ifnull($1, ''), ' '||char(9,10,11,12,13)), '|', ' '), char(13), ' '), char(10), ' ')"; }
pg_field() { echo "translate(btrim(coalesce($1, ''), ' '||chr(9)||chr(10)||chr(11)||chr(12)||chr(13)), '|'||chr(13)||chr(10), '   ')"; }
# The account type the screen lists (ERR: both sub-accounts set, left out).
TIP_CUEN="CASE WHEN SUB_CUE2<>'.' AND SUB_CUE2<>'0' AND SUB_CUE1<>'.' AND SUB_CUE1<>'0' THEN 'ERR'
  WHEN SUB_CUE1<>'.' AND SUB_CUE1<>'0' THEN SUB_CUE1 WHEN SUB_CUE2<>'.' AND SUB_CUE2<>'0' THEN SUB_CUE2 ELSE 'OL' END"

SQLITE_LINES="SELECT $(sqlite_field TIP_CONT) || '|' || strftime('%Y%m%d', FEC_PROC) || '|' || $(sqlite_field COD_CUEN)
  || '|' || $(sqlite_field TIP_CUEN) || '|' || $(sqlite_field CCO_RELA) || '|' || $(sqlite_field COD_CLAV)
  || '|' || CASE WHEN COD_TERC = CAST(COD_TERC AS INTEGER) THEN printf('%.0f', COD_TERC) ELSE printf('%.2f', COD_TERC) END
  || '|' || printf('%.2f', VAL_TRAN) || '|' || $(sqlite_field OBS_ERVA)
FROM (SELECT *, $TIP_CUEN AS TIP_CUEN FROM NM_NCMOV
      WHERE COD_EMPR = @company AND date(FEC_PROC) BETWEEN @from AND @to AND upper(trim(TIP_CONT)) = @kind)
WHERE trim(TIP_CUEN) <> 'ERR' ORDER BY FEC_PROC, COD_TERC, RMT_MOVI;"

# COPY's text format would escape a backslash or a tab inside a field.
PG_LINES="COPY (SELECT $(pg_field TIP_CONT) || '|' || to_char(FEC_PROC, 'YYYYMMDD') || '|' || $(pg_field COD_CUEN)
  || '|' || $(pg_field TIP_CUEN) || '|' || $(pg_field CCO_RELA) || '|' || $(pg_field COD_CLAV)
  || '|' || round(COD_TERC::numeric, CASE WHEN COD_TERC = trunc(COD_TERC) THEN 0 ELSE 2 END)::text
  || '|' || round(VAL_TRAN::numeric, 2)::text || '|' || $(pg_field OBS_ERVA)
FROM (SELECT *, $TIP_CUEN AS TIP_CUEN FROM NM_NCMOV
      WHERE COD_EMPR = :company AND FEC_PROC::date BETWEEN :'from' AND :'to' AND upper(btrim(TIP_CONT)) = :'kind') m
WHERE btrim(TIP_CUEN) <> 'ERR' ORDER BY FEC_PROC, COD_TERC, RMT_MOVI) TO STDOUT;"

lines() {
  local kind="$1"
  case "$engine" in
    sqlite)
      sqlite3 -batch -readonly -noheader -list -newline $'\r\n' \
        -cmd ".parameter set @company $company" -cmd ".parameter set @from \"'$from'\"" \
        -cmd ".parameter set @to \"'$to'\"" -cmd ".parameter set @kind \"'$kind'\"" "$database" "$SQLITE_LINES" ;;
    pg)
      psql -X -q -v ON_ERROR_STOP=1 -v company="$company" -v from="$from" -v to="$to" -v kind="$kind" \
        <<<"$PG_LINES" | sed 's/$/\r/' ;;
    *) echo "interface_pipeline.sh: unknown engine $engine" >&2; exit 2 ;;
  esac
}

for file in N:NOMINA P:PROVISIONES A:PARAFISCALES; do
  lines "${file%%:*}" | iconv -f UTF-8 -t WINDOWS-1252 \
    | gpg --batch --no-tty --quiet --yes --recipient-file "$keyring" --encrypt --armor \
          --compress-algo none --cipher-algo AES256 -o "$folder/${file#*:}.TXT.pgp"
done
