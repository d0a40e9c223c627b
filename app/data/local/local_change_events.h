#pragma once
// A payload-free change stream for a store: after each committed change the
// store calls notify(), and every listener later receives changed() from the
// event loop, never inside the store's call. close() ends the stream:
// listeners receive closed() after any changed() already queued, and nothing
// is delivered after that.
//
// Listeners connect to the signals; a listener that goes away is dropped by
// Qt, and so are queued events when the source is destroyed.

#include <QObject>

namespace veltrano {

class LocalChangeEvents : public QObject {
    Q_OBJECT

public:
    explicit LocalChangeEvents(QObject *parent = nullptr) : QObject(parent) {}

    // Queues one changed(); ignored once the stream is closed.
    void notify();
    // Queues closed() once; later calls do nothing.
    void close();
    bool isClosed() const { return _closed; }

Q_SIGNALS:
    void changed();
    void closed();

private:
    bool _closed = false;
};

} // namespace veltrano
