// The Qt dialogs' own caption and accept text, as the user sees them.
#include "platform/Dialogs.h"
#include "platform/QtSpanish.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Runs `look` on the first modal dialog that opens, then closes it.
void AlAbrirse(std::function<void(QWidget*)> look)
{
    // The timer has to outlive this function, because the caller goes on to open a dialog that
    // blocks, and the ticks arrive inside that dialog's own event loop. It has no parent, so the
    // callback deletes it.
    auto* espera = new QTimer;
    QObject::connect(espera, &QTimer::timeout, [espera, look] {
        QWidget* w = QApplication::activeModalWidget();
        // No dialog is up yet, so this tick does nothing and the next one looks again 20 ms later.
        if (!w)
            return;
        // Stopped before `look` runs, so no later tick repeats the lookup on this dialog or the
        // next one. The deletion is deferred because this code runs inside the timer's own signal,
        // and deleting it here would destroy the lambda and the captured `look` while they are in
        // use.
        espera->stop();
        espera->deleteLater();
        look(w);
        // Rejecting ends the modal loop, which lets the blocked call in the test return as if the
        // user had cancelled.
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
    });
    espera->start(20);
}

TEST(DialogCaptions, TheMessageBoxHasItsCaptionAndTheFolderDialogItsAcceptText)
{
    auto qt = CreateQtDialogs();
    QString titulo, texto;
    // Armed before the call, which returns only once the dialog is closed. The texts are copied
    // into locals so the checks don't depend on the widget still existing.
    AlAbrirse([&](QWidget* w) {
        titulo = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            texto = box->text();
    });
    qt->MessageBox("Proceso terminado Exitosamente", "Interfaz Contable Corvantina",
                          TMsgDlgType::mtInformation, mbOK);
    EXPECT_EQ(titulo, "Interfaz Contable Corvantina");
    EXPECT_EQ(texto, "Proceso terminado Exitosamente");

    QTemporaryDir dir;
    QString aceptar, tituloCarpeta;
    AlAbrirse([&](QWidget* w) {
        tituloCarpeta = w->windowTitle();
        // If the dialog were not a QFileDialog the cast would give null, `aceptar` would stay
        // empty and the comparison below would fail.
        if (auto* d = qobject_cast<QFileDialog*>(w))
            aceptar = d->labelText(QFileDialog::Accept);
    });
    QString carpeta = dir.path();
    EXPECT_FALSE(qt->SelectDirectoryAccept("Seleccionar Carpeta", "Select", carpeta));
    EXPECT_EQ(tituloCarpeta, "Seleccionar Carpeta");
    EXPECT_EQ(aceptar, "Select");
    EXPECT_EQ(carpeta, dir.path()); // cancelled: unchanged
}

// Qt's own labels and buttons in Spanish (Debian's qt6-translations-l10n),
// found by their object names; the captions the suite sets stay as set.
TEST(DialogCaptions, QtsOwnTextsAreSpanish)
{
    // Installed before any dialog is opened, so the ones below are built with the Spanish texts.
    ASSERT_TRUE(InstallQtSpanishTranslations());
    auto qt = CreateQtDialogs();
    QMap<QString, QString> textos;
    AlAbrirse([&](QWidget* w) {
        // A label that isn't found adds no entry, and `value()` then gives an empty string: the
        // test reports a mismatch instead of dereferencing null.
        for (const char* nombre : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto* l = w->findChild<QLabel*>(QLatin1String(nombre)))
                textos[nombre] = l->text();
        if (auto* caja = w->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
            if (QPushButton* b = caja->button(QDialogButtonBox::Cancel))
                textos["cancel"] = b->text();
        if (auto* d = qobject_cast<QFileDialog*>(w))
            textos["accept"] = d->labelText(QFileDialog::Accept);
    });
    QTemporaryDir dir;
    QString archivo = dir.path() + "/";
    EXPECT_FALSE(qt->OpenFile("Llave Pública Receptor", "PGP Keyring Files (*.pkr *.PKR)", archivo));
    EXPECT_EQ(textos.value("lookInLabel"), "Ver en:");
    EXPECT_EQ(textos.value("fileNameLabel"), "&Nombre de fichero:");
    EXPECT_EQ(textos.value("fileTypeLabel"), "Ficheros de tipo:");
    EXPECT_EQ(textos.value("cancel"), "Cancelar");
    EXPECT_EQ(textos.value("accept"), "&Abrir");

    QString boton;
    AlAbrirse([&](QWidget* w) {
        // `button()` gives null when the box has no such button, leaving `boton` empty. The text
        // comes with its mnemonic mark, hence "&No".
        if (auto* box = qobject_cast<QMessageBox*>(w))
            if (QAbstractButton* b = box->button(QMessageBox::No))
                boton = b->text();
    });
    qt->MessageBox("¿Continuar?", "Interfaz Contable Corvantina", TMsgDlgType::mtConfirmation, mbYes | mbNo);
    EXPECT_EQ(boton, "&No");

    // The folder dialog keeps the accept text the suite gives it.
    QString aceptar;
    AlAbrirse([&](QWidget* w) {
        if (auto* d = qobject_cast<QFileDialog*>(w))
            aceptar = d->labelText(QFileDialog::Accept);
    });
    QString carpeta = dir.path();
    qt->SelectDirectoryAccept("Seleccionar Carpeta", "Select", carpeta);
    EXPECT_EQ(aceptar, "Select");
}

} // namespace
