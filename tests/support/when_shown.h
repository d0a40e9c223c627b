#pragma once
// Acts on a top-level widget that the code under test is about to show (a
// dialog it opens and awaits): polls from the event loop until a visible
// top-level widget of type W exists, then runs `act` on it once. When none
// shows within the watchdog it gives up: the poll stops (so it can never act
// on a later test's dialog) and the test fails.

#include "support/async_test.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace veltrano::test {

template <typename W> void whenShown(std::function<void(W &)> act, std::chrono::milliseconds watchdog = kWatchdog)
{
    auto *poll = new QTimer(qApp);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, waited, watchdog, act = std::move(act)] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *shown = qobject_cast<W *>(widget);
            if (!shown || !shown->isVisible())
                continue;
            poll->stop();
            poll->deleteLater();
            act(*shown);
            return;
        }
        if (waited.hasExpired(watchdog.count())) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no " << W::staticMetaObject.className() << " was shown";
        }
    });
    poll->start(5);
}

} // namespace veltrano::test
