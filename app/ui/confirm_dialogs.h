#pragma once
// Questions put to the user in a dialog with two actions. Screens ask
// through this seam so tests can answer; QtConfirmDialogs shows real ones.

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace veltrano {

struct ConfirmRequest {
    QString title;
    QString content;
    QString cancelLabel;
    QString confirmLabel;

    bool operator==(const ConfirmRequest &) const = default;
};

class ConfirmDialogs {
public:
    virtual ~ConfirmDialogs() = default;
    // true for the confirm action, false for cancel, nothing when the dialog
    // was closed otherwise. `near` lends the dialog its font and its window:
    // the dialog opens over that window. It is read only before the dialog
    // shows.
    virtual QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request, const QWidget *near) = 0;
};

} // namespace veltrano
