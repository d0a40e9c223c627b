// Work that waits for a window's first frame: it runs after that frame,
// never waits long for a window that is not drawn, and never runs for a
// window that is gone.
#include "platform/after_first_paint.h"

#include "support/async_test.h"

#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// Counts the widget's paints, so that an action can tell whether one came
// before it.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget &widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(AfterFirstPaint, RunsOnceAfterTheFirstPaint)
{
    QWidget window;
    window.resize(200, 100);
    PaintCount painted(window);
    std::vector<int> paintsSeenByRuns;
    runAfterFirstPaint(&window, [&] { paintsSeenByRuns.push_back(painted.paints); }, 10s);
    window.show();
    EXPECT_TRUE(paintsSeenByRuns.empty()) << "not while the window is being shown";
    ASSERT_TRUE(test::waitUntil([&] { return !paintsSeenByRuns.empty(); }));
    EXPECT_GE(paintsSeenByRuns[0], 1);
    window.repaint();
    EXPECT_TRUE(test::drainPostedEvents());
    EXPECT_EQ(paintsSeenByRuns.size(), 1u);
}

TEST(AfterFirstPaint, AWindowNeverDrawnWaitsOnlyUntilTheDeadline)
{
    QWidget hidden;
    int runs = 0;
    runAfterFirstPaint(&hidden, [&] { ++runs; }, 50ms);
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(test::waitUntil([&] { return runs > 0; }));
    EXPECT_TRUE(test::drainPostedEvents());
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstPaint, NothingRunsForAWidgetThatIsGone)
{
    auto widget = std::make_unique<QWidget>();
    int runs = 0;
    const QDeadlineTimer deadline(20ms);
    runAfterFirstPaint(widget.get(), [&] { ++runs; }, 20ms);
    widget.reset();
    // Past the deadline, with whatever it was due to deliver.
    ASSERT_TRUE(test::waitUntil([&] { return deadline.hasExpired(); }));
    EXPECT_TRUE(test::drainPostedEvents());
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace veltrano
