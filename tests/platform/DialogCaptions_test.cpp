// The Qt dialogs' own caption and accept text, as the user sees them.
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Runs `look` on the first modal dialog that opens, then closes it.
void AlAbrirse(std::function<void(QWidget*)> look)
{
    auto* espera = new QTimer;
    QObject::connect(espera, &QTimer::timeout, [espera, look] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        espera->stop();
        espera->deleteLater();
        look(w);
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
    });
    espera->start(20);
}

TEST(DialogCaptions, TheMessageBoxHasItsCaptionAndTheFolderDialogItsAcceptText)
{
    auto qt = CreateQtDialogs();
    QString titulo, texto;
    AlAbrirse([&](QWidget* w) {
        titulo = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            texto = box->text();
    });
    qt->MessageBoxCaption("Proceso terminado Exitosamente", "Interfaz Contable Corvantina",
                          TMsgDlgType::mtInformation, mbOK);
    EXPECT_EQ(titulo, "Interfaz Contable Corvantina");
    EXPECT_EQ(texto, "Proceso terminado Exitosamente");

    QTemporaryDir dir;
    QString aceptar, tituloCarpeta;
    AlAbrirse([&](QWidget* w) {
        tituloCarpeta = w->windowTitle();
        if (auto* d = qobject_cast<QFileDialog*>(w))
            aceptar = d->labelText(QFileDialog::Accept);
    });
    QString carpeta = dir.path();
    EXPECT_FALSE(qt->SelectDirectoryAccept("Seleccionar Carpeta", "Select", carpeta));
    EXPECT_EQ(tituloCarpeta, "Seleccionar Carpeta");
    EXPECT_EQ(aceptar, "Select");
    EXPECT_EQ(carpeta, dir.path()); // cancelled: unchanged
}

} // namespace
