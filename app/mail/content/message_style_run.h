#pragma once
// One decoded run of a formatted body: text with its marks, or one picture.
// Only the decoder makes runs; `link` and `picture` are what the URL gate
// returned for the stored addresses.

#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::content {

class MessageStyleRun {
public:
    struct Fields {
        QString text{}; // empty for a picture run
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strike = false;
        bool code = false;
        int heading = 0; // 0 body text, 1-6
        std::optional<QUrl> link{};
        std::optional<QUrl> picture{}; // an https address
        QString alt{}; // pictures only
        std::optional<int> width{}; // pictures only, 3-4096
        std::optional<int> height{};
        bool button = false; // a link shown as a button; never a picture
        int alignment = 0; // 0 start, 1 centre, 2 right

        bool operator==(const Fields &) const = default;
    };

    explicit MessageStyleRun(Fields fields) : _f(std::move(fields)) {}

    const QString &text() const { return _f.text; }
    bool bold() const { return _f.bold; }
    bool italic() const { return _f.italic; }
    bool underline() const { return _f.underline; }
    bool strike() const { return _f.strike; }
    bool code() const { return _f.code; }
    int heading() const { return _f.heading; }
    const std::optional<QUrl> &link() const { return _f.link; }
    const std::optional<QUrl> &picture() const { return _f.picture; }
    const QString &alt() const { return _f.alt; }
    const std::optional<int> &width() const { return _f.width; }
    const std::optional<int> &height() const { return _f.height; }
    bool button() const { return _f.button; }
    int alignment() const { return _f.alignment; }
    const Fields &fields() const { return _f; }

    bool isPicture() const { return _f.picture.has_value(); }

    // A run equal to this one in every field but the text.
    MessageStyleRun withText(QString text) const
    {
        Fields f = _f;
        f.text = std::move(text);
        return MessageStyleRun(std::move(f));
    }

    bool operator==(const MessageStyleRun &) const = default;

private:
    Fields _f;
};

} // namespace veltrano::content
