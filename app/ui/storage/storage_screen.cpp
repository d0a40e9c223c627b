/*
 * Builds the device storage page from a StorageState it owns and keeps the page in step with it.
 * The constructor lays out fixed headings and explanations around five live widgets, wires the
 * buttons, and redraws on every changed signal through _refresh. The clear button starts the
 * state's clear coroutine without waiting for it, and the destructor marks the state gone so that
 * coroutine stops touching it.
 */
#include "ui/storage/storage_screen.h"

#include "core/async/spawn.h"
#include "ui/window/window_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::storage {

namespace {

// Makes a wrapping plain-text label; name, when given, becomes its object name, and bold changes
// only the label's own copy of the font.
QLabel *text(const QString &value, QWidget *parent, const char *name = nullptr, bool bold = false)
{
    auto *label = new QLabel(value, parent);
    label->setWordWrap(true);
    // Server sentences and file names are shown as they are.
    label->setTextFormat(Qt::PlainText);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

} // namespace

// _owned must stay declared before _state, because _state is bound to *_owned during
// initialization.
StorageScreen::StorageScreen(StorageInputs inputs, QWidget *parent)
    : QWidget(parent), _owned(std::make_unique<StorageState>(std::move(inputs))), _state(*_owned)
{
    setObjectName(QStringLiteral("storage"));
    // Icons take the palette's window text colour once, at construction.
    const QColor ink = palette().color(QPalette::WindowText);
    auto *column = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("storageBack"));
    back->setIcon(ui::glyphIcon(ui::Glyph::back, ink));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    bar->addWidget(back);
    bar->addWidget(text(QStringLiteral("Device storage"), this, "storageTitle"), 1);
    column->addLayout(bar);
    column->addWidget(text(QStringLiteral("Saved mail"), this, nullptr, true));
    _cache = text(QString(), this, "storageCache");
    column->addWidget(_cache);
    column->addWidget(text(QStringLiteral("Offline copies are downloaded mail and folder information. Veltrano can "
                                          "replace them from your provider."),
                           this));
    _clear = new QPushButton(ui::glyphIcon(ui::Glyph::sweep, ink), QStringLiteral("Clear saved mail copies"), this);
    _clear->setObjectName(QStringLiteral("storageClear"));
    _clear->setAccessibleName(_clear->text());
    column->addWidget(_clear, 0, Qt::AlignLeft);
    column->addWidget(text(QStringLiteral("Draft files"), this, nullptr, true));
    _drafts = text(QString(), this, "storageDrafts");
    column->addWidget(_drafts);
    column->addWidget(text(QStringLiteral("Unused copies older than 24 hours are removed automatically when Veltrano "
                                          "opens. Files used by saved drafts, pending synchronization, conflicts or "
                                          "recovery records are kept."),
                           this));
    column->addWidget(text(QStringLiteral("Usage describes stored content. Encryption and database overhead use "
                                          "additional disk space. The database may keep cleared space for reuse. "
                                          "Files exported to Downloads or another folder are managed separately."),
                           this));
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("storageProgress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator; _refresh shows it only
    // while the state is busy.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(4);
    column->addWidget(_progress);
    _status = text(QString(), this, "storageStatus");
    column->addWidget(_status);
    column->addStretch();

    connect(back, &QToolButton::clicked, this, &StorageScreen::back);
    // The task is handed to async::spawn rather than awaited here; clear itself returns at once
    // when the state is busy or disposed.
    connect(_clear, &QPushButton::clicked, this, [this] { async::spawn(_state.clear(this)); });
    connect(&_state, &StorageState::changed, this, &StorageScreen::_refresh);
    // The state read its usage and emitted changed in its own constructor, before this connection
    // existed, so the first fill is done by hand.
    _refresh();
}

// Marks the state as disposed before _owned destroys it, so a clear coroutine still in flight
// drops its outcome.
StorageScreen::~StorageScreen() { _state.dispose(); }

void StorageScreen::_refresh()
{
    _cache->setText(_state.cacheText());
    _drafts->setText(_state.draftText());
    _clear->setEnabled(_state.clearEnabled());
    _progress->setVisible(_state.busy());
    // The status label shows and announces the current message, and is hidden entirely when there
    // is none.
    _status->setText(_state.statusMessage().value_or(QString()));
    _status->setAccessibleName(_status->text());
    _status->setVisible(_state.statusMessage().has_value());
}

} // namespace veltrano::storage
