// A share's row in GN_RGPRO, which the progress provider reads.
#pragma once

#include "Database.h"

#include <QString>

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

    // Replaces any earlier row of the same share.
    void Start(int total, const QString& description);
    void Update(double codEmpl, const QString& nomEmpl, int done, const QString& description);

private:
    TDatabase& FDb;
    TProgressKey FKey;
    int FTotal = 0;
};

} // namespace zentar::appserver
