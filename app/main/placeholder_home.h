#pragma once

#include <QWidget>

namespace veltrano {

// The home screen shown until start-up builds the mail workspace.
class PlaceholderHome : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderHome(QWidget *parent = nullptr);
};

} // namespace veltrano
