// The process client's configuration, thread plan and key ranges, without a
// server: the rules that decide how many shares run and what each covers.
#include "framework/Ugnproce.h"
#include "platform/DBClient.h"
#include "platform/Dialogs.h"
#include "diagnostics/uTovHelpers.Data.h"
#include "process/ufrmTovProgreso.h"
#include "process/uTovProcesoClient.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// A client data set with a string key K (one record per character of
// pLlaves) and a record number N.
std::unique_ptr<TClientDataSet> Datos(const QString& pLlaves)
{
    // N keeps the order of entry, so a test can sort by K and still tell where a record came from:
    // in "CABAC" the first A has N = 2.
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs().Add(QStringLiteral("K"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("N"), ftInteger);
    ds->CreateDataSet();
    for (int i = 0; i < pLlaves.size(); ++i) {
        ds->Append();
        ds->FieldByName(QStringLiteral("K"))->SetAsString(pLlaves.mid(i, 1));
        ds->FieldByName(QStringLiteral("N"))->SetAsInteger(i + 1);
        ds->Post();
    }
    return ds;
}

std::unique_ptr<TClientDataSet> DatosN(int n)
{
    return Datos(QString(n, u'x'));
}

class ClienteTest : public TempUserFolders {
protected:
    void SetUp() override
    {
        TempUserFolders::SetUp();
        ResetSessionGlobals();
        // The session is filled in before the client is made, because the constructor copies the
        // user, session number and connection data from these globals and throws when the company
        // is not a number.
        gStCodiEmpr = QStringLiteral("1");
        gStCodiUsua = QStringLiteral("DEMO");
        gStNombProg = QStringLiteral("ZNmIccrv");
        gInSessionID = 4711;
        Dlg = std::make_shared<TScriptedDialogs>();
        SetDialogs(Dlg);
        Cliente = std::make_unique<TovProcesoClient>(nullptr, ConexionHost());
    }
    void TearDown() override
    {
        Cliente.reset();
        SetDialogs(nullptr);
        ResetSessionGlobals();
        TempUserFolders::TearDown();
    }
    std::shared_ptr<TScriptedDialogs> Dlg;
    std::unique_ptr<TovProcesoClient> Cliente;
};

TEST_F(ClienteTest, ConstructionTakesTheSessionAndTheDefaults)
{
    gStProtocolo = QStringLiteral("GRPC");
    gStParSrv = QStringLiteral("grpc://h:1");
    gStAliasCnx = QStringLiteral("ZENTAR");
    gStPassUsua = QStringLiteral("secreto");
    gStTipoUsuario = QStringLiteral("U");
    gStDirIP = QStringLiteral("10.1.2.3");
    TovProcesoClient c(nullptr, ConexionHost());
    EXPECT_EQ(c.StCodiUsua(), QStringLiteral("DEMO"));
    EXPECT_EQ(c.InSessionID(), 4711);
    EXPECT_EQ(c.InCodiEmpr(), 1);
    EXPECT_EQ(c.ParamCNX.StProtocolo(), QStringLiteral("GRPC"));
    EXPECT_EQ(c.ParamCNX.StParSrv(), QStringLiteral("grpc://h:1"));
    EXPECT_EQ(c.ParamCNX.StPassUsua(), QStringLiteral("secreto"));
    EXPECT_EQ(c.ParamCNX.StDirIP(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(c.GenericProcesar(), QStringLiteral("Procesar"));
    EXPECT_EQ(c.GenericProgreso(), QStringLiteral("Progreso"));
    EXPECT_EQ(c.NumeroHilos(), 1);
    EXPECT_FALSE(c.EsMultiHilo());
    EXPECT_EQ(c.StTituloRpt(), QStringLiteral("Reporte de Errores"));
    EXPECT_EQ(c.WarningMessage(),
              QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                             "Una vez terminado el proceso se indicará la finalización del mismo."));
    EXPECT_EQ(c.ProgressBuffer(), 1);
    EXPECT_FALSE(c.DebugMode() || c.ManejaTrx() || c.ManejaLogCache());
    EXPECT_EQ(c.ovParams->Count(), 0);
    EXPECT_NE(c.gDtmLibre(), nullptr);
    EXPECT_EQ(c.DataIn().ArrayCount(), 0);
    // The company is read afresh, leniently, at each call.
    gStCodiEmpr = QStringLiteral("x");
    EXPECT_EQ(c.InCodiEmpr(), -1);
    gStCodiEmpr = QStringLiteral("zz");
    EXPECT_THROW(TovProcesoClient(nullptr, ConexionHost()), Exception);
    TregParamCNX p = c.ParamCNX;
    p.Inicializar();
    EXPECT_TRUE(p.StAliasCnx().isEmpty() && p.StPassUsua().isEmpty() && p.StTipoUsuario().isEmpty()
                && p.StDirIP().isEmpty() && p.StParSrv().isEmpty() && p.StProtocolo().isEmpty());
}

// The count is the smallest of the request, the form's NumMaxHilos and a fixed ceiling of 20, but
// at least 1. A request of 50 gives 20 under a form limit of 30 and 4 under a limit of 4; requests
// of 0 and -5 give 1.
TEST_F(ClienteTest, TheThreadCountRule)
{
    struct Caso {
        int Pedido;
        int16_t LimiteForma;
        int Esperado;
    };
    for (const Caso& k : {Caso{0, 30, 1}, Caso{-5, 30, 1}, Caso{50, 30, 20}, Caso{50, 4, 4}, Caso{3, 30, 3},
                          Caso{20, 20, 20}}) {
        TFrmFormaProcesos forma;
        forma.NumMaxHilos = k.LimiteForma;
        TovProcesoClient c(&forma, ConexionHost());
        EXPECT_EQ(c.FormaBase(), &forma);
        c.setNumHilos(k.Pedido);
        EXPECT_EQ(c.NumeroHilos(), k.Esperado) << k.Pedido << " with a limit of " << k.LimiteForma;
    }
    // Without a host form the ceiling alone.
    Cliente->SetNumeroHilos(50);
    EXPECT_EQ(Cliente->NumeroHilos(), 20);
}

// The expected counts follow integer division: while C / N is above the minimum, N stands;
// otherwise the count becomes C / minimum + 1. For 45 records, 8 threads and a minimum of 10, 45 /
// 8 = 5 is too few, so the count is 45 / 10 + 1 = 5. An exact match also counts as too few: 100 /
// 4 = 25 with a minimum of 25 gives 100 / 25 + 1 = 5.
TEST_F(ClienteTest, TheMinimumPerThreadAdjustsTheCount)
{
    struct Caso {
        int C, N, Minimo, Esperado;
    };
    for (const Caso& k : {Caso{1000, 8, 10, 8}, Caso{100, 10, 10, 11}, Caso{45, 8, 10, 5}, Caso{5, 4, 10, 1},
                          Caso{100, 4, 25, 5}, Caso{100, 4, 30, 4}}) {
        auto ds = DatosN(k.C);
        // Init comes first because it puts the minimum back to 10 and would undo
        // setMinRegistrosHilo. The data must be set before the adjustment, which works on its
        // record count.
        Cliente->Init()->setConsulta(ds.get(), QString())->setMinRegistrosHilo(k.Minimo)->setNumHilos(k.N);
        Cliente->AjustarNumeroHilos();
        EXPECT_EQ(Cliente->NumeroHilos(), k.Esperado) << "C=" << k.C << " N=" << k.N << " min=" << k.Minimo;
    }
}

// The minimum lives in the global gInMinRegHilo, not in the client, so a value set for one run
// stays for the next until Init restores 10.
TEST_F(ClienteTest, MinimumRecordsPerThreadIsAtLeastTenAndInitResetsIt)
{
    Cliente->SetDebugMode(true);
    Cliente->setMinRegistrosHilo(5);
    EXPECT_EQ(gInMinRegHilo, 10);
    Cliente->setMinRegistrosHilo(25);
    EXPECT_EQ(gInMinRegHilo, 25);
    EXPECT_TRUE(Cliente->ovLog()->GetLog().contains(QStringLiteral("Minimo Regs por Hilo =25")));
    Cliente->Init();
    EXPECT_EQ(gInMinRegHilo, 10);
}

// Without a key each thread gets R = C / N records, rounded down, and the last one also takes the
// remainder: 103 records over 4 threads give R = 25, so the fourth runs from 76 to 103. Bounds
// start at 1 and are inclusive; no records give 0 to 0.
TEST_F(ClienteTest, RangesWithoutAKey)
{
    struct Caso {
        int C, N;
        QList<QPair<int, int>> Rangos;
    };
    for (const Caso& k : {Caso{100, 3, {{1, 33}, {34, 66}, {67, 100}}},
                          Caso{103, 4, {{1, 25}, {26, 50}, {51, 75}, {76, 103}}}, Caso{250, 1, {{1, 250}}},
                          Caso{0, 1, {{0, 0}}}}) {
        auto ds = DatosN(k.C);
        Cliente->Init()->setConsulta(ds.get(), QString())->setNumHilos(k.N);
        const int R = k.N > 1 ? k.C / k.N : k.C;
        for (int t = 1; t <= k.Rangos.size(); ++t) {
            // No expected range holds -1, so a bound that CalcularRango left unset would show,
            // even in the empty case that expects 0.
            int lo = -1, hi = -1;
            Cliente->CalcularRango(t, R, lo, hi);
            EXPECT_EQ((QPair<int, int>(lo, hi)), k.Rangos[t - 1]) << "C=" << k.C << " thread " << t;
        }
    }
}

// A range first reaches R records on and then grows until the key changes. For AABBBCDDDE with 3
// threads R = 3: record 3 is the first B, so the first range runs on to record 5; the second
// starts at 6, would end at 8 among the Ds and runs to 9; the last gets record 10.
TEST_F(ClienteTest, KeyRangesNeverSplitAKey)
{
    struct Caso {
        const char* Llaves;
        int N;
        QList<QPair<int, int>> Rangos;
    };
    for (const Caso& k : {Caso{"AABBBCDDDE", 3, {{1, 5}, {6, 9}, {10, 10}}},
                          Caso{"AAAAAABBBB", 3, {{1, 6}, {7, 10}}}, Caso{"AAAAAAAAAA", 3, {{1, 10}}},
                          Caso{"ABCDEFGHIJ", 3, {{1, 3}, {4, 6}, {7, 10}}},
                          // Not indexed on the key: each later equal key widens the range by one.
                          Caso{"ABAB", 2, {{1, 3}, {4, 4}}}}) {
        auto ds = Datos(QString::fromLatin1(k.Llaves));
        TCampos campos;
        campos.SetDataset(ds.get());
        campos.SetCamposLlave(QStringLiteral("K"));
        campos.SetRegistrosPorHilo(ds->RecordCount() / k.N);
        campos.SetNumHilos(k.N);
        QList<QPair<int, int>> rangos;
        // GetNextMaxMin goes on from the previous Maximo, so one TCampos has to serve the threads
        // in order from 1. Long keys can use up the records early: AAAAAABBBB is covered by two
        // ranges, and the loop stops before asking for a third.
        for (int t = 1; t <= k.N && campos.Maximo() < ds->RecordCount(); ++t) {
            campos.SetThreadId(t);
            // In ABAB with R = 2 the range would end at the B in record 2; the B in record 4
            // widens it by one, which gives 1 to 3 and leaves 4 to 4.
            campos.GetNextMaxMin();
            rangos << qMakePair(campos.Minimo(), campos.Maximo());
        }
        EXPECT_EQ(rangos, k.Rangos) << k.Llaves;
    }
}

TEST_F(ClienteTest, KeyRangeEdges)
{
    // Closed or empty data: nothing moves.
    TCampos vacio;
    auto sinDatos = DatosN(0);
    vacio.SetDataset(sinDatos.get());
    vacio.GetNextMaxMin();
    EXPECT_EQ(vacio.Minimo(), 0);
    EXPECT_EQ(vacio.Maximo(), 0);
    auto ds = Datos(QStringLiteral("ABCD"));
    auto primerRango = [&](TCampos& c, const QString& llave, int R, int N) {
        c.SetDataset(ds.get());
        c.SetCamposLlave(llave);
        c.SetRegistrosPorHilo(R);
        c.SetNumHilos(N);
        c.SetThreadId(1);
        c.GetNextMaxMin();
        return qMakePair(c.Minimo(), c.Maximo());
    };
    // A name that is no field compares as null: never separates records.
    TCampos c;
    // The plain share would be 1 to 2; as all records compare equal, the range runs on to record
    // 4.
    EXPECT_EQ(primerRango(c, QStringLiteral("NOHAY"), 2, 2), qMakePair(1, 4));
    // More per thread than records: the first takes all.
    TCampos grande;
    EXPECT_EQ(primerRango(grande, QStringLiteral("K"), 50, 3), qMakePair(1, 4));
    // Key names and siblings.
    c.SetCamposLlave(QStringLiteral("COD_EMPR;COD_EMPL"));
    EXPECT_EQ(c.CamposLlave(), QStringLiteral("COD_EMPR;COD_EMPL"));
    c.SetCamposLlave(QString());
    EXPECT_FALSE(c.SonHermanos());
    c.SetCamposLlave(QStringLiteral("K;NOHAY"));
    // AsignarValoresCampos remembers the key of the current record, and SonHermanos compares it
    // with the record the cursor is on now. On the same record A matches A, and the unknown field
    // is null on both sides; after Next, B differs from A.
    ds->First();
    c.AsignarValoresCampos();
    EXPECT_TRUE(c.SonHermanos());
    ds->Next();
    EXPECT_FALSE(c.SonHermanos());
}

TEST_F(ClienteTest, SetConsultaCopiesIndexesAndChecksTheKey)
{
    auto ds = Datos(QStringLiteral("CABAC"));
    ds->SetCommandText(QStringLiteral("SELECT K, N FROM T"));
    // The copy in Query() is indexed on the key when the source has no index. The A found by First
    // is the source's second record, which shows that the index is in use.
    Cliente->setConsulta(ds.get(), QStringLiteral("K"));
    EXPECT_EQ(Cliente->Query()->IndexFieldNames(), QStringLiteral("K"));
    EXPECT_EQ(Cliente->InCantReg(), 5);
    EXPECT_EQ(Cliente->StConsulta(), QStringLiteral("SELECT K, N FROM T"));
    Cliente->Query()->First();
    EXPECT_EQ(Cliente->Query()->FieldByName(QStringLiteral("K"))->AsString(), QStringLiteral("A"));
    // The caller's own index wins.
    ds->SetIndexFieldNames(QStringLiteral("N"));
    Cliente->setConsulta(ds.get(), QStringLiteral("K"));
    EXPECT_EQ(Cliente->Query()->IndexFieldNames(), QStringLiteral("N"));
    // The key's message, whether the caller's index stands (ds) or the key
    // would be indexed (a copy without one): the names are checked first.
    auto sinIndice = Datos(QStringLiteral("CABAC"));
    // One source has its own index on N, the other has none. K exists in both, so only the second
    // name may appear in the message.
    const struct {
        TClientDataSet* Datos;
        const char* Llave;
        const char* Faltantes;
    } casos[] = {{ds.get(), "K;COD_EMPL", "COD_EMPL"}, {sinIndice.get(), "K;NOPE", "NOPE"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Llave);
        try {
            Cliente->setConsulta(c.Datos, QString::fromLatin1(c.Llave));
            ADD_FAILURE() << "a missing key field must fail";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Error [TovProcesoClient] en definición de llave.\r"
                                     "No existen los campos: ")
                          + QString::fromLatin1(c.Faltantes));
        }
        // The copy stays open after the exception, so an open Query() does not mean that the key
        // was accepted.
        EXPECT_TRUE(Cliente->Query()->Active()) << "the copy is loaded before the check";
    }
}

