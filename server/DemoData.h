// Deterministic demonstration data: companies, counterparties, movements of
// the three interface files, catalogues and the demo user.
#pragma once

#include "Database.h"

namespace zentar::appserver {

struct TDemoOptions {
    quint32 Seed = 20240101;
    int Companies = 2;
    int EmployeesPerCompany = 300;
    int Months = 3;
    // The last month of movements; 0 means the current month.
    int LastYear = 0;
    int LastMonth = 0;
    // Every n-th movement gets both sub-accounts set (account type "ERR").
    int BothSubAccountsEvery = 397;
};

inline const QString DemoUser = QStringLiteral("DEMO");
inline const QString DemoProgram = QStringLiteral("ZNmIccrv");

// Movement kinds (TIP_CONT) of the three files.
inline const QString TipContNomina = QStringLiteral("N");
inline const QString TipContProvisiones = QStringLiteral("P");
inline const QString TipContParafiscales = QStringLiteral("A");
inline constexpr int MovementsPerEmployeeMonth = 7;

// Fills the tables when the company table is empty; returns true when it did.
bool FillDemoData(TDatabase& db, const TDemoOptions& options = {});
// Creates the demo user, or gives it this password when it has another.
void EnsureDemoUser(TDatabase& db, const QString& password);

} // namespace zentar::appserver
