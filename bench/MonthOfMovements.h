// The month the whole-program benchmarks run over: one company's movements
// of February 2024, made as demo data, and the listing's packet of it.
#pragma once

#include "server/ServerHarness.h"

#include "DemoData.h"
#include "platform/SysUtils.h"

inline TDateTime MonthStart()
{
    return EncodeDate(2024, 2, 1);
}

inline TDateTime MonthEnd()
{
    return EncodeDate(2024, 2, 29);
}

// About this many movements (whole employees of seven movements each).
inline zentar::appserver::TDemoOptions MonthOfMovements(int movements)
{
    zentar::appserver::TDemoOptions demo;
    demo.Companies = 1;
    demo.EmployeesPerCompany = (movements + zentar::appserver::MovementsPerEmployeeMonth - 1)
        / zentar::appserver::MovementsPerEmployeeMonth;
    demo.Months = 1;
    demo.LastYear = 2024;
    demo.LastMonth = 2;
    return demo;
}

// The month's data packet as the screen lists it, through a client that logs in.
inline QString MonthListing(TServerRegistry& registry)
{
    zentar::appserver::test::TTestClient client(registry, QString());
    client.Login();
    const QString packet = client.Records(
        QStringLiteral("DtsPNmIcCrv"),
        {{"P_FEC_INIC", Variant::FromDate(MonthStart())}, {"P_FEC_FINA", Variant::FromDate(MonthEnd())}});
    client.Close();
    return packet;
}
