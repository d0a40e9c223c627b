#pragma once
// Acts on a top-level widget that the code under test is about to show (a
// dialog it opens and awaits): polls from the event loop until a visible
// top-level widget of type W exists, then runs `act` on it once.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace veltrano::test {

template <typename W> void whenShown(std::function<void(W &)> act)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, act = std::move(act)] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *shown = qobject_cast<W *>(widget);
            if (!shown || !shown->isVisible())
                continue;
            poll->stop();
            poll->deleteLater();
            act(*shown);
            return;
        }
    });
    poll->start(5);
}

} // namespace veltrano::test
