// The period listing made as it is sent and read as it comes: the packet a
// client of Invoke reassembles, and the text a client that takes it as the
// rows are read gets, are the whole packet of the rows byte for byte, and the
// records read on the way are the ones the whole text gives, field by field,
// in-process and over gRPC.
#include "BackendTest.h"

#include "MovementsQuery.h"
#include "Packet.h"
#include "platform/DataPacket.h"
#include "support/CollectedText.h"
#include "support/PacketDump.h"

#include <QSqlQuery>

using namespace zentar::appserver;
using namespace zentar::appserver::test;

namespace {

constexpr int kManyMovements = 30000; // several wire chunks and parsed pieces

class StreamedListing : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || H().ScalarInt("SELECT COUNT(*) FROM NM_NCMOV WHERE RMT_MOVI >= 700000") > 0)
            return;
        struct TMovement {
            QVariant CcoRela, ObsErva, CodClav, ValTran;
        };
        const QVariant null(QMetaType(QMetaType::QString));
        const TMovement awkward[] = {
            {null, null, "", 12},
            {"PEÑA", QString::fromUtf8("€ 1.000 — nómina 😀"), "K\"<&>'", 0.1},
            {"", "   ", null, -7},
            {QString::fromUtf8("a𝄞b"), QString::fromUtf8("ctl \x01\x1f\t\r\n fin"), "   ",
             QVariant(QMetaType(QMetaType::Double))},
        };
        int id = 690000;
        for (const TMovement& m : awkward)
            H().Db().Exec("INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                          "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) VALUES (?, 1, 'N', '2023-08-10 08:00:00', "
                          "?, ?, '1105', ?, ?, ?, '4', '.')",
                          {++id, m.CcoRela, m.ObsErva, m.CodClav, id - 680000, m.ValTran});
        H().Db().Exec(QStringLiteral(
                          "INSERT INTO NM_NCMOV (RMT_MOVI, COD_EMPR, TIP_CONT, FEC_PROC, CCO_RELA, OBS_ERVA, COD_CUEN, "
                          "COD_CLAV, COD_TERC, VAL_TRAN, SUB_CUE1, SUB_CUE2) "
                          "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < %1) "
                          "SELECT 700000 + I, 1, 'C', '2023-08-10 23:59:59.999', 'CC' || I, "
                          "CAST(? AS VARCHAR(250)) || I, '1105', 'K' || I, I, I * 1.25, '4', '.' FROM N")
                          .arg(kManyMovements),
                      {QString::fromUtf8("ñ é € 😀 <&\"'> ")});
    }
    static QVector<QPair<QString, Variant>> Range(TDateTime a, TDateTime b)
    {
        return {{"P_FEC_INIC", Variant::FromDate(a)}, {"P_FEC_FINA", Variant::FromDate(b)}};
    }
    // The whole packet of the range's rows as Qt SQL reads them.
    QString WholePacket(TDateTime a, TDateTime b)
    {
        TPacketBuilder packet({{"TIP_CONT", ftFixedChar, 1}, {"FEC_PROC", ftDateTime, 0},
                               {"CCO_RELA", ftFixedChar, 30}, {"OBS_ERVA", ftFixedChar, 250},
                               {"COD_CUEN", ftFixedChar, 30}, {"COD_CLAV", ftFixedChar, 15}, {"COD_TERC", ftFloat, 0},
                               {"VAL_TRAN", ftFloat, 0}, {"TIP_CUEN", ftFixedChar, 20}});
        QSqlQuery q = ExecNamed(H().Db().Connection(), MovementsStatement(), MovementBinds({a, b, 1}));
        packet.AddQueryRows(q);
        return packet.Xml();
    }
};
ZENTAR_BACKEND_SUITE(StreamedListing);

TEST_P(StreamedListing, ReassembledAndReadOnTheWayItIsTheWholePacket)
{
    struct TCase {
        TDateTime From, To;
        size_t Rows;
    };
    const TCase cases[] = {
        {Day(2023, 8, 10), Day(2023, 8, 11), size_t(kManyMovements) + 4},
        {Day(2023, 9, 1), Day(2023, 9, 2), 0}, // a packet of no rows
    };
    for (const TCase& c : cases) {
        const QString whole = WholePacket(c.From, c.To);
        const QByteArray wholeUtf8 = whole.toUtf8();
        const TPacketContent wholeRead = ReadDataPacket(wholeUtf8.constData(), size_t(wholeUtf8.size()), false);
        ASSERT_EQ(wholeRead.Store->RowCount(), c.Rows);
        for (const TTransport transport : {TTransport::InProcess, TTransport::Grpc}) {
            auto client = H().LoggedIn(transport);
            const QString reassembled = client->Records("DtsPNmIcCrv", Range(c.From, c.To));
            EXPECT_TRUE(reassembled == whole) << c.Rows << " rows";
            TDataPacketReader reader;
            ASSERT_TRUE(client->RecordsText("DtsPNmIcCrv", Range(c.From, c.To), reader));
            EXPECT_EQ(PacketDump(reader.Finish()), PacketDump(wholeRead)) << c.Rows << " rows";
            TCollectedText text; // as the rows were read
            ASSERT_TRUE(client->RecordsText("DtsPNmIcCrv", Range(c.From, c.To), text));
            EXPECT_TRUE(text.Text == whole) << c.Rows << " rows";
            if (c.Rows > 0) {
                EXPECT_GT(text.Pieces, 8) << "the text comes as it is made";
            }
        }
    }
}

} // namespace
