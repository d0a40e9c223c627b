#pragma once
// Runs an action once a window has been drawn, for work that need not hold
// back its first frame (the application's start-up, the host's hand-over
// socket). The action runs from the event loop after the widget's first
// paint has been delivered, or when `deadline` passes without one (a window
// started minimised, or on no screen), so a window that is never drawn does
// not keep the work waiting. It runs at most once, and not at all when the
// widget is destroyed first. Header-only: the host program uses it too.

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace veltrano {

namespace detail {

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

} // namespace detail

inline void runAfterFirstPaint(QWidget *widget, std::function<void()> action, std::chrono::milliseconds deadline)
{
    new detail::FirstPaintWatch(widget, std::move(action), deadline);
}

} // namespace veltrano
