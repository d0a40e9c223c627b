#pragma once
// One folder of a mailbox. For a Graph account the path is the Graph folder
// id. The role is one of the folder roles (mailbox_roles.h), "" for an
// ordinary folder.

#include <QString>

#include <optional>

namespace veltrano {

class MailFolder {
public:
    MailFolder(QString path, QString name, QString role, bool selectable,
               std::optional<qint64> unreadCount = std::nullopt)
        : _path(std::move(path)), _name(std::move(name)), _role(std::move(role)), _selectable(selectable),
          _unreadCount(unreadCount)
    {
    }

    const QString &path() const { return _path; }
    const QString &name() const { return _name; }
    const QString &role() const { return _role; }
    bool selectable() const { return _selectable; }
    const std::optional<qint64> &unreadCount() const { return _unreadCount; }

    MailFolder withUnreadCount(qint64 count) const
    {
        MailFolder copy = *this;
        copy._unreadCount = count;
        return copy;
    }

    bool operator==(const MailFolder &) const = default;

private:
    QString _path;
    QString _name;
    QString _role;
    bool _selectable;
    std::optional<qint64> _unreadCount;
};

} // namespace veltrano
