/*
 * A click runs Ejecutar, which lets the screen set its parameters and then reopens the attached
 * data set; exceptions stop at the click handler.
 */
#include "framework/TZSDBQbe.h"

#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

TZSDBQbe::TZSDBQbe(QWidget* AOwner) : QPushButton(AOwner)
{
    setText(QStringLiteral("&Consultar"));
    connect(this, &QPushButton::clicked, this, [this] {
        try {
            Ejecutar();
        } catch (const Exception& e) {
            Dialogs().ShowException(e.Message());
        }
    });
}

TZSDBQbe* TZSDBQbe::SetDataset(TDataSet* ds)
{
    FDataset = ds;
    return this;
}

void TZSDBQbe::Ejecutar()
{
    if (OnSetupParametros)
        OnSetupParametros(this);
    // Tested after the handler, which may itself attach the data set.
    if (!FDataset)
        return;
    // Closed first so that the opening runs with the parameters just set.
    FDataset->Close();
    FDataset->Open();
}
