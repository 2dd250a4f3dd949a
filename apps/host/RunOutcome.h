// What a run left, as both modes report it at the end: the exit status from
// the outcome the screen showed, and the folder with the files the run wrote.
#pragma once

#include "platform/Dialogs.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace zentar::host {

// The status of the first outcome among the messages the screen showed
// (ExitOk, ExitConErrores, ExitCancelado); -1 when none is an outcome.
int EstadoDelResultado(const QStringList& pMensajes);

// A folder's files as a run found them, so that afterwards the files it
// wrote (new, or rewritten: another inode, time or size) are told apart
// from those of earlier runs, however close in time.
class TFotoCarpeta {
public:
    TFotoCarpeta() = default;
    explicit TFotoCarpeta(const QString& pCarpeta);
    const QString& Carpeta() const { return FCarpeta; }
    // Absolute paths of the files of pCarpeta written since the picture,
    // by name; all its files when the picture was of another folder.
    QStringList Escritos(const QString& pCarpeta) const;

private:
    QString FCarpeta;
    QHash<QString, QByteArray> FArchivos; // name -> inode, time, size
};

// "Archivos en: <folder>" and one "Archivo: <file>" line for every file the
// run wrote into it.
void InformarArchivos(const QString& pCarpeta, const TFotoCarpeta& pAntes);

// The window mode's dialogs: Qt's, with the messages kept so the host can
// tell at the end how the last run ended.
class TDialogosRegistrados : public IDialogService {
public:
    explicit TDialogosRegistrados(std::shared_ptr<IDialogService> pQt) : FQt(std::move(pQt)) {}

    int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    int MessageBox(const QString& msg, const QString& caption, TMsgDlgType type, TMsgDlgButtons buttons) override;
    void ShowMessage(const QString& msg) override;
    void ShowException(const QString& msg) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password) override;
    bool SelectDirectory(const QString& caption, QString& directory) override;
    bool SelectDirectoryAccept(const QString& caption, const QString& acceptText, QString& directory) override;
    bool OpenFile(const QString& caption, const QString& filter, QString& fileName) override;
    bool SaveFile(const QString& caption, const QString& filter, QString& fileName) override;
    void PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render) override;
    void PreviewDocumentWithExports(const QString& title, const std::function<void(QPagedPaintDevice&)>& render,
                                    const QList<TPreviewExport>& exports) override;

    const QStringList& Mensajes() const { return FMensajes; }
    // Told the folder a picker answered, when set.
    std::function<void(const QString&)> AlElegirCarpeta;

private:
    std::shared_ptr<IDialogService> FQt;
    QStringList FMensajes;
};

// The window mode's account of its runs: each press of the screen's
// "Aceptar" starts one; at the end the host reports the last.
class TCorridasVentana {
public:
    TCorridasVentana(QWidget* pPantalla, TDialogosRegistrados& pDialogos);
    ~TCorridasVentana();
    TCorridasVentana(const TCorridasVentana&) = delete;
    TCorridasVentana& operator=(const TCorridasVentana&) = delete;

    // Writes the last run's folder and the files it wrote and returns its
    // status; without a run says so and returns ExitOk.
    int Informar() const;

private:
    QPointer<QWidget> FPantalla; // the module frees it
    TDialogosRegistrados& FDialogos;
    QMetaObject::Connection FAlAceptar;
    bool FHuboCorrida = false;
    TFotoCarpeta FAntes;
    qsizetype FMensajesAntes = 0;
};

} // namespace zentar::host
