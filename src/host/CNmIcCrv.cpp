// The plug-in's C entry points. Every one is guarded: an error is caught
// here, its text kept for ZOpUltimoError, and the call returns 0 or does
// nothing, since no C++ exception may cross into the host.
#include "host/CNmIcCrv.h"

#include "host/CNmIcCrv.Sesion.h"
#include "platform/SysUtils.h"
#include "screen/DNmIcCrv.h"
#include "screen/UNmIcCrv.h"

#include <QApplication>
#include <QPointer>

#include <exception>
#include <vector>

namespace {

constexpr char16_t ServerGuidNet[] = u"{4C6CE8E0-8ADE-487F-B430-DA1EE90B3E0A}";
constexpr char16_t ServerNameNet[] = u"ZNmIcCrvBD.ZNmIcCrv";
constexpr char16_t PublicKeyToken[] = u"5e2c9f7a13d08b64";

// What the module owns between a load call and ZOpUnLoadDll.
struct TCNmIcCrvPrivate {
    struct TCarga {
        QPointer<TDtmNmIcCrv> Dtm; // owned by the application object
        QPointer<TFrmNmIcCrv> Frm; // top-level, owned here (the host may dock it)
    };
    // One per load call, the latest last; the resize calls reach the latest.
    std::vector<TCarga> Cargas;
    QString UltimoError;

    TFrmNmIcCrv* Forma() const { return Cargas.empty() ? nullptr : Cargas.back().Frm.data(); }

    // The plug-in's globals name the latest load.
    void Publicar()
    {
        DtmNmIcCrv = Cargas.empty() ? nullptr : Cargas.back().Dtm.data();
        FrmNmIcCrv = Forma();
    }

    // The data module first, then the screen; the screen's window id.
    uint32_t CrearFormas()
    {
        TCarga carga;
        carga.Dtm = new TDtmNmIcCrv(qApp);
        DtmNmIcCrv = carga.Dtm;
        try {
            // Without a parent: a widget owned by the application object
            // would outlive the QApplication's own teardown.
            carga.Frm = new TFrmNmIcCrv(nullptr);
            FrmNmIcCrv = carga.Frm;
            const uint32_t ventana = uint32_t(carga.Frm->winId());
            Cargas.push_back(carga);
            return ventana;
        } catch (...) {
            delete carga.Frm.data();
            delete carga.Dtm.data();
            Publicar();
            throw;
        }
    }

    void Descargar()
    {
        if (Cargas.empty())
            return;
        const TCarga carga = Cargas.back();
        Cargas.pop_back();
        if (carga.Frm) {
            carga.Frm->close();
            delete carga.Frm.data();
        }
        delete carga.Dtm.data();
        Publicar();
    }
};

TCNmIcCrvPrivate* dd = nullptr;

TCNmIcCrvPrivate& Contexto()
{
    if (!dd)
        dd = new TCNmIcCrvPrivate;
    return *dd;
}

// Runs f, turning any error into ZOpUltimoError's text and `fallo`.
template <typename R, typename F>
R Guardado(R fallo, F&& f) noexcept
{
    try {
        TCNmIcCrvPrivate& ctx = Contexto();
        ctx.UltimoError.clear();
        try {
            return f(ctx);
        } catch (const Exception& e) {
            ctx.UltimoError = e.Message();
        } catch (const std::exception& e) {
            ctx.UltimoError = QString::fromLocal8Bit(e.what());
        } catch (...) {
            ctx.UltimoError = QStringLiteral("Error desconocido en el módulo CNmIcCrv");
        }
    } catch (...) {
        // Not even the error text could be kept.
    }
    return fallo;
}

template <typename F>
void GuardadoSinResultado(F&& f) noexcept
{
    Guardado(0, [&](TCNmIcCrvPrivate& ctx) {
        f(ctx);
        return 0;
    });
}

QString DeUtf16(const char16_t* s)
{
    return s ? QString::fromUtf16(s) : QString();
}

uint32_t Cargar(TCNmIcCrvPrivate& ctx, const TArgumentosCarga& pArgs)
{
    LlenarSesion(pArgs);
    return ctx.CrearFormas();
}

void Devolver(BSTR* pResultado, const char16_t* pTexto)
{
    GuardadoSinResultado([&](TCNmIcCrvPrivate&) {
        if (pResultado)
            *pResultado = SysAllocString(pTexto);
    });
}

void DevolverW(const char16_t** pResultado, const char16_t* pTexto)
{
    GuardadoSinResultado([&](TCNmIcCrvPrivate&) {
        if (pResultado)
            *pResultado = pTexto;
    });
}

} // namespace