TEST_F(ClienteTest, AMultiThreadedRunNeedsTheCopy)
{
    Cliente->setNumHilos(4);
    // The minimum is global and Init is not called here, so it is set by hand: 0 / 4 = 0 is below
    // it, and 0 / 10 + 1 = 1.
    gInMinRegHilo = 10;
    // No copy: C = 0, so the count falls to 1 and the run stays single.
    Cliente->AjustarNumeroHilos();
    EXPECT_EQ(Cliente->NumeroHilos(), 1);
}

TEST_F(ClienteTest, DataAccessAndResets)
{
    // Items count from 0, and the second argument is the answer for an index outside the array:
    // with three items, 2 gives the last one, while 3 and -1 give the 9.
    Cliente->SetDataOut(VarArrayOf({Variant(1), Variant(2), Variant(3)}));
    EXPECT_EQ(Cliente->getDataOut(2, 0).ToInt(), 3);
    EXPECT_EQ(Cliente->getDataOut(3, 9).ToInt(), 9);
    EXPECT_EQ(Cliente->getDataOut(-1, 9).ToInt(), 9);
    // New input clears the output, so results have to be read before the next SetVarDataIn.
    Cliente->SetVarDataIn(VarArrayOf({Variant(QStringLiteral("a"))}));
    EXPECT_EQ(Cliente->getDataIn(0, QString()).ToString(), QStringLiteral("a"));
    EXPECT_EQ(Cliente->getDataOut(0, 9).ToInt(), 9) << "Inicializar emptied the output";
}

