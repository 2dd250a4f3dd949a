/*
 * Keeps one plain-text note per user and form on disk and edits it in a modal dialog. The setters
 * only store the codes from which the file path is worked out anew on each access, so user and
 * form must be set before notes are read or saved. Mostrar loads the text through Texto and stores
 * it through GuardarTexto.
 */
#include "framework/TZNotas.h"

#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/SysUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

// Letters, digits, "_" and "-" only; anything else becomes "_".
QString NombreSeguro(const QString& s, const QString& porDefecto)
{
    // Trimming comes first so that outer blanks do not turn into underscores: " a.b/c " gives
    // "a_b_c". Blank input gives the default, so neither part of the file name is empty.
    QString limpio = Trim(s);
    limpio.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return limpio.isEmpty() ? porDefecto : limpio;
}

} // namespace

TZNotas::TZNotas(QObject* AOwner) : QObject(AOwner) {}

TZNotas* TZNotas::SetTituloForma(const QString& v)
{
    FTituloForma = v;
    return this;
}

TZNotas* TZNotas::SetNombreForma(const QString& v)
{
    FNombreForma = v;
    return this;
}

TZNotas* TZNotas::SetCodigoUsuario(const QString& v)
{
    FCodigoUsuario = v;
    return this;
}

QString TZNotas::ArchivoNotas() const
{
    return LocalAppDataFolder() + QStringLiteral("/Orvento/Zentar/Notas/")
        + NombreSeguro(FCodigoUsuario, QStringLiteral("usuario")) + u'_'
        + NombreSeguro(FNombreForma, QStringLiteral("forma")) + QStringLiteral(".txt");
}

QString TZNotas::Texto() const
{
    QFile f(ArchivoNotas());
    // A file that cannot be opened reads the same as no notes at all; no error is raised.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void TZNotas::GuardarTexto(const QString& pTexto)
{
    const QString archivo = ArchivoNotas();
    QDir().mkpath(QFileInfo(archivo).absolutePath());
    // The existing notes are replaced only by commit(), so a failed write leaves them as they
    // were. The result of mkpath is not tested: a folder that is still missing makes open() fail,
    // which raises below.
    QSaveFile f(archivo);
    if (!f.open(QIODevice::WriteOnly) || f.write(pTexto.toUtf8()) < 0 || !f.commit())
        throw Exception(QStringLiteral("No se pudieron guardar las notas en ") + archivo);
}

void TZNotas::Mostrar(QWidget* pParent)
{
    QDialog dlg(pParent);
    dlg.setObjectName(QStringLiteral("FrmNotas"));
    dlg.setWindowTitle(QStringLiteral("Notas - ") + (FTituloForma.isEmpty() ? FNombreForma : FTituloForma));
    auto* lay = new QVBoxLayout(&dlg);
    auto* editor = new QPlainTextEdit(&dlg);
    editor->setObjectName(QStringLiteral("MemNotas"));
    editor->setPlainText(Texto());
    lay->addWidget(editor);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dlg);
    botones->setObjectName(QStringLiteral("BotonesNotas"));
    botones->button(QDialogButtonBox::Save)->setText(QStringLiteral("&Guardar"));
    botones->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    lay->addWidget(botones);
    connect(botones, &QDialogButtonBox::accepted, &dlg, [&] {
        // accept() is reached only after a successful save; on failure the error is shown and the
        // dialog stays open with the typed text. The exception must not escape into Qt's event
        // loop.
        try {
            GuardarTexto(editor->toPlainText());
            dlg.accept();
        } catch (const Exception& e) {
            Dialogs().ShowException(e.Message());
        }
    });
    connect(botones, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    dlg.resize(480, 320);
    // The dialog lives on this stack frame, so the pointer is valid only while exec() runs and is
    // cleared right after.
    FEditor = &dlg;
    dlg.exec();
    FEditor = nullptr;
}
