// A share's row in GN_RGPRO, which the progress provider reads.
#pragma once

#include "Database.h"
#include "platform/SysUtils.h"

#include <QSqlQuery>
#include <QString>

#include <optional>

namespace zentar::appserver {

struct TProgressKey {
    int Company = 0;
    int32_t Session = 0;
    QString User;
    QString Program;
    int32_t Thread = 1;
};

// What the row holds besides its key, cut to the columns' widths.
struct TProgressValues {
    double CodEmpl = 0;
    QString NomEmpl;
    int Total = 0;
    QString Description;
    int Done = 0;
    TDateTime ActHora = 0;
};

// Replaces any earlier row of the same share with a fresh one.
void InsertProgressRow(TDatabase& db, const TProgressKey& key, const TProgressValues& values);

// Updates rows on one thread's connection, the statement prepared once.
class TProgressRowWriter {
public:
    explicit TProgressRowWriter(TDatabase& db) : FDb(db) {}
    void Write(const TProgressKey& key, const TProgressValues& values);

private:
    TDatabase& FDb;
    std::optional<QSqlQuery> FUpdate;
};

} // namespace zentar::appserver
