#pragma once
// Walks a widget tree the way a user meets it and collects every place that
// misreads outside text: a label, button, menu entry, tool tip, list row (its
// text as drawn, and its tip) or window title that reads it as markup or
// mnemonic, or that leaves a direction override or embedding open past it
// (UAX #9: an override left open reverses whatever follows it on the line).
// The pointer is passed over every widget with a tool tip and every visible
// list row, and each tool tip Qt shows is walked and drawn too. Drawing lays
// rich labels out, which is when Qt loads the pictures markup names.
//
// Every text walked is kept with its place, so a test can also show that
// some text (a server's sentence, say) reaches no widget at all.

#include "core/direction_controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

namespace veltrano::test {

// The picture the hostile markup below names by a relative path, which Qt
// resolves against the working folder. A path with no "/" and no "." also
// fits a folder name.
inline const QString kHostilePicture = QStringLiteral("planted");

// Outside texts a careless widget misreads: markup (a picture, a link),
// entities, a very long text, right-to-left text, a right-to-left override
// that makes "invoice.exe" read "invoiceexe.pdf", and an unmatched isolate
// closer that would end an isolate around it, followed by an embedding.
inline QStringList hostileTexts()
{
    return {
        QStringLiteral("<img src='planted'> holiday"),
        QStringLiteral("<a href='https://example.org/'>click</a> here"),
        QStringLiteral("<b>bold</b> offer"),
        QStringLiteral("Tom &amp; Jerry"),
        QStringLiteral("long ").repeated(45) + QStringLiteral("<b>tail</b>"),
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>\u05E2\u05D5\u05DC\u05DD</i>"),
        QStringLiteral("invoice\u202Efdp.exe"),
        QStringLiteral("\u2069\u202Bembedded"),
    };
}

class WidgetTextWalk {
public:
    // What shows that a hostile text reached a reading as markup (any of
    // these) or as a mnemonic (the entities only): escaped forms hold none
    // of them. The program's own links are written <a href="...">, with
    // double quotes; the hostile ones use single quotes. "tom&amp;jerry" is
    // an address some walks give their account.
    static QStringList entities() { return {QStringLiteral("Tom &amp; Jerry"), QStringLiteral("tom&amp;jerry")}; }
    static QStringList markup()
    {
        return QStringList{QStringLiteral("<img"), QStringLiteral("<a href='"), QStringLiteral("<b>"),
                           QStringLiteral("<i>")} +
               entities();
    }

    QStringList faults;
    // "place: text" of every text walked.
    QStringList shown;

    void tree(QWidget &top, const QString &where)
    {
        // Hovering may rebuild parts of the window: walk what still exists.
        QList<QPointer<QWidget>> all{&top};
        for (QWidget *w : top.findChildren<QWidget *>())
            all.append(w);
        for (const QPointer<QWidget> &w : all) {
            if (!w || !w->isVisible())
                continue;
            const QString at = where + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className()) +
                               QLatin1Char('#') + w->objectName();
            widget(*w, at);
        }
        top.grab();
    }

    // The places whose text holds `fragment`.
    QStringList showing(const QString &fragment) const { return shown.filter(fragment, Qt::CaseInsensitive); }

    // One text the program shows outside a widget's own (a row's text for a
    // screen reader).
    void text(const QString &where, const QString &text, bool asMarkup, bool asMnemonic)
    {
        if (text.isEmpty())
            return;
        shown.append(where + QStringLiteral(": ") + text);
        if (hasOpenDirectionControl(text))
            faults.append(where + QStringLiteral(" leaves a direction control open: ") + text.left(160));
        const QStringList escapedEntities = entities();
        for (const QString &fragment : markup()) {
            const bool read = asMarkup || (asMnemonic && escapedEntities.contains(fragment));
            if (read && text.contains(fragment, Qt::CaseInsensitive))
                faults.append(where + QStringLiteral(": ") + text.left(160));
        }
    }

private:
    static bool readAsMarkup(const QLabel &label)
    {
        return label.textFormat() == Qt::RichText ||
               (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    }

    void action(QAction &a, const QString &where)
    {
        text(where + QStringLiteral(" action"), a.text(), false, true);
        text(where + QStringLiteral(" action tip"), a.toolTip(), Qt::mightBeRichText(a.toolTip()), false);
        if (QMenu *menu = a.menu()) {
            for (QAction *inner : menu->actions())
                action(*inner, where);
        }
    }

    // Hovers like the user: whatever tool tip Qt shows is walked and drawn.
    void hover(QWidget &w, const QPoint &at, const QString &where)
    {
        QHelpEvent help(QEvent::ToolTip, at, w.mapToGlobal(at));
        QApplication::sendEvent(&w, &help);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel") && top->isVisible()) {
                const auto *tip = static_cast<QLabel *>(top);
                text(where + QStringLiteral(" tool tip"), tip->text(), readAsMarkup(*tip), false);
                top->grab();
            }
        }
        QToolTip::hideText();
    }

    void widget(QWidget &w, const QString &where)
    {
        // A title takes no markup; "[*]" is the only thing Qt reads in it.
        if (w.isWindow())
            text(where + QStringLiteral(" title"), w.windowTitle(), false, false);
        if (auto *label = qobject_cast<QLabel *>(&w))
            text(where, label->text(), readAsMarkup(*label), label->buddy() != nullptr);
        if (auto *button = qobject_cast<QAbstractButton *>(&w))
            text(where, button->text(), false, true);
        for (QAction *a : w.actions())
            action(*a, where);
        if (auto *button = qobject_cast<QPushButton *>(&w); button && button->menu()) {
            for (QAction *a : button->menu()->actions())
                action(*a, where);
        }
        if (!w.toolTip().isEmpty()) {
            text(where + QStringLiteral(" tip"), w.toolTip(), Qt::mightBeRichText(w.toolTip()), false);
            hover(w, w.rect().center(), where);
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(&w); view && view->model()) {
            const QAbstractItemModel &model = *view->model();
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex index = model.index(row, 0);
                // The row's text as the view draws it: plain, its line
                // breaks as U+2028, which ends no override (UAX #9 class
                // WS), so what one line leaves open reaches the next.
                QString drawn = index.data(Qt::DisplayRole).toString();
                text(where + QStringLiteral(" row"), drawn.replace(QLatin1Char('\n'), QChar::LineSeparator), false,
                     false);
                for (int role : {int(Qt::ToolTipRole), int(Qt::WhatsThisRole)}) {
                    const QString tip = index.data(role).toString();
                    text(where + QStringLiteral(" row tip"), tip, Qt::mightBeRichText(tip), false);
                }
                // Every part of the row, as the pointer passes over it.
                const QRect rect = view->visualRect(index);
                if (!rect.isValid() || !view->viewport()->rect().intersects(rect))
                    continue;
                for (int y : {rect.top() + 16, rect.center().y(), rect.bottom() - 12}) {
                    for (int x = rect.left() + 4; x < rect.right(); x += 12)
                        hover(*view->viewport(), QPoint(x, y), where);
                }
            }
        }
    }
};

} // namespace veltrano::test
