/*
 * Builds the modal settings dialog, or a frameless page over the parent window, around a
 * SettingsState it creates as its own child, and keeps widgets and state in step. Each widget
 * writes user edits straight into the state. refresh() reads the whole state back into the
 * widgets, and runs on the state's changed signal, on slider moves and once at construction.
 * Saving and the device storage screen run as spawned coroutines guarded by QPointer.
 * showClientSettings opens the dialog, awaits its finished signal and turns the outcome into true
 * or nothing.
 */
#include "ui/settings/settings_dialog.h"

#include "core/async/spawn.h"
#include "service_build_settings.h"
#include "ui/theme/app_palette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace veltrano::ui {

namespace {

constexpr int kSwatch = 22;
// Swatches are painted at three times their displayed size of 22 so they stay sharp when the icon
// is scaled down; the radius and frame below scale by the same ratio.
constexpr int kSwatchDecoded = 66;
constexpr int kSwatchRadius = 5;
constexpr int kSwatchFrame = 3;

// The palette's background picture scaled to cover the swatch, or its
// navigation colour inside a frame of its accent colour.
QIcon swatchOf(const AppPalette &palette)
{
    QPixmap swatch(kSwatchDecoded, kSwatchDecoded);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    // The 5-pixel corner radius at display size becomes 5 × 66 / 22 = 15 pixels on the painted
    // image.
    const qreal radius = kSwatchRadius * qreal(kSwatchDecoded) / kSwatch;
    rounded.addRoundedRect(QRectF(0, 0, kSwatchDecoded, kSwatchDecoded), radius, radius);
    // Everything painted afterwards, picture or colour frame, is cut to the rounded rectangle.
    painter.setClipPath(rounded);
    QImage picture;
    if (palette.backgroundImage) {
        QImageReader reader(*palette.backgroundImage);
        // Reading the header size first lets the reader decode straight to the scaled size; an
        // unreadable file or a zero size leaves picture null, and the colour frame is drawn
        // instead.
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            // Expanding keeps the aspect ratio while covering both sides: a 200 × 100 picture
            // becomes 132 × 66.
            reader.setScaledSize(size.scaled(kSwatchDecoded, kSwatchDecoded, Qt::KeepAspectRatioByExpanding));
            picture = reader.read();
        }
    }
    if (!picture.isNull()) {
        // Centring crops the overflow evenly: the 132-pixel-wide example is drawn from x = (66 −
        // 132) / 2 = −33.
        painter.drawImage(QPointF((kSwatchDecoded - picture.width()) / 2.0, (kSwatchDecoded - picture.height()) / 2.0),
                          picture);
    } else {
        // The 3-pixel frame at display size is 3 × 66 / 22 = 9 pixels here; the navigation colour
        // fills the rectangle inset by that much on every side, leaving the accent as the frame.
        const int frame = kSwatchFrame * kSwatchDecoded / kSwatch;
        painter.fillRect(swatch.rect(), palette.accent);
        painter.fillRect(swatch.rect().adjusted(frame, frame, -frame, -frame), palette.navigation);
    }
    return QIcon(swatch);
}

