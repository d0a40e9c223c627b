#pragma once
// A full-page screen of the mailbox settings: a frameless dialog over the
// whole window with a back button and a title above its content. Back,
// Escape and closing are refused while the page says it cannot be left.

#include <QCoroTask>
#include <QDialog>

#include <chrono>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace veltrano::mailbox_settings {

class PageFrame : public QDialog {
    Q_OBJECT
public:
    PageFrame(const QString &title, QWidget *parent);

    // Where the page puts its content.
    QVBoxLayout *content() const { return _content; }
    void setTitle(const QString &title);
    void setCanLeave(std::function<bool()> canLeave) { _canLeave = std::move(canLeave); }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *_title = nullptr;
    QVBoxLayout *_content = nullptr;
    std::function<bool()> _canLeave;
};

// Opens the page and waits until it closes, or until it is deleted with its
// parent (then the result is Rejected); a closed page is deleted afterwards.
// The result is the dialog's (Accepted or Rejected).
QCoro::Task<int> runPage(PageFrame *page);
inline constexpr std::chrono::hours kStillOpenRecheck{1};

} // namespace veltrano::mailbox_settings
