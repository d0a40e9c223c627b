#pragma once
// ConfirmDialogs for the widget-free states of one window: they ask without
// a widget of their own (`near` null), and their questions open over that
// window. A question asked with a widget keeps it.

#include "ui/confirm_dialogs.h"

#include <QPointer>
#include <QWidget>

namespace veltrano {

class ConfirmDialogsOver : public ConfirmDialogs {
public:
    ConfirmDialogsOver(ConfirmDialogs &dialogs, const QWidget *window) : _dialogs(dialogs), _window(window) {}

    QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request, const QWidget *near) override
    {
        return _dialogs.confirm(std::move(request), near ? near : _window.data());
    }

private:
    ConfirmDialogs &_dialogs;
    QPointer<const QWidget> _window;
};

} // namespace veltrano