TEST_F(ClienteTest, ErrorsAreCutTo4000CharactersForTheLibraryAndKeptWholeInTheLog)
{
    Cliente->SetDebugMode(true);
    Cliente->gDtmLibre()->InicLog();
    const QString largo = QString(5000, u'e');
    Cliente->GrabarError(largo);
    Cliente->GrabarError(Variant(7), QStringLiteral("corto"));
    TClientDataSet* errores = Cliente->gDtmLibre()->CdsRptErrores;
    // The count must be right before the cursor moves: with a row missing, Next would stay on the
    // last record and the second check would read the wrong text.
    ASSERT_EQ(errores->RecordCount(), 2);
    errores->First();
    const QString guardado = errores->FieldByName(QStringLiteral("TXT_ERRO"))->AsString();
    // Only the upper limit is checked here; the log, in contrast, must hold all 5000 characters.
    EXPECT_LE(guardado.size(), 4000);
    EXPECT_TRUE(Cliente->ovLog()->GetLog().contains(largo));
    errores->Next();
    EXPECT_TRUE(errores->FieldByName(QStringLiteral("TXT_ERRO"))->AsString().contains(QStringLiteral("corto")));
}

TEST_F(ClienteTest, TheDeveloperMenu)
{
    QMenuBar barra;
    Cliente->ConfigurarMenuDebug(&barra, true);
    ASSERT_EQ(barra.actions().size(), 1);
    EXPECT_EQ(barra.actions()[0]->text(), QStringLiteral("Opciones"));
    QMenu* menu = barra.actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    QStringList textos;
    for (QAction* a : menu->actions())
        textos << a->text();
    EXPECT_EQ(textos, (QStringList{QStringLiteral("Debug"), QStringLiteral("Log File"), QStringLiteral("Num.Threads")}));
    // "Debug" toggles the mark and the mode, whichever way it is reached.
    Cliente->MenuDebug()->trigger();
    EXPECT_TRUE(Cliente->MenuDebug()->isChecked());
    EXPECT_TRUE(Cliente->DebugMode());
    EXPECT_TRUE(Cliente->ovLog()->DebugMode());
    Cliente->MenuDebugClick();
    EXPECT_FALSE(Cliente->DebugMode());
    // "Num.Threads": a number through the rule, anything else keeps the count.
    Dlg->InputAnswers = {QStringLiteral("6"), QStringLiteral("abc"), QStringLiteral("99")};
    // Each click takes the next scripted answer. With no host form to lower it, 99 ends at the
    // ceiling of 20.
    Cliente->MenuNumThreadsClick();
    EXPECT_EQ(Cliente->NumeroHilos(), 6);
    Cliente->MenuNumThreadsClick();
    EXPECT_EQ(Cliente->NumeroHilos(), 6);
    Cliente->MenuNumThreadsClick();
    EXPECT_EQ(Cliente->NumeroHilos(), 20);
    // "Log File" with no file anywhere.
    Cliente->MenuLogFileClick();
    ASSERT_FALSE(Dlg->History.isEmpty());
    EXPECT_EQ(Dlg->History.last().Text, TovDevLog::MsgSinArchivo);

    QMenuBar sinHilos;
    TovProcesoClient otro(nullptr, ConexionHost());
    otro.ConfigurarMenuDebug(&sinHilos, false);
    EXPECT_EQ(sinHilos.actions()[0]->menu()->actions().size(), 2);
}

