/*
 * Keeps a progress value inside a range and paints it as a bar with its percentage. Both range
 * setters keep the minimum at or below the maximum and pull the progress back inside, so the
 * percentage and the painting need only treat the empty range apart. Setters just schedule a
 * repaint with update(); paintEvent later reads the fields.
 */
#include "platform/Gauges.h"

#include <QPainter>

#include <algorithm>

TGauge::TGauge(QWidget* AOwner) : QWidget(AOwner) {}

void TGauge::SetMinValue(int32_t v)
{
    FMinValue = v;
    // A minimum above the maximum drags the maximum along, since std::clamp needs ordered bounds:
    // on 0 to 100, SetMinValue(150) leaves range and progress at 150.
    FMaxValue = std::max(FMaxValue, v);
    FProgress = std::clamp(FProgress, FMinValue, FMaxValue);
    update();
}

void TGauge::SetMaxValue(int32_t v)
{
    FMaxValue = v;
    FMinValue = std::min(FMinValue, v);
    FProgress = std::clamp(FProgress, FMinValue, FMaxValue);
    update();
}

void TGauge::SetProgress(int32_t v)
{
    v = std::clamp(v, FMinValue, FMaxValue);
    if (v == FProgress)
        return;
    FProgress = v;
    update();
}

void TGauge::SetForeColor(const QColor& c)
{
    FForeColor = c;
    update();
}

void TGauge::SetBackColor(const QColor& c)
{
    FBackColor = c;
    update();
}

void TGauge::SetShowText(bool b)
{
    FShowText = b;
    update();
}

void TGauge::SetBordered(bool b)
{
    FBordered = b;
    update();
}

int32_t TGauge::PercentDone() const
{
    const int64_t range = int64_t(FMaxValue) - FMinValue;
    if (range <= 0)
        return 0;
    // 64 bits keep the product from overflowing; the division truncates, so 2 of 3 gives 66.
    return int32_t((int64_t(FProgress) - FMinValue) * 100 / range);
}

QString TGauge::Texto() const
{
    return QString::number(PercentDone()) + u'%';
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect area = rect();
    if (FBordered) {
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(area.adjusted(0, 0, -1, -1));
        area.adjust(1, 1, -1, -1);
    }
    p.fillRect(area, FBackColor);
    const int64_t range = int64_t(FMaxValue) - FMinValue;
    // A bordered gauge 100 pixels wide has 98 inside the frame, so half progress fills 49.
    const int filled = range <= 0 ? 0 : int(area.width() * (int64_t(FProgress) - FMinValue) / range);
    const QRect bar(area.left(), area.top(), filled, area.height());
    p.fillRect(bar, FForeColor);
    if (!FShowText)
        return;
    // The text is drawn in the background colour over the filled part, as
    // the original control does, so it stays readable on any bar colour.
    const QString text = Texto();
    p.setPen(FForeColor);
    p.drawText(area, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(FBackColor);
    p.drawText(area, Qt::AlignCenter, text);
}
