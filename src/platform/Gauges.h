// The platform's gauge control: a horizontal bar filled in ForeColor up to
// Progress, with the percentage done written across it.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* AOwner = nullptr);

    int32_t MinValue() const { return FMinValue; }
    void SetMinValue(int32_t v);
    int32_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int32_t v);
    // Kept within MinValue … MaxValue.
    int32_t Progress() const { return FProgress; }
    void SetProgress(int32_t v);
    void AddProgress(int32_t v) { SetProgress(FProgress + v); }
    QColor ForeColor() const { return FForeColor; }
    void SetForeColor(const QColor& c);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& c);
    bool ShowText() const { return FShowText; }
    void SetShowText(bool b);
    bool Bordered() const { return FBordered; }
    void SetBordered(bool b);

    // Whole percent done, 0 when the range is empty.
    int32_t PercentDone() const;
    // "NN%", as painted.
    QString Texto() const;

    QSize sizeHint() const override { return {100, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t FMinValue = 0;
    int32_t FMaxValue = 100;
    int32_t FProgress = 0;
    QColor FForeColor = Qt::black;
    QColor FBackColor = Qt::white;
    bool FShowText = true;
    bool FBordered = true;
};
