/*
 * Turns numeric codes into the names of a country, department, municipality and locality, one
 * query per level. Each deeper query also binds the codes above it, so a name is found only under
 * its own parents. Code screens the input first, so a malformed code raises before the database is
 * asked anything.
 */
#include "DivisionPolitica.h"

#include "platform/SysUtils.h"

#include <QSqlQuery>

namespace zentar::appserver {

namespace {

// A missing fourth code, a null and an empty value all give 0. The message counts positions from
// 1, so index 2 is reported as code 3.
int Code(const QVector<Variant>& codes, int i)
{
    if (i >= codes.size() || VarIsNull(codes[i]) || VarIsEmpty(codes[i]))
        return 0;
    if (VarIsArray(codes[i]))
        throw Exception(QStringLiteral("DiviPol: el código %1 no es un número").arg(i + 1));
    try {
        return codes[i].ToInt();
    } catch (const Exception&) {
        throw Exception(QStringLiteral("DiviPol: el código %1 no es un número").arg(i + 1));
    }
}

QString NameOf(TDatabase& db, const QString& sql, const QVariantList& values)
{
    const auto row = db.FirstRow(sql, values);
    return row ? Trim((*row)[0].toString()) : NoExisteText;
}

} // namespace

QVector<Variant> DivisionNames(TDatabase& db, const QVector<Variant>& codes)
{
    if (codes.size() < 3 || codes.size() > 4)
        throw Exception(QStringLiteral("DiviPol: se esperan los códigos de país, departamento, municipio y localidad"));
    const int pais = Code(codes, 0);
    const int dpto = Code(codes, 1);
    const int mpio = Code(codes, 2);
    const int loca = Code(codes, 3);
    // Code 0 is never found at any level, as the catalogues' filters have it.
    const QString level = QStringLiteral("SELECT nom_mpio FROM GN_DIVIP WHERE cod_pais = ? AND cod_dpto = ? "
                                         "AND cod_mpio = ? AND cod_loca = ? AND %1 > 0");
    const QString nomPais = pais > 0 ? NameOf(db, QStringLiteral("SELECT nom_pais FROM GN_PAISE WHERE cod_pais = ?"), {pais})
                                     : NoExisteText;
    // The row that names a department has 0 in both deeper codes, and a municipality's row has 0
    // for the locality. The level's own code must be above 0, or department 0 would match a row of
    // another level.
    const QString nomDpto = NameOf(db, level.arg(QStringLiteral("cod_dpto")), {pais, dpto, 0, 0});
    const QString nomMpio = NameOf(db, level.arg(QStringLiteral("cod_mpio")), {pais, dpto, mpio, 0});
    const QString nomLoca = loca == 0 ? QString() : NameOf(db, level.arg(QStringLiteral("cod_loca")), {pais, dpto, mpio, loca});
    return {nomPais, nomDpto, nomMpio, nomLoca};
}

} // namespace zentar::appserver
