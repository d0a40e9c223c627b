#pragma once
// The device storage page: shows a StorageState. Object names:
// "storage", "storageBack", "storageCache", "storageClear", "storageDrafts",
// "storageProgress", "storageStatus".

#include "ui/storage/storage_state.h"

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrano::storage {

class StorageScreen : public QWidget {
    Q_OBJECT
public:
    // The screen owns its state; late outcomes after it goes are dropped.
    explicit StorageScreen(StorageInputs inputs, QWidget *parent = nullptr);
    ~StorageScreen() override;

    StorageState &state() { return *_owned; }

Q_SIGNALS:
    // The back button.
    void back();

private:
    void _refresh();

    std::unique_ptr<StorageState> _owned;
    StorageState &_state;
    QLabel *_cache = nullptr;
    QPushButton *_clear = nullptr;
    QLabel *_drafts = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
};

} // namespace veltrano::storage
