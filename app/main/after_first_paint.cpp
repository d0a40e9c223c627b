#include "main/after_first_paint.h"

#include <QEvent>
#include <QTimer>

namespace veltrano {

namespace {

// A child of the widget: it goes with the widget, and the action with it.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget *widget, std::function<void()> action, std::chrono::milliseconds deadline)
        : QObject(widget), _widget(widget), _action(std::move(action))
    {
        widget->installEventFilter(this);
        QTimer::singleShot(deadline, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _widget && event->type() == QEvent::Paint)
            fire();
        return false;
    }

private:
    void fire()
    {
        if (!_action)
            return;
        _widget->removeEventFilter(this);
        // Queued: the paint that fired this ends, and its frame is shown,
        // before the action runs.
        QTimer::singleShot(0, _widget, std::move(_action));
        _action = nullptr;
        deleteLater();
    }

    QWidget *_widget;
    std::function<void()> _action;
};

} // namespace

void runAfterFirstPaint(QWidget *widget, std::function<void()> action, std::chrono::milliseconds deadline)
{
    new FirstPaintWatch(widget, std::move(action), deadline);
}

} // namespace veltrano
