#pragma once
// One row of the repartition window's map column: a canvas that shows the
// picture the window made for it (its backdrop, kept until the next one is
// set), accepts every mouse press so that the release reaches the same row,
// and reports the release in its own coordinates.

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

class gMapRowCanvas : public QWidget {
    Q_OBJECT
public:
    gMapRowCanvas(int index, QWidget* parent) : QWidget(parent), index_(index)
    {
        setFocusPolicy(Qt::NoFocus);
    }

    int Index() const { return index_; }
    void SetBackdrop(const QImage& picture)
    {
        backdrop = picture;
        update();
    }
    QImage backdrop;

signals:
    void MouseUp(int index, int x, int y);

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter g(this);
        g.fillRect(rect(), palette().window());
        if (!backdrop.isNull())
            g.drawImage(QPoint(0, 0), backdrop);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        const QPoint p = event->position().toPoint();
        emit MouseUp(index_, p.x(), p.y());
    }

private:
    int index_;
};
