// Names of a country, department, municipality and locality from the
// political-division catalogues, for the "DiviPol" method.
#pragma once

#include "Database.h"
#include "platform/Variants.h"

#include <QVector>

namespace zentar::appserver {

inline const QString NoExisteText = QStringLiteral("NO EXISTE");

// codes: country, department, municipality and, optionally, locality (null
// counts as 0). Returns the four names: "NO EXISTE" for a code the
// catalogue lacks, an empty locality name for locality 0. Raises Exception
// for codes that are not numbers.
QVector<Variant> DivisionNames(TDatabase& db, const QVector<Variant>& codes);

} // namespace zentar::appserver
