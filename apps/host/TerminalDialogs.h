// The dialog service of the headless mode: messages on the terminal, answers
// read from standard input (a prompt when it is a terminal, without echo for
// passwords). Without an
// answer (end of input) a question takes its first offered answer, the
// folder picker its proposed folder, and the file pickers cancel.
#pragma once

#include "platform/Dialogs.h"
#include "platform/Shell.h"

#include <QStringList>

namespace zentar::host {

class TTerminalDialogs : public IDialogService {
public:
    int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    void ShowMessage(const QString& msg) override;
    void ShowException(const QString& msg) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password) override;
    bool SelectDirectory(const QString& caption, QString& directory) override;
    bool OpenFile(const QString& caption, const QString& filter, QString& fileName) override;
    bool SaveFile(const QString& caption, const QString& filter, QString& fileName) override;
    void PreviewDocument(const QString& title, const std::function<void(QPagedPaintDevice&)>& render) override;
    void PreviewDocumentWithExports(const QString& title, const std::function<void(QPagedPaintDevice&)>& render,
                                    const QList<TPreviewExport>& exports) override;

    // The answer to password questions (the sender key's passphrase, from
    // ZENTAR_KEY_PASSPHRASE); null to read it from standard input.
    void SetFraseDePaso(const QString& pFrase) { FFraseDePaso = pFrase; }

    // The folder picker's answer given on the command line; empty to ask.
    void SetCarpeta(const QString& pCarpeta) { FCarpeta = pCarpeta; }
    // The folder the picker last answered.
    QString CarpetaElegida() const { return FCarpetaElegida; }
    // Told the folder the picker answers, when set.
    std::function<void(const QString&)> AlElegirCarpeta;

    // Messages and questions shown so far, in order.
    const QStringList& Mensajes() const { return FMensajes; }
    // Error boxes shown so far (an event handler ended with an exception).
    const QStringList& Errores() const { return FErrores; }
    // The last document offered for preview, kept so it can be exported.
    QString UltimoDocumento() const { return FTituloDocumento; }
    std::function<void(QPagedPaintDevice&)> DibujoDocumento() const { return FDibujo; }
    // The exports that preview offered.
    const QList<TPreviewExport>& ExportacionesDocumento() const { return FExportaciones; }

private:
    QString FFraseDePaso;
    QString FCarpeta, FCarpetaElegida;
    QStringList FMensajes;
    QStringList FErrores;
    QString FTituloDocumento;
    std::function<void(QPagedPaintDevice&)> FDibujo;
    QList<TPreviewExport> FExportaciones;
};

// Opening a file or folder in headless mode: its path on the terminal.
class TTerminalShell : public IShellService {
public:
    bool OpenDocument(const QString& path, TShowWindow show) override;
    bool OpenWithTextViewer(const QString& path, TShowWindow show) override;
};

} // namespace zentar::host
