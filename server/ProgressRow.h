// A share's row in GN_RGPRO, which the progress provider reads.
#pragma once

#include "Database.h"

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

class TProgressRow {
public:
    TProgressRow(TDatabase& db, TProgressKey key) : FDb(db), FKey(std::move(key)) {}

    // Replaces any earlier row of the same share. On the thread that then
    // calls Update: the update is prepared once on its connection.
    void Start(int total, const QString& description);
    void Update(double codEmpl, const QString& nomEmpl, int done, const QString& description);

private:
    TDatabase& FDb;
    TProgressKey FKey;
    int FTotal = 0;
    std::optional<QSqlQuery> FUpdate; // prepared once: one round trip per record
};

} // namespace zentar::appserver
