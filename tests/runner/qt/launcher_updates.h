#pragma once
// A dock on a test bus: records the launcher-entry updates it hears.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace veltrano::test {

class LauncherUpdates : public QObject {
    Q_OBJECT

public:
    struct Update {
        QString applicationUri;
        QVariantMap properties;
    };
    QList<Update> updates;

public Q_SLOTS:
    void update(const QString &applicationUri, const QVariantMap &properties)
    {
        updates << Update{applicationUri, properties};
    }
};

} // namespace veltrano::test
