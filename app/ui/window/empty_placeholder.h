#pragma once
// The centred placeholder of an empty list or an empty reading pane: an
// icon, a title and a line.
//
// Object names: "emptyPlaceholder", "emptyTitle", "emptyMessage".

#include "ui/window/window_icons.h"

#include <QWidget>

class QLabel;

namespace veltrano::ui {

class EmptyPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit EmptyPlaceholder(QWidget *parent = nullptr);

    void show(Glyph glyph, const QString &title, const QString &message, const QColor &iconColor,
              const QColor &mutedColor);
    QString title() const;
    QString message() const;

private:
    QLabel *_icon;
    QLabel *_title;
    QLabel *_message;
};

} // namespace veltrano::ui
