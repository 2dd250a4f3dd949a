// The built plug-in CNmIcCrv.odkl loaded as the host loads it: dlopen, every
// entry point found by name, the session it fills, its screen and its C
// boundary.
#include "framework/Ugnproce.h"
#include "host/CNmIcCrv.h"
#include "platform/OleAuto.h"
#include "server/ServerHarness.h"
#include "support/HostSession.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Entry points of the loaded module. Taking each pointer type from the header's declaration keeps
// signatures in step with it, and decltype does not evaluate its operand, so the test needs no
// link to the functions themselves.
struct TModulo {
    void* Handle = nullptr;
    decltype(&ZOpLoadDll) LoadDll = nullptr;
    decltype(&ZOpLoadDllW) LoadDllW = nullptr;
    decltype(&ZOpUnLoadDll) UnLoadDll = nullptr;
    decltype(&getServerGuidNet) GuidNet = nullptr;
    decltype(&getServerNameNet) NameNet = nullptr;
    decltype(&getServerPublicT) PublicT = nullptr;
    decltype(&getServerGuidNetW) GuidNetW = nullptr;
    decltype(&getServerNameNetW) NameNetW = nullptr;
    decltype(&getServerPublicTW) PublicTW = nullptr;
    decltype(&CambiarTamano) Tamano = nullptr;
    decltype(&CambiarTamanoW) TamanoW = nullptr;
    decltype(&CambiarAltura) Altura = nullptr;
    decltype(&ZOpUltimoError) UltimoError = nullptr;

    // Copies the text into a QString, so the result does not depend on what later calls do to the
    // module's buffer.
    QString Error() const { return QString::fromUtf16(UltimoError()); }
};

// F is deduced from the field passed in, so the cast always matches the target's type. A name that
// is not found leaves the field null.
template <typename F>
void Buscar(void* h, const char* nombre, F& f)
{
    f = reinterpret_cast<F>(dlsym(h, nombre));
}

// Loaded once, on first use, and never closed, so all tests here share one copy of the module and
// whatever state it keeps. If loading fails, every field stays null and SetUp stops the test.
const TModulo& Modulo()
{
    static const TModulo m = [] {
        TModulo r;
        const QByteArray ruta = (QCoreApplication::applicationDirPath() + "/" + CNmIcCrvModuleName).toLocal8Bit();
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call;
        // RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded afterwards.
        r.Handle = dlopen(ruta.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!r.Handle)
            return r;
        Buscar(r.Handle, "ZOpLoadDll", r.LoadDll);
        Buscar(r.Handle, "ZOpLoadDllW", r.LoadDllW);
        Buscar(r.Handle, "ZOpUnLoadDll", r.UnLoadDll);
        Buscar(r.Handle, "getServerGuidNet", r.GuidNet);
        Buscar(r.Handle, "getServerNameNet", r.NameNet);
        Buscar(r.Handle, "getServerPublicT", r.PublicT);
        Buscar(r.Handle, "getServerGuidNetW", r.GuidNetW);
        Buscar(r.Handle, "getServerNameNetW", r.NameNetW);
        Buscar(r.Handle, "getServerPublicTW", r.PublicTW);
        Buscar(r.Handle, "CambiarTamano", r.Tamano);
        Buscar(r.Handle, "CambiarTamanoW", r.TamanoW);
        Buscar(r.Handle, "CambiarAltura", r.Altura);
        Buscar(r.Handle, "ZOpUltimoError", r.UltimoError);
        return r;
    }();
    return m;
}

// A load call's eight texts, kept alive for the call.
struct TTextos {
    std::u16string Protocolo = u"DCOM", Alias = u"ZENTAR", Srv, Usu = u"DEMO", Pas = u"clave", Emp = u"1", Hpv,
                   Version = u"2.4.1;2026-12-01";
};

class CNmIcCrvModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Modulo().Handle, nullptr) << dlerror();
        ASSERT_NO_THROW(StartInProcessHostSession(zentar::appserver::test::TestDemoOptions(),
                                                  zentar::appserver::test::TestPassword));
        // The tests read the same session globals that the module fills, so values left by an
        // earlier test must go before the next load.
        ClearLoadSessionGlobals();
    }
    // Unloads once for each load still recorded, which also covers a test that stopped early at a
    // failed assertion. UnLoadDll takes no id, so only the number of entries matters here.
    void TearDown() override
    {
        while (!Cargadas.isEmpty()) {
            M().UnLoadDll();
            Cargadas.removeLast();
        }
    }
    static const TModulo& M() { return Modulo(); }

    uint32_t CargarW(const TTextos& t)
    {
        const uint32_t id = M().LoadDllW(7, t.Protocolo.c_str(), t.Alias.c_str(), t.Srv.c_str(), t.Usu.c_str(),
                                         t.Pas.c_str(), t.Emp.c_str(), t.Hpv.c_str(), t.Version.c_str());
        // Zero means that the load failed; recording only the others keeps loads and unloads in
        // balance.
        if (id)
            Cargadas.append(id);
        return id;
    }
    // Does the same as CargarW through the BSTR entry point. The strings belong to the caller,
    // which allocates them for the call and frees them afterwards whether it succeeded or not.
    uint32_t Cargar(const TTextos& t)
    {
        std::vector<BSTR> b;
        for (const std::u16string* s : {&t.Protocolo, &t.Alias, &t.Srv, &t.Usu, &t.Pas, &t.Emp, &t.Hpv, &t.Version})
            b.push_back(SysAllocStringLen(s->data(), uint32_t(s->size())));
        const uint32_t id = M().LoadDll(7, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        for (BSTR s : b)
            SysFreeString(s);
        if (id)
            Cargadas.append(id);
        return id;
    }
    // Removes the record along with the load, so that TearDown does not unload it a second time.
    void Descargar()
    {
        M().UnLoadDll();
        Cargadas.removeLast();
    }
    // A load returns the native window id of its screen. The lookup gives null when no widget in
    // this process has that id.
    static QWidget* Pantalla(uint32_t id) { return QWidget::find(WId(id)); }

    QList<uint32_t> Cargadas;
};

// Lookup by plain name works only while the entry points keep C linkage. The last two strings are
// mangled C++ names, and a null for them shows that those functions are not exported.
TEST_F(CNmIcCrvModule, ExportsTheEntryPointsByNameAndNothingElseOfItsOwn)
{
    for (const char* nombre : {"ZOpLoadDll", "ZOpLoadDllW", "ZOpUnLoadDll", "getServerGuidNet", "getServerNameNet",
                               "getServerPublicT", "getServerGuidNetW", "getServerNameNetW", "getServerPublicTW",
                               "CambiarTamano", "CambiarTamanoW", "CambiarAltura", "ZOpUltimoError"})
        EXPECT_NE(dlsym(M().Handle, nombre), nullptr) << nombre;
    // The session context stays inside.
    for (const char* interno : {"_Z22DividirParametrosHostRK7QString", "_Z12LlenarSesionRK16TArgumentosCarga"})
        EXPECT_EQ(dlsym(M().Handle, interno), nullptr) << interno;
}

TEST_F(CNmIcCrvModule, BothLoadersFillTheSessionInTheSameWay)
{
    TTextos t;
    t.Srv = u"127.0.0.1:47021";
    // Three parts with different fates: the bare word and the first quoted text go to the list,
    // while the quoted text starting with AND becomes the condition.
    t.Hpv = u"uno \"dos tres\" \"AND COD_EMPR = 1\"";
    for (const bool ancho : {false, true}) {
        SCOPED_TRACE(ancho ? "ZOpLoadDllW" : "ZOpLoadDll");
        // Without this the second pass could succeed on values left by the first.
        ClearLoadSessionGlobals();
        const uint32_t id = ancho ? CargarW(t) : Cargar(t);
        ASSERT_NE(id, 0u) << M().Error().toStdString();
        EXPECT_EQ(M().Error(), "");
        EXPECT_EQ(gStProtocolo, "DCOM");
        EXPECT_EQ(gStAliasCnx, "ZENTAR");
        EXPECT_EQ(gStParSrv, "127.0.0.1:47021");
        EXPECT_EQ(gStParUsu, "DEMO");
        EXPECT_EQ(gStParPas, "clave");
        EXPECT_EQ(gStParEmp, "1");
        ASSERT_TRUE(gSlParams);
        EXPECT_EQ(gSlParams->List(), QStringList({"uno", "dos tres"}));
        EXPECT_EQ(gStParHpv, "AND COD_EMPR = 1");
        EXPECT_EQ(gStVersionCliente, "2.4.1");
        EXPECT_EQ(gStFechaCliente, "2026-12-01");
        EXPECT_EQ(gStServerGUID, "{CD4EB0F6-90E5-416E-9A71-16D2A4526EA9}");
        EXPECT_EQ(gStServerName, "ZNmIcCrv.ZNmIcCrvDmr");
        EXPECT_EQ(gStServerGUIDNet, "{4C6CE8E0-8ADE-487F-B430-DA1EE90B3E0A}");
        EXPECT_EQ(gStServerNameNet, "ZNmIcCrvBD.ZNmIcCrv");
        EXPECT_EQ(gStPublicKeyToken, "5e2c9f7a13d08b64");
        QWidget* w = Pantalla(id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), "FrmNmIcCrv");
        EXPECT_EQ(w->parentWidget(), nullptr);
        Descargar();
    }
}