TEST_F(ClienteTest, TheInternalProgressFormDocksOrShowsModally)
{
    QWidget padre;
    Cliente->ShowBarraDeProgreso(&padre, true);
    EXPECT_FALSE(Cliente->frmProgreso()->isVisible()) << "only while the internal controls are in use";
    // A run without controls of its own switches to the internal ones.
    auto ds = DatosN(3);
    Cliente->setConsulta(ds.get(), QString());
    // The switch to the internal controls is made before the exception and remains after it, which
    // the rest of the test builds on.
    EXPECT_THROW(Cliente->Procesar(), Exception); // no server: the clean-up of the log fails first
    ASSERT_TRUE(Cliente->EsBarraProgresoInterna());
    // In Qt a child widget is visible only when its parent is, so without this the docked form
    // would report false even after being shown.
    padre.show();
    Cliente->ShowBarraDeProgreso(&padre, true);
    EXPECT_EQ(Cliente->frmProgreso()->parentWidget(), &padre);
    EXPECT_TRUE(Cliente->frmProgreso()->isVisible());
    Cliente->ShowBarraDeProgreso(&padre, false);
    EXPECT_FALSE(Cliente->frmProgreso()->isVisible());
    // Without a parent the form becomes a window of its own. The call returns with it still open,
    // so it does not wait for the user as exec() would.
    Cliente->ShowBarraDeProgreso(nullptr, true);
    EXPECT_TRUE(Cliente->frmProgreso()->isWindow());
    EXPECT_EQ(Cliente->frmProgreso()->windowModality(), Qt::ApplicationModal);
    Cliente->ShowBarraDeProgreso(nullptr, false);
}

