#pragma once
// The mail window on the window-state fixture, shown offscreen at a chosen
// width, with no doors to later screens, a URL opener that records and a
// picture fetcher that never answers. Screenshots go to
// <build>/screenshots/.

#include "core/async/spawn.h"
#include "data/settings/appearance_preferences.h"
#include "mail/content/web_link_launcher.h"
#include "support/scripted_url_opener.h"
#include "ui/reading/picture_fetcher.h"
#include "ui/theme/app_palette.h"
#include "ui/window/mail_window.h"
#include "ui/workspace/mail_window_fixture.h"

#include <QDir>
#include <QLabel>

#include <functional>

namespace veltrano::test {

class SilentPictureFetcher : public ui::PictureFetcher {
public:
    std::unique_ptr<ui::PictureFetch> fetch(const QUrl &, int, Done) override { return {}; }
};

class WindowFixture : public MailWindowFixture {
protected:
    void TearDown() override
    {
        view.reset();
        MailWindowFixture::TearDown();
    }

    void show(const QList<MailItem> &inbox, int width = 1280, int height = 800)
    {
        open(inbox);
        showWindow(width, height);
    }
    // The window over the state open() made, with the doors as they are.
    void showWindow(int width = 1280, int height = 800)
    {
        view = std::make_unique<ui::MailWindow>(*window, doors, launcher, pictures);
        view->resize(width, height);
        view->show();
        settle();
    }
    // The window and its workspace closed, and their gateway gone (a real
    // gateway lets its connections go on a later turn).
    void closeWindowAndGateway()
    {
        view.reset();
        window.reset();
        if (state) {
            const std::weak_ptr<MailAccess> gateway = state->gateway();
            messages.reset();
            state.reset();
            EXPECT_TRUE(waitUntil([&] { return gateway.expired(); }));
        }
    }
    // The drafts list's delete door as the workspace sets it.
    void wireDraftDeletion()
    {
        doors.deleteDraft = [this](Draft draft) { async::spawn(window->deleteDraft(std::move(draft))); };
    }
    void resizeTo(int width, int height = 800)
    {
        view->resize(width, height);
        settle();
    }
    // Waits until the workspace has no run in flight and what the clock made
    // due has run, through the redraws and layouts they queued.
    void settle()
    {
        EXPECT_TRUE(waitUntilSettled([this] { return clock.nothingDue() && (!state || !state->busy()); }))
            << "the window did not settle";
    }

    // The window redrawn in every palette, light and dark, each handed to
    // `look` under a trace that names it.
    void inEveryPaletteAndMode(const std::function<void(const AppPalette &palette, bool dark)> &look)
    {
        for (const AppPalette &palette : appPalettes()) {
            for (const bool dark : {false, true}) {
                SCOPED_TRACE(palette.id.toStdString() + (dark ? " dark" : " light"));
                saveDeviceAppearance(store(), DeviceAppearance{.dark = dark});
                saveAccountAppearance(store(), "a1", palette.id, kDefaultBackgroundStrength);
                view->redraw();
                settle();
                look(palette, dark);
            }
        }
    }

    template <typename W = QWidget> W *visible(const QString &name) const
    {
        for (W *w : view->findChildren<W *>(name)) {
            if (w->isVisibleTo(view.get()))
                return w;
        }
        return nullptr;
    }
    QString labelText(const QString &name) const
    {
        auto *label = visible<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    void screenshot(const QString &name) const
    {
        const QString folder = QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(view->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }

    ui::WindowDoors doors;
    ScriptedUrlOpener opener;
    content::WebLinkLauncher launcher{opener};
    SilentPictureFetcher pictures;
    std::unique_ptr<ui::MailWindow> view;
};

} // namespace veltrano::test