// When ListaNueva is false the list from before the load must survive, and Items is not looked at.
struct TCasoHost {
    const char* Nombre;
    const char16_t* Hpv;
    bool ListaNueva;
    QStringList Items;
    QString Hpv2;
};

class CNmIcCrvHostString : public CNmIcCrvModule, public ::testing::WithParamInterface<TCasoHost> {};

TEST_P(CNmIcCrvHostString, SplitsIntoTheParameterListAndTheCondition)
{
    const TCasoHost& c = GetParam();
    gSlParams = std::make_unique<TStringList>();
    // A marker entry: finding it after the load proves that the list was left alone, and its
    // absence proves that the list was replaced and not appended to.
    gSlParams->Add("anterior");
    TTextos t;
    t.Hpv = c.Hpv;
    ASSERT_NE(CargarW(t), 0u) << M().Error().toStdString();
    ASSERT_TRUE(gSlParams);
    EXPECT_EQ(gSlParams->List(), c.ListaNueva ? c.Items : QStringList{"anterior"}) << c.Nombre;
    EXPECT_EQ(gStParHpv, c.Hpv2) << c.Nombre;
}

// ANDES counts as a condition because only its first three letters are compared, and the
// lower-case "and B = 2" shows that case is ignored; being second, it is dropped and does not
// reach the list. A string of blanks leaves the list alone but is still stored unchanged as the
// condition. Test names are built from the index because the descriptions contain blanks and
// commas, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Gramatica, CNmIcCrvHostString,
    ::testing::Values(
        TCasoHost{"word, quoted text, quoted condition", u"ABC \"x y\" \"AND A = 1\"", true, {"ABC", "x y"},
                  "AND A = 1"},
        TCasoHost{"several blanks separate once", u"uno    dos", true, {"uno", "dos"}, ""},
        TCasoHost{"two conditions, the first kept", u"ANDES uno \"and B = 2\"", true, {"uno"}, "ANDES"},
        TCasoHost{"quoted text loses the blanks inside its quotes", u"\"  a  b  \"", true, {"a  b"}, ""},
        TCasoHost{"empty quotes give one empty entry", u"\"\"", true, {""}, ""},
        TCasoHost{"no condition leaves the condition empty", u"uno", true, {"uno"}, ""},
        TCasoHost{"a blank string leaves the list and the text", u" \t ", false, {}, " \t "},
        TCasoHost{"an empty string leaves the list", u"", false, {}, ""}),
    [](const auto& info) { return "Caso" + std::to_string(info.index); });

TEST_F(CNmIcCrvModule, ArgumentNineSplitsAtTheFirstSemicolon)
{
    // Only the first semicolon separates, so "1.0;a;b" gives "1.0" and "a;b", and blanks around
    // the parts are kept.
    const struct {
        const char16_t* Texto;
        const char* Version;
        const char* Fecha;
    } casos[] = {{u" 1.0 ; 2026-01-02 ", " 1.0 ", " 2026-01-02 "},
                 {u"1.0;a;b", "1.0", "a;b"},
                 {u"1.0", "1.0", ""},
                 {u";", "", ""}};
    // The globals are not cleared between cases, so the empty date for "1.0" also shows that a
    // load overwrites the "a;b" left by the case before.
    for (const auto& c : casos) {
        TTextos t;
        t.Version = c.Texto;
        ASSERT_NE(CargarW(t), 0u) << M().Error().toStdString();
        EXPECT_EQ(gStVersionCliente, c.Version);
        EXPECT_EQ(gStFechaCliente, c.Fecha);
        Descargar();
    }
}