QLabel *wrapped(const QString &text, QWidget *parent, const char *objectName = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Only callers that pass a name give the label an object name; the others stay unnamed.
    if (objectName)
        label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *label = wrapped(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Without a product web site the line is plain text and links nowhere.
QString defaultLineNote()
{
    // Only the host of the configured product URL is shown; an empty or unparsable URL gives an
    // empty host and the shorter note.
    const QString host = QUrl(QString::fromUtf8(build::kProductWebSiteUrl)).host();
    if (host.isEmpty())
        return QStringLiteral("You can change or remove the prefilled Get Veltrano text.");
    return QStringLiteral("The prefilled Get Veltrano text links to ") + host
        + QStringLiteral(". You can change or remove it.");
}

// Number of slider steps across the strength range, rounded so floating-point division cannot lose
// a step: a span of 0.85 at steps of 0.05 gives 17.
int strengthSteps() { return int(std::lround((kMaxBackgroundStrength - kMinBackgroundStrength) / SettingsState::kStrengthStep)); }

} // namespace

// The state is parented to the dialog, so it is destroyed with it; the inputs and the storage door
// are moved in.
SettingsDialog::SettingsDialog(SettingsInputs inputs, bool fullScreen, StorageDoor storage, QWidget *parent)
    : QDialog(parent), _state(new SettingsState(std::move(inputs), this)), _storage(std::move(storage))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Make Veltrano yours"));
    setModal(true);
    auto *outer = new QVBoxLayout(this);
    // As a page the dialog drops its frame and takes the parent window's geometry; the fixed
    // resize further down applies only when not full screen.
    if (fullScreen) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        if (QWidget *window = parent ? parent->window() : nullptr)
            setGeometry(window->geometry());
    }
    // The title stands above the content as a page and as a dialog alike: a
    // window manager may draw no title bar over a dialog.
    QLabel *title = heading(QStringLiteral("Make Veltrano yours"), this);
    title->setObjectName(QStringLiteral("settingsTitle"));
    QFont headline = title->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.5);
    title->setFont(headline);
    outer->addWidget(title);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Horizontal scrolling is off, so the word-wrapped labels reflow to the available width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);

    layout->addWidget(heading(QStringLiteral("Identity & signature"), content));
    _name = new QLineEdit(content);
    _name->setObjectName(QStringLiteral("senderName"));
    _name->setPlaceholderText(QStringLiteral("Sender display name"));
    _name->setAccessibleName(QStringLiteral("Sender display name"));
    layout->addWidget(_name);
    _signature = new QPlainTextEdit(content);
    _signature->setObjectName(QStringLiteral("signature"));
    _signature->setPlaceholderText(QStringLiteral("Your name, title, and contact details"));
    _signature->setAccessibleName(QStringLiteral("Signature"));
    const int line = _signature->fontMetrics().lineSpacing();
    // The signature box grows from 4 to 7 text lines, plus 12 pixels.
    _signature->setMinimumHeight(4 * line + 12);
    _signature->setMaximumHeight(7 * line + 12);
    layout->addWidget(_signature);
    layout->addWidget(wrapped(defaultLineNote(), content));
    _signatureSync = wrapped(QStringLiteral("Signature synchronizes through your encrypted mailbox settings. Up to "
                                            "2,048 characters."),
                             content, "signatureSyncNote");
    layout->addWidget(_signatureSync);

    layout->addWidget(heading(QStringLiteral("Appearance on this device"), content));
    _choice = new QComboBox(content);
    _choice->setObjectName(QStringLiteral("colorChoice"));
    _choice->setAccessibleName(QStringLiteral("Color theme for this account"));
    _choice->setIconSize(QSize(kSwatch, kSwatch));
    _choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _choice->setMinimumContentsLength(24);
    for (const ColorChoiceItem &item : _state->colorChoices()) {
        // Only real palettes get a colour swatch; the automatic and device entries resolve to a
        // palette elsewhere and are listed as text only.
        const bool palette = item.value != QStringView(SettingsState::kAutomatic) &&
                             item.value != QStringView(SettingsState::kDevice);
        if (palette)
            _choice->addItem(swatchOf(appPalette(item.value)), item.label, item.value);
        else
            _choice->addItem(item.label, item.value);
    }
    layout->addWidget(new QLabel(QStringLiteral("Color theme for this account"), content));
    layout->addWidget(_choice);
    _description = wrapped(QString(), content, "themeDescription");
    QFont small = _description->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    _description->setFont(small);
    layout->addWidget(_description);
    _strengthLabel = wrapped(QString(), content, "strengthLabel");
    layout->addWidget(_strengthLabel);
    _strength = new QSlider(Qt::Horizontal, content);
    _strength->setObjectName(QStringLiteral("strength"));
    // Slider positions are integer step indices from 0 to strengthSteps(); the state turns them
    // into strengths.
    _strength->setRange(0, strengthSteps());
    _strength->setPageStep(1);
    _strength->setAccessibleName(QStringLiteral("Background strength"));
    layout->addWidget(_strength);
    _dark = new QCheckBox(QStringLiteral("Dark appearance"), content);
    _dark->setObjectName(QStringLiteral("dark"));
    _compact = new QCheckBox(QStringLiteral("Compact message list"), content);
    _compact->setObjectName(QStringLiteral("compact"));
    layout->addWidget(_dark);
    layout->addWidget(_compact);
    layout->addWidget(wrapped(QStringLiteral("Color themes can differ by account. Dark appearance and compact spacing "
                                             "apply to every account on this device."),
                              content));
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    layout->addWidget(heading(QStringLiteral("Device synchronization"), content));
    _nameSync = wrapped(QStringLiteral("Sender name uses encrypted mailbox sync."), content, "nameSyncNote");
    layout->addWidget(_nameSync);
    layout->addWidget(wrapped(QStringLiteral("IMAP accounts can synchronize drafts, signatures, and sender details "
                                             "through the connected mailbox. Microsoft mailbox sync is still being "
                                             "tested. Appearance stays on this device."),
                              content));
    _deviceStorage = new QPushButton(QIcon::fromTheme(QStringLiteral("drive-harddisk")),
                                     QStringLiteral("Device storage\nSaved mail and draft files on this device"),
                                     content);
    _deviceStorage->setObjectName(QStringLiteral("deviceStorage"));
    layout->addWidget(_deviceStorage);
    _status = wrapped(QString(), content, "settingsStatus");
    layout->addWidget(_status);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    _save = new QPushButton(this);
    _save->setObjectName(QStringLiteral("saveSettings"));
    _save->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_save);
    outer->addLayout(buttons);
    // Width fits the content column plus left and right margins and the vertical scroll bar: with
    // 11-pixel margins and a 15-pixel bar, 540 + 22 + 15 = 577.
    if (!fullScreen)
        resize(kContentWidth + 2 * outer->contentsMargins().left() + scroll->verticalScrollBar()->sizeHint().width(),
               640);

    // Widgets are filled before any signal is connected, so these programmatic changes, which emit
    // textChanged, toggled and valueChanged, neither write back into the state nor call refresh.
    _name->setText(_state->name());
    _signature->setPlainText(_state->signature());
    _dark->setChecked(_state->dark());
    _compact->setChecked(_state->compact());
    // Inverse of the slider mapping: a strength s sits at step round((s − minimum) / 0.05).
    _strength->setValue(int(std::lround((_state->backgroundStrength() - kMinBackgroundStrength) /
                                        SettingsState::kStrengthStep)));
    // textEdited fires only for user edits, never for setText.
    connect(_name, &QLineEdit::textEdited, this, [this](const QString &text) { _state->setName(text); });
    connect(_signature, &QPlainTextEdit::textChanged, this,
            [this] { _state->setSignature(_signature->toPlainText()); });
    // activated fires only for user picks, so the setCurrentIndex in refresh() does not re-enter
    // setColorChoice.
    connect(_choice, &QComboBox::activated, this,
            [this](int index) { _state->setColorChoice(_choice->itemData(index).toString()); });
    connect(_strength, &QSlider::valueChanged, this, [this](int step) {
        // setBackgroundStrength emits no changed signal, so refresh() is called here to update the
        // percentage label and tooltip.
        _state->setBackgroundStrength(kMinBackgroundStrength + step * SettingsState::kStrengthStep);
        refresh();
    });
    connect(_dark, &QCheckBox::toggled, this, [this](bool on) { _state->setDark(on); });
    connect(_compact, &QCheckBox::toggled, this, [this](bool on) { _state->setCompact(on); });
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The coroutines are spawned, not awaited, so the click handler returns to the event loop at
    // once.
    connect(_save, &QPushButton::clicked, this, [this] { async::spawn(saveAndClose()); });
    connect(_deviceStorage, &QPushButton::clicked, this, [this] { async::spawn(openStorage()); });
    // Every state change, such as a save starting or ending, redraws the widgets.
    connect(_state, &SettingsState::changed, this, &SettingsDialog::refresh);
    refresh();
}

