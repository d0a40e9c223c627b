#pragma once
// ConfirmDialogs as application-modal message boxes, shown without blocking
// the event loop.

#include "ui/confirm_dialogs.h"

namespace veltrano {

class QtConfirmDialogs : public ConfirmDialogs {
public:
    QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request, const QWidget *near) override;
};

} // namespace veltrano
