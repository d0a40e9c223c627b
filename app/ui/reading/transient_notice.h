#pragma once
// A short sentence shown over the bottom of a window for a few seconds, for
// failures that need no answer ("Could not open this link."). One notice per
// window: a new one replaces the text and restarts the time.
//
// Object name: "transientNotice".

#include <QLabel>
#include <QTimer>

#include <chrono>

namespace veltrano::ui {

class TransientNotice : public QLabel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kShownFor{4000};

    // Shows `text` over the top-level window of `anchor` for `duration`.
    static TransientNotice &showOver(QWidget &anchor, const QString &text,
                                     std::chrono::milliseconds duration = kShownFor);

    // Hides the notice when it fires.
    QTimer &timer() { return _timer; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TransientNotice(QWidget &window);
    void place();

    QTimer _timer;
};

} // namespace veltrano::ui