// SetDebugMode calls ActualizarDebugMode even when the value does not change; a shortcut for an
// equal value would give fewer than 2 calls.
TEST_F(ClienteTest, DebugModeReachesTheLogEveryTime)
{
    struct Sonda : TovProceso {
        int Llamadas = 0;
        void ActualizarDebugMode() override { ++Llamadas; }
    } p;
    EXPECT_EQ(p.ProgressBuffer(), 1);
    p.SetDebugMode(false);
    p.SetDebugMode(false);
    EXPECT_EQ(p.Llamadas, 2);
}

} // namespace

namespace {

// Bounds count positions in index order, not in order of entry: the source starts D, C, B, A, yet
// records 1 to 4 are A to D, and the packet loaded back begins with A.
TEST_F(ClienteTest, ARangesPacketHoldsItsRecordsInIndexOrder)
{
    auto ds = Datos(QStringLiteral("DCBAEFGHIJ"));
    Cliente->setConsulta(ds.get(), QStringLiteral("K"))->setNumHilos(2);
    for (const auto& [lo, hi] : {QPair<int, int>(1, 4), QPair<int, int>(5, 10), QPair<int, int>(3, 3)}) {
        QString esperado;
        DatasetAXML(Cliente->Query(), lo, hi, esperado);
        EXPECT_EQ(Cliente->ObtenerXMLData(lo, hi), esperado) << lo << "-" << hi;
    }
    TClientDataSet copia;
    copia.SetXMLData(Cliente->ObtenerXMLData(1, 4));
    copia.First();
    EXPECT_EQ(copia.RecordCount(), 4);
    EXPECT_EQ(copia.FieldByName(QStringLiteral("K"))->AsString(), QStringLiteral("A"));
    // With one thread the bounds are not used, so even 0 to 0 yields all the records.
    Cliente->setNumHilos(1);
    EXPECT_EQ(Cliente->ObtenerXMLData(0, 0), Cliente->Query()->XMLData()) << "one share: the whole copy";
    Cliente->Query()->Close();
    EXPECT_TRUE(Cliente->ObtenerXMLData(1, 4).isEmpty());
}

} // namespace

