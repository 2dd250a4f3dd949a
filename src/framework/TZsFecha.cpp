/*
 * Couples a button with a popup calendar and keeps the date as text. Desplegar takes the attached
 * edit's text into the calendar before showing it; a pick goes through Elegir, which updates the
 * text, then the edit, then calls OnChange.
 */
#include "framework/TZsFecha.h"

#include "platform/QtSpanish.h"

#include <QCalendarWidget>
#include <QMenu>
#include <QWidgetAction>

namespace {

QDate AQDate(TDateTime d)
{
    uint16_t y = 0, m = 0, dd = 0;
    DecodeDate(d, y, m, dd);
    return QDate(y, m, dd);
}

} // namespace

TZsFecha::TZsFecha(QWidget* AOwner) : QToolButton(AOwner)
{
    QToolButton::setText(QStringLiteral("..."));
    setToolTip(QStringLiteral("Seleccionar fecha"));
    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("PopupCalendario"));
    FCalendario = new QCalendarWidget(FPopup);
    FCalendario->setObjectName(QStringLiteral("Calendario"));
    FCalendario->setGridVisible(true);
    // The popup is a window of its own and takes no locale from the screen.
    FCalendario->setLocale(ScreenLocale());
    auto* accion = new QWidgetAction(FPopup);
    accion->setDefaultWidget(FCalendario);
    FPopup->addAction(accion);
    connect(FCalendario, &QCalendarWidget::clicked, this, [this](const QDate& d) {
        Elegir(d);
        FPopup->close();
    });
    // Enter or a double click picks the date too, besides the single click handled above.
    connect(FCalendario, &QCalendarWidget::activated, this, [this](const QDate& d) {
        Elegir(d);
        FPopup->close();
    });
    connect(this, &QToolButton::clicked, this, [this] { Desplegar(); });
}

TZsFecha* TZsFecha::SetText(const QString& v)
{
    FText = v;
    TDateTime d = 0;
    // Text that is no date is still kept, but the calendar stays on its previous selection.
    if (TryStrToDate(Trim(v), d))
        FCalendario->setSelectedDate(AQDate(d));
    return this;
}

TDateTime TZsFecha::Date() const
{
    TDateTime d = 0;
    return TryStrToDate(Trim(FText), d) ? d : 0;
}

TZsFecha* TZsFecha::SetDate(TDateTime d)
{
    return SetText(DateToStr(d));
}

TZsFecha* TZsFecha::SetEdit(QLineEdit* e)
{
    FEdit = e;
    return this;
}

void TZsFecha::Desplegar()
{
    // The edit may have been typed in since the last pick, so its text replaces the stored one,
    // even when empty.
    if (FEdit)
        SetText(FEdit->text());
    FPopup->popup(mapToGlobal(QPoint(0, height())));
}

void TZsFecha::Elegir(const QDate& d)
{
    FText = DateToStr(EncodeDate(uint16_t(d.year()), uint16_t(d.month()), uint16_t(d.day())));
    if (FEdit)
        FEdit->setText(FText);
    // Called last, so the handler already sees the new date in both places. Only a pick in the
    // calendar gets here; SetText and SetDate do not call it.
    if (OnChange)
        OnChange(this);
}
