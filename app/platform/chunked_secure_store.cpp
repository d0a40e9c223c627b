#include "platform/chunked_secure_store.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "core/event_loop_resume.h"
#include "platform/secure_slots.h"

#include <QList>
#include <QRegularExpression>

#include <deque>
#include <utility>

namespace veltrano {

namespace {

const QString kMarker = QStringLiteral("veltrano-chunked:");
constexpr qsizetype kMaxKeyLength = 512;

FormatError damaged() { return FormatError(QStringLiteral("A value in secure storage is incomplete or damaged.")); }

QString checkOf(const QByteArray &utf8)
{
    return QString::fromLatin1(crypto::sha256(utf8).left(8).toHex());
}

QString headerText(QChar bank, qsizetype count, const QByteArray &utf8)
{
    return kMarker + QStringLiteral("v1:%1:%2:%3:%4").arg(bank).arg(count).arg(utf8.size()).arg(checkOf(utf8));
}

// Parses a slot text that begins with the marker. Numbers have no leading
// zeros and bounded digits, so they cannot overflow.
ChunkedSecureStore::Header parseHeader(const QString &text, int maxChunks)
{
    static const QRegularExpression v1(QStringLiteral(
        "\\Aveltrano-chunked:v1:([ab]):([1-9][0-9]{0,6}):([1-9][0-9]{0,7}):([0-9a-f]{16})\\z"));
    static const QRegularExpression versioned(QStringLiteral("\\Aveltrano-chunked:v([1-9][0-9]{0,5}):"));
    const auto match = v1.match(text);
    if (!match.hasMatch()) {
        const auto version = versioned.match(text);
        if (version.hasMatch() && version.captured(1).toInt() > 1)
            throw FormatError(QStringLiteral("A value in secure storage was saved by a newer version of Veltrano."));
        throw damaged();
    }
    ChunkedSecureStore::Header header{match.captured(1).at(0), match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4)};
    // Every chunk holds at least one byte.
    if (header.count > maxChunks || header.bytes > ChunkedSecureStore::kMaxValueBytes || header.count > header.bytes)
        throw damaged();
    return header;
}

// Cuts valid UTF-8 into pieces of at most `limit` bytes, never inside a code
// point (a cut moves back over continuation bytes 10xxxxxx; limit >= 4).
QList<QByteArray> splitUtf8(const QByteArray &utf8, int limit)
{
    QList<QByteArray> pieces;
    qsizetype at = 0;
    while (at < utf8.size()) {
        qsizetype end = std::min<qsizetype>(at + limit, utf8.size());
        while (end < utf8.size() && end > at && (quint8(utf8[end]) & 0xC0) == 0x80)
            --end;
        pieces.append(utf8.mid(at, end - at));
        at = end;
    }
    return pieces;
}

// Chunk names are the key followed by "#", the bank and a number; a key of
// that shape could be another key's chunk, so it is refused.
void checkKey(const QString &key)
{
    static const QRegularExpression chunkShape(QStringLiteral("#[ab][0-9]+\\z"));
    bool usable = !key.isEmpty() && key.size() <= kMaxKeyLength && !chunkShape.match(key).hasMatch();
    for (const QChar c : key)
        usable = usable && c.category() != QChar::Other_Control;
    if (!usable)
        throw ArgumentError(QStringLiteral("A secure-storage key must have 1 to 512 characters, no control "
                                           "characters, and no ending like \"#a1\", which chunk names use."));
}

QChar otherBank(QChar bank) { return bank == u'a' ? u'b' : u'a'; }

int knownTop(const std::optional<ChunkedSecureStore::Header> &header, QChar bank)
{
    return header && header->bank == bank ? header->count : 0;
}

} // namespace

// Hands out turns in call order: one operation at a time, so an operation
// never reads chunks that another one of this process is rewriting.
class ChunkedSecureStore::Turns {
public:
    class Turn {
    public:
        explicit Turn(Turns *turns) : _turns(turns) {}
        Turn(Turn &&other) noexcept : _turns(std::exchange(other._turns, nullptr)) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn()
        {
            if (_turns)
                _turns->pass();
        }

    private:
        Turns *_turns;
    };

    struct Awaiter {
        Turns &turns;
        bool await_ready() const noexcept { return !std::exchange(turns._busy, true); }
        void await_suspend(std::coroutine_handle<> handle) { turns._waiting.push_back(handle); }
        Turn await_resume() const noexcept { return Turn(&turns); }
    };