// The state is a child and is destroyed with the dialog; detaching first makes a save still in
// flight stop touching its fields.
SettingsDialog::~SettingsDialog() { _state->detach(); }

void SettingsDialog::refresh()
{
    const SettingsState &s = *_state;
    // findData returns −1 when the choice has no entry, such as "automatic" without a suggested
    // theme; the combo then keeps its current item.
    const int index = _choice->findData(s.colorChoice());
    if (index >= 0)
        _choice->setCurrentIndex(index);
    _description->setText(appPalette(s.theme()).description);
    const bool strength = s.showsBackgroundStrength();
    _strengthLabel->setVisible(strength);
    _strength->setVisible(strength);
    // The text is updated even while hidden, so it is current when the slider reappears.
    _strengthLabel->setText(QStringLiteral("Background strength %1%").arg(s.backgroundPercent()));
    _strength->setToolTip(QStringLiteral("%1%").arg(s.backgroundPercent()));
    _signatureSync->setVisible(s.signatureSyncsThroughMailbox());
    _nameSync->setVisible(s.nameSyncsThroughMailbox());
    // The storage entry needs an idle state and a non-empty door; without a door it stays
    // disabled.
    _deviceStorage->setEnabled(!s.busy() && bool(_storage));
    _cancel->setEnabled(!s.busy());
    _save->setEnabled(!s.busy());
    _save->setText(s.busy() ? QStringLiteral("Saving…") : QStringLiteral("Save settings"));
    _status->setVisible(s.statusMessage().has_value());
    _status->setText(s.statusMessage().value_or(QString()));
}