extern "C" {

uint32_t ZOpLoadDll(uint32_t, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv, BSTR pStParUsu, BSTR pStParPas,
                    BSTR pStParEmp, BSTR pStParHpv, BSTR pStVersionFecha)
{
    return Guardado(uint32_t(0), [&](TCNmIcCrvPrivate& ctx) {
        return Cargar(ctx, {OleStrToString(pStProtocolo), OleStrToString(pStAliasCnx), OleStrToString(pStParSrv),
                       OleStrToString(pStParUsu), OleStrToString(pStParPas), OleStrToString(pStParEmp),
                       OleStrToString(pStParHpv), OleStrToString(pStVersionFecha)});
    });
}

uint32_t ZOpLoadDllW(uint32_t, const char16_t* pStProtocolo, const char16_t* pStAliasCnx, const char16_t* pStParSrv,
                     const char16_t* pStParUsu, const char16_t* pStParPas, const char16_t* pStParEmp,
                     const char16_t* pStParHpv, const char16_t* pStVersionFecha)
{
    return Guardado(uint32_t(0), [&](TCNmIcCrvPrivate& ctx) {
        return Cargar(ctx, {DeUtf16(pStProtocolo), DeUtf16(pStAliasCnx), DeUtf16(pStParSrv), DeUtf16(pStParUsu),
                       DeUtf16(pStParPas), DeUtf16(pStParEmp), DeUtf16(pStParHpv), DeUtf16(pStVersionFecha)});
    });
}

void ZOpUnLoadDll()
{
    GuardadoSinResultado([](TCNmIcCrvPrivate& ctx) { ctx.Descargar(); });
}

void getServerGuidNet(BSTR* pResultado) { Devolver(pResultado, ServerGuidNet); }
void getServerNameNet(BSTR* pResultado) { Devolver(pResultado, ServerNameNet); }
void getServerPublicT(BSTR* pResultado) { Devolver(pResultado, PublicKeyToken); }
void getServerGuidNetW(const char16_t** pResultado) { DevolverW(pResultado, ServerGuidNet); }
void getServerNameNetW(const char16_t** pResultado) { DevolverW(pResultado, ServerNameNet); }
void getServerPublicTW(const char16_t** pResultado) { DevolverW(pResultado, PublicKeyToken); }

void CambiarTamano(int32_t a, int32_t b)
{
    GuardadoSinResultado([&](TCNmIcCrvPrivate& ctx) {
        if (TFrmNmIcCrv* f = ctx.Forma())
            f->CambiarTamano(a, b);
    });
}

void CambiarTamanoW(BSTR a, BSTR b)
{
    GuardadoSinResultado([&](TCNmIcCrvPrivate& ctx) {
        const int32_t ancho = StrToInt(OleStrToString(a));
        const int32_t alto = StrToInt(OleStrToString(b));
        if (TFrmNmIcCrv* f = ctx.Forma())
            f->CambiarTamano(ancho, alto);
    });
}

void CambiarAltura(int32_t h)
{
    GuardadoSinResultado([&](TCNmIcCrvPrivate& ctx) {
        if (TFrmNmIcCrv* f = ctx.Forma())
            f->CambiarAltura(h);
    });
}

const char16_t* ZOpUltimoError()
{
    static const char16_t vacio[] = u"";
    try {
        return dd ? reinterpret_cast<const char16_t*>(dd->UltimoError.utf16()) : vacio;
    } catch (...) {
        return vacio;
    }
}

} // extern "C"