    Awaiter next() { return Awaiter{*this}; }

private:
    void pass()
    {
        if (_waiting.empty()) {
            _busy = false;
            return;
        }
        // The turn goes straight to the next waiter (still busy), resumed
        // from the event loop rather than inside the finishing operation.
        const auto next = _waiting.front();
        _waiting.pop_front();
        resumeFromEventLoop(next, _alive);
    }

    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiting;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

ChunkedSecureStore::ChunkedSecureStore(std::unique_ptr<SecureSlots> slots, int chunkLimitBytes)
    : _slots(std::move(slots)), _limit(chunkLimitBytes), _turns(std::make_unique<Turns>())
{
    if (chunkLimitBytes < kMinimumChunkLimitBytes)
        throw ArgumentError(QStringLiteral("The secure-storage chunk limit is too small."));
}

ChunkedSecureStore::~ChunkedSecureStore() = default;

QString ChunkedSecureStore::chunkName(const QString &key, QChar bank, int index)
{
    return key + u'#' + bank + QString::number(index);
}

int ChunkedSecureStore::maxChunks() const
{
    // A cut loses at most 3 bytes of a slot to a code point that does not fit.
    return kMaxValueBytes / (_limit - 3) + 1;
}

QCoro::Task<std::optional<QString>> ChunkedSecureStore::read(QString key)
{
    checkKey(key);
    const auto turn = co_await _turns->next();
    std::optional<QString> head = co_await _slots->readSlot(key);
    if (!head || !head->startsWith(kMarker))
        co_return head;
    const Header header = parseHeader(*head, maxChunks());
    QByteArray utf8;
    utf8.reserve(header.bytes);
    for (int i = 1; i <= header.count; ++i) {
        const std::optional<QString> chunk = co_await _slots->readSlot(chunkName(key, header.bank, i));
        if (!chunk || chunk->isEmpty())
            throw damaged();
        utf8 += chunk->toUtf8();
        if (utf8.size() > header.bytes)
            throw damaged();
    }
    if (utf8.size() != header.bytes || checkOf(utf8) != header.check)
        throw damaged();
    co_return QString::fromUtf8(utf8);
}

QCoro::Task<void> ChunkedSecureStore::write(QString key, QString value)
{
    checkKey(key);
    // Broken UTF-16 (a lone surrogate) would silently change in UTF-8.
    if (!value.isValidUtf16())
        throw ArgumentError(QStringLiteral("A secure-storage value must be valid text."));
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() > kMaxValueBytes)
        throw ArgumentError(QStringLiteral("The value is too large for secure storage."));
    const auto turn = co_await _turns->next();
    const std::optional<Header> old = readableHeader(co_await _slots->readSlot(key));

    if (utf8.size() <= _limit && !value.startsWith(kMarker)) {
        co_await _slots->writeSlot(key, value);
        co_await sweep(key, u'a', 1, knownTop(old, u'a'));
        co_await sweep(key, u'b', 1, knownTop(old, u'b'));
        co_return;
    }

    // The new chunks go to the bank the current header does not name.
    const QChar bank = old ? otherBank(old->bank) : QChar(u'a');
    const QList<QByteArray> chunks = splitUtf8(utf8, _limit);
    for (qsizetype i = 0; i < chunks.size(); ++i)
        co_await _slots->writeSlot(chunkName(key, bank, int(i) + 1), QString::fromUtf8(chunks[i]));
    co_await _slots->writeSlot(key, headerText(bank, chunks.size(), utf8));
    co_await sweep(key, bank, int(chunks.size()) + 1, 0);
    co_await sweep(key, otherBank(bank), 1, knownTop(old, otherBank(bank)));
}

QCoro::Task<void> ChunkedSecureStore::remove(QString key)
{
    checkKey(key);
    const auto turn = co_await _turns->next();
    const std::optional<Header> old = readableHeader(co_await _slots->readSlot(key));
    // The head goes first: from then on the key reads as missing, whatever
    // the sweep manages to remove.
    co_await _slots->removeSlot(key);
    co_await sweep(key, u'a', 1, knownTop(old, u'a'));
    co_await sweep(key, u'b', 1, knownTop(old, u'b'));
}

std::optional<ChunkedSecureStore::Header> ChunkedSecureStore::readableHeader(const std::optional<QString> &head) const
{
    if (!head || !head->startsWith(kMarker))
        return std::nullopt;
    try {
        return parseHeader(*head, maxChunks());
    } catch (const FormatError &) {
        return std::nullopt; // damaged: the sweep probes instead
    }
}

QCoro::Task<void> ChunkedSecureStore::sweep(QString key, QChar bank, int from, int knownTop)
{
    // Everything a header counted, and above it whatever an interrupted
    // operation left: chunks from the top up to the first missing one.
    int top = std::max(from - 1, knownTop);
    while (top < maxChunks() && (co_await _slots->readSlot(chunkName(key, bank, top + 1))).has_value())
        ++top;
    // Top down, so an interrupted sweep still leaves chunks 1..n without gaps.
    for (int i = top; i >= from; --i)
        co_await _slots->removeSlot(chunkName(key, bank, i));
}

} // namespace veltrano