TEST_F(CNmIcCrvModule, ServerIdentityTexts)
{
    const struct {
        decltype(&getServerGuidNet) Ole;
        decltype(&getServerGuidNetW) Ancho;
        const char* Texto;
    } casos[] = {{M().GuidNet, M().GuidNetW, "{4C6CE8E0-8ADE-487F-B430-DA1EE90B3E0A}"},
                 {M().NameNet, M().NameNetW, "ZNmIcCrvBD.ZNmIcCrv"},
                 {M().PublicT, M().PublicTW, "5e2c9f7a13d08b64"}};
    for (const auto& c : casos) {
        // The BSTR forms hand ownership to the caller, so both results are freed here.
        BSTR a = nullptr, b = nullptr;
        c.Ole(&a);
        c.Ole(&b);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a, b) << "each call allocates a new string";
        EXPECT_EQ(OleStrToString(a), c.Texto);
        EXPECT_EQ(SysStringLen(a), uint32_t(strlen(c.Texto)));
        // The terminating zero lies just past the counted length.
        EXPECT_EQ(a[SysStringLen(a)], 0);
        SysFreeString(a);
        SysFreeString(b);

        // The wide forms lend a pointer into the module, so nothing is freed.
        const char16_t* p1 = nullptr;
        const char16_t* p2 = nullptr;
        c.Ancho(&p1);
        c.Ancho(&p2);
        EXPECT_EQ(p1, p2) << "the module's own constant, at one address";
        EXPECT_EQ(QString::fromUtf16(p1), c.Texto);
    }
}

TEST_F(CNmIcCrvModule, ResizesReachTheScreenAndBadNumbersResizeNothing)
{
    const uint32_t id = CargarW(TTextos{});
    ASSERT_NE(id, 0u) << M().Error().toStdString();
    QWidget* w = Pantalla(id);
    ASSERT_NE(w, nullptr);

    M().Tamano(900, 640);
    EXPECT_EQ(w->size(), QSize(900, 640));
    EXPECT_EQ(M().Error(), "");

    // The cases run in order on one screen, and a refused call must leave the 800 by 600 set by
    // the first. In the third case 700 is valid and the empty text is not, so both texts have to
    // be converted before anything is resized. 99999999999 consists of digits only but does not
    // fit in a 32-bit integer.
    const struct {
        const char16_t* A;
        const char16_t* B;
        QSize Esperado;
        const char* Error;
    } casos[] = {{u"800", u"600", {800, 600}, ""},
                 {u"12a", u"600", {800, 600}, "'12a' is not a valid integer value"},
                 {u"700", u"", {800, 600}, "'' is not a valid integer value"},
                 {u"1.5", u"500", {800, 600}, "'1.5' is not a valid integer value"},
                 {u"99999999999", u"500", {800, 600}, "'99999999999' is not a valid integer value"},
                 {u"750", u"550", {750, 550}, ""}};
    for (const auto& c : casos) {
        BSTR a = SysAllocString(c.A);
        BSTR b = SysAllocString(c.B);
        // The strings stay the test's property and are freed after the call.
        M().TamanoW(a, b);
        SysFreeString(a);
        SysFreeString(b);
        EXPECT_EQ(w->size(), c.Esperado) << QString::fromUtf16(c.A).toStdString();
        EXPECT_EQ(M().Error(), c.Error);
    }
    M().Altura(480);
    EXPECT_EQ(w->height(), 480);
    EXPECT_EQ(M().Error(), "") << "a good call clears the last error";
}

TEST_F(CNmIcCrvModule, UnloadFreesTheScreenAndTheDataModule)
{
    const uint32_t id = CargarW(TTextos{});
    ASSERT_NE(id, 0u) << M().Error().toStdString();
    // A QPointer becomes null when its object is destroyed, so the checks after the unload never
    // touch freed memory.
    QPointer<QWidget> pantalla = Pantalla(id);
    // The data module is looked up by object name among the direct children of the application
    // object.
    QPointer<QObject> datos = qApp->findChild<QObject*>("DtmNmIcCrv", Qt::FindDirectChildrenOnly);
    // Both must exist before the unload, or the null checks after it would prove nothing.
    ASSERT_TRUE(pantalla);
    ASSERT_TRUE(datos);
    Descargar();
    EXPECT_FALSE(pantalla);
    EXPECT_FALSE(datos);
    // Calls without a screen do nothing rather than crash.
    M().Tamano(10, 10);
    M().Altura(10);
    // Called directly and not through Descargar, because the list of loads is already empty and
    // has no entry to remove.
    M().UnLoadDll();
    EXPECT_EQ(M().Error(), "");
}

} // namespace