namespace {

// Eight workers add 150 errors each, 1200 in all, while the main thread writes 300 log lines of
// its own. Exact counts at the end show that no row or line was lost while both sides wrote at
// once.
TEST_F(ClienteTest, WorkersRecordErrorsWhileTheMainThreadWritesTheLog)
{
    Cliente->SetDebugMode(true);
    Cliente->gDtmLibre()->InicLog();
    constexpr int kHilos = 8, kErrores = 150, kPrincipal = 300;
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
        hilos.emplace_back([this, h] {
            for (int i = 0; i < kErrores; ++i)
                Cliente->GrabarError(QStringLiteral("Error en la ejecución del hilo. %1-%2").arg(h).arg(i));
        });
    // Starting at 10 keeps each value at or above the floor. Only the log lines matter here, but
    // the global minimum is left at 309.
    for (int i = 0; i < kPrincipal; ++i)
        Cliente->setMinRegistrosHilo(10 + i);
    // The workers must be joined before the rows are counted, and a std::thread destroyed while
    // still joinable ends the program.
    for (auto& t : hilos)
        t.join();
    EXPECT_EQ(Cliente->gDtmLibre()->CdsRptErrores->RecordCount(), kHilos * kErrores);
    const QString log = Cliente->ovLog()->GetLog();
    EXPECT_EQ(log.count(QStringLiteral("Error en la ejecución del hilo. ")), kHilos * kErrores);
    EXPECT_EQ(log.count(QStringLiteral("Minimo Regs por Hilo =")), kPrincipal);
}

} // namespace
