// The screen and its data module on the offscreen platform, logged in to the
// real application server (in-process, SQLite, demo data of January to March
// 2024), with scripted dialogs and a recording shell. The server object can
// be wrapped so that a test rewrites chosen replies.
#pragma once

#include "server/ServerHarness.h"
#include "support/TempUserFolders.h"

#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/Variants.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class TDtmNmIcCrv;
class TFrmNmIcCrv;

// Called after the real server answered a Generic call (from any thread);
// may change the reply (args[1]) and the result.
using TRevisarRespuesta = std::function<void(const QString& funcion, QVector<Variant>& args, Variant& resultado)>;

// Scripted answers; each preview is also drawn into a PDF file so that a
// test can read what the report showed.
class TDialogosConVista : public TScriptedDialogs {
public:
    explicit TDialogosConVista(QString carpeta) : FCarpeta(std::move(carpeta)) {}
    void PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render) override;
    QStringList VistasPdf;

private:
    QString FCarpeta;
};

class ScreenFixture : public TempUserFolders {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the data module and the screen (SetUp does not).
    void AbrirPantalla();
    TFrmNmIcCrv& Frm() const { return *FFrm; }
    TDtmNmIcCrv& Dtm() const { return *FDtm; }

    // The date boxes as a user types them (dd/mm/yyyy).
    void Fechas(const QString& inic, const QString& fina);
    // The folder chosen through the dialog; with a trailing "/".
    QString ElegirCarpeta();
    // Removes the movements in error of the range (no account type "ERR").
    void SinMovimientosEnError();
    // Presses "Aceptar" and returns when the run and its end are over.
    void Aceptar();
    // Texts shown by the dialogs, in order, of the given kind.
    QStringList Mostrados(const QString& kind) const;

    std::unique_ptr<zentar::appserver::test::TServerHarness> harness;
    std::shared_ptr<TDialogosConVista> dialogs;
    std::shared_ptr<TRecordingShell> shell;
    TRevisarRespuesta revisar;

private:
    TDtmNmIcCrv* FDtm = nullptr;
    TFrmNmIcCrv* FFrm = nullptr;
};