QCoro::Task<void> SettingsDialog::saveAndClose()
{
    // The dialog can be destroyed while the save is awaited; the guard is taken before suspending
    // and checked after.
    const QPointer<SettingsDialog> self(this);
    auto saving = _state->save();
    const bool saved = co_await std::move(saving);
    // The dialog closes only when the save succeeded, the dialog still exists and is still shown;
    // _saved is set before accept() so a handler of finished reads true.
    if (saved && self && isVisible()) {
        _saved = true;
        accept();
    }
}

QCoro::Task<void> SettingsDialog::openStorage()
{
    // Does nothing without a door or while a save runs, matching the disabled button.
    if (!_storage || _state->busy())
        co_return;
    // The copy lives in the coroutine frame, so the callable stays valid while awaited even if the
    // dialog's member goes away.
    const StorageDoor door = _storage;
    auto opening = door(this);
    co_await std::move(opening);
}

QCoro::Task<std::optional<bool>> showClientSettings(QWidget *context, SettingsInputs inputs, StorageDoor storage)
{
    QWidget *window = context ? context->window() : nullptr;
    // A window narrower than 700 pixels gets the full-window page instead of a dialog.
    const bool fullScreen = window && window->width() < SettingsDialog::kDialogFromWidth;
    const QPointer<SettingsDialog> dialog = new SettingsDialog(std::move(inputs), fullScreen, std::move(storage), window);
    // open() shows the dialog window-modal and returns at once; the coroutine waits for finished
    // instead of running a nested event loop as exec() would.
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    // A dialog deleted while open, for example together with its parent window, counts as not
    // saved.
    if (!dialog)
        co_return std::nullopt;
    const bool saved = dialog->saved();
    dialog->deleteLater();
    // Cancel, Escape and any close without a completed save give nothing; only a successful save
    // gives true.
    co_return saved ? std::optional<bool>(true) : std::nullopt;
}

} // namespace veltrano::ui
