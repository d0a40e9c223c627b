#include "core/event_loop_resume.h"
#include "support/async_test.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano {
namespace {

// Notes the low-priority events it is sent, as a widget's repaint request.
class Recorder : public QObject {
public:
    explicit Recorder(std::vector<std::string> &trace) : _trace(trace) {}
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        _trace.push_back("low-priority event");
        return true;
    }

private:
    std::vector<std::string> &_trace;
};

// A coroutine that waits for the posted paints goes on only after every
// event posted before it, the low-priority ones included; one that yields
// to the event loop goes on before those.
TEST(EventLoopResume, AfterPostedPaintsResumesBehindLowPriorityEvents)
{
    const auto alive = std::make_shared<int>(0);
    for (const bool behindPaints : {true, false}) {
        std::vector<std::string> trace;
        Recorder recorder(trace);
        auto flow = [&]() -> QCoro::Task<void> {
            QCoreApplication::postEvent(&recorder, new QEvent(QEvent::User), Qt::LowEventPriority);
            QMetaObject::invokeMethod(
                &recorder, [&] { trace.push_back("queued call"); }, Qt::QueuedConnection);
            if (behindPaints) {
                const AfterPostedPaints paints;
                co_await paints;
            } else {
                const YieldToEventLoop later{alive};
                co_await later;
            }
            trace.push_back("resumed");
        };
        test::runTask(flow());
        const std::vector<std::string> expected =
            behindPaints ? std::vector<std::string>{"queued call", "low-priority event", "resumed"}
                         : std::vector<std::string>{"queued call", "resumed", "low-priority event"};
        if (!behindPaints) // the low-priority event is still pending
            test::waitUntil([&] { return trace.size() == 3; });
        EXPECT_EQ(trace, expected) << (behindPaints ? "behind paints" : "yield");
    }
}

} // namespace
} // namespace veltrano
