#include "app_window.h"
#include "library_loading.h"
#include "notifications/windows_unread_indicator.h"
#include "program_files.h"
#include "wide_text.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::runner::test {
namespace {

const std::wstring kTestTitle = L"Veltrano window under test";
constexpr char kChannel[] = "com.quendravolix.veltrano/window-status";

// What the window asked of the shell.
struct ShellRecord {
    std::vector<std::string> overlays; // "clear" or "icon <description>"
    std::vector<DWORD> flashes;
    std::vector<BOOL> darkTitleBar;
    bool hasTaskbar = true;
    bool overlayFails = false;
};

class RecordingOverlay : public TaskbarOverlay {
public:
    explicit RecordingOverlay(ShellRecord &record) : _record(record) {}
    HRESULT setOverlayIcon(HWND, HICON icon, const wchar_t *description) override
    {
        _record.overlays.push_back(icon ? "icon " + narrow(description) : "clear" + narrow(description));
        return _record.overlayFails ? E_FAIL : S_OK;
    }

private:
    ShellRecord &_record;
};

ShellPorts recordingPorts(ShellRecord &record)
{
    ShellPorts ports;
    ports.createTaskbarList = [&record]() -> std::unique_ptr<TaskbarOverlay> {
        return record.hasTaskbar ? std::make_unique<RecordingOverlay>(record) : nullptr;
    };
    ports.setDarkTitleBar = [&record](HWND, BOOL dark) {
        record.darkTitleBar.push_back(dark);
        return S_OK;
    };
    ports.flashWindow = [&record](const FLASHWINFO &flash) { record.flashes.push_back(flash.dwFlags); };
    return ports;
}

// One program folder per test process with the stand-in engine and plugins,
// loaded once: the plugins find the engine by its module name.
struct EngineFolder {
    TempFolder folder;
    HMODULE module = nullptr;
    EngineHost *host = nullptr;

    EngineFolder()
    {
        copyFromBuild(kEngineLibrary, folder / kEngineLibrary);
        for (const wchar_t *plugin : {kLaunchLinkPluginLibrary, kPushServiceCorePluginLibrary,
                                      kSecureStoragePluginLibrary, kUrlOpenerPluginLibrary})
            copyFromBuild(L"fake_plugin.dll", folder / plugin);
        const EngineLibrary engine = loadEngineLibrary(folder.path());
        module = engine.module;
        host = engine.host;
    }
    static EngineFolder &get()
    {
        static EngineFolder shared;
        return shared;
    }
};

class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(engine().host, nullptr);
        clearEngineLog(engine().folder.path());
        configure(FakeEngineOptions{});
    }
    void TearDown() override { window.reset(); }

    EngineFolder &engine() { return EngineFolder::get(); }
    void configure(const FakeEngineOptions &options)
    {
        libraryEntry<FakeEngineConfigure>(engine().module, "fake_engine_configure")(&options);
    }
    bool create(std::vector<std::string> arguments = {})
    {
        window = std::make_unique<AppWindow>(RunnerProject{engine().folder.path(), std::move(arguments)},
                                             *engine().host, recordingPorts(shell));
        return window->create(kTestTitle, {10, 10}, {1280, 800});
    }
    std::vector<std::string> log() { return engineLog(engine().folder.path()); }
    std::wstring title()
    {
        wchar_t text[512];
        return std::wstring(text, GetWindowTextW(window->handle(), text, 512));
    }
    // Sends a call as the application would; the reply as text.
    std::string call(const char *method, EngineValue argument)
    {
        EngineReply reply{};
        const auto send = libraryEntry<FakeEngineCall>(engine().module, "fake_engine_call");
        if (!send(kChannel, method, &argument, &reply))
            return "no handler";
        switch (reply.kind) {
        case EngineReplyKind::Success:
            return reply.value.kind == EngineValueKind::Null ? "null" : "value";
        case EngineReplyKind::Error:
            return std::string(reply.errorCode) + " / " + reply.errorMessage;
        case EngineReplyKind::NotImplemented:
            break;
        }
        return "not implemented";
    }
    static EngineValue int32(std::int64_t v) { return {EngineValueKind::Int32, v, 0, nullptr, 0}; }
    static EngineValue int64(std::int64_t v) { return {EngineValueKind::Int64, v, 0, nullptr, 0}; }

    ShellRecord shell;
    std::unique_ptr<AppWindow> window;
};

TEST_F(AppWindowTest, StaysHiddenUntilTheEnginesFirstFrame)
{
    FakeEngineOptions options;
    options.holdFrames = true;
    configure(options);
    ASSERT_TRUE(create());
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(IsWindowVisible(window->handle()));
    libraryEntry<FakeEngineProduceFrame>(engine().module, "fake_engine_produce_frame")();
    EXPECT_TRUE(IsWindowVisible(window->handle()));
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "frame hidden -> visible"), lines.end());
}

TEST_F(AppWindowTest, ScalesOriginAndSizeByTheMonitorDpi)
{
    FakeEngineOptions options;
    options.dpi = 144;
    configure(options);
    ASSERT_TRUE(create());
    RECT frame{};
    GetWindowRect(window->handle(), &frame);
    EXPECT_EQ(frame.left, 15);
    EXPECT_EQ(frame.top, 15);
    EXPECT_EQ(frame.right - frame.left, 1920);
    EXPECT_EQ(frame.bottom - frame.top, 1200);
    // The engine's view is created at the client size and fills the client area.
    RECT client{}, view{};
    GetClientRect(window->handle(), &client);
    HWND child = GetWindow(window->handle(), GW_CHILD);
    ASSERT_NE(child, nullptr);
    GetClientRect(child, &view);
    EXPECT_EQ(view.right, client.right);
    EXPECT_EQ(view.bottom, client.bottom);
    const std::vector<std::string> lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "create " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
}

TEST_F(AppWindowTest, TitleBarFollowsTheAppTheme)
{
    const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    auto setLight = [&](DWORD value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
    };
    setLight(0);
    ASSERT_TRUE(create());
    EXPECT_EQ(shell.darkTitleBar, std::vector<BOOL>{TRUE});
    setLight(1);
    SendMessageW(window->handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    EXPECT_EQ(shell.darkTitleBar, (std::vector<BOOL>{TRUE, FALSE}));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    SendMessageW(window->handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    EXPECT_EQ(shell.darkTitleBar, (std::vector<BOOL>{TRUE, FALSE}));
}

TEST_F(AppWindowTest, UnreadBadgeAndFlashTable)
{
    const std::wstring dash = L" \u2014 ";
    const std::string invalid = "invalid-count / Unread count must be an integer.";
    const std::string unavailable = "taskbar-unavailable / Windows could not update the unread taskbar badge.";
    const struct {
        const char *name;
        EngineValue argument;
        bool hasTaskbar;
        std::string reply;
        std::wstring suffix;
        std::vector<std::string> overlays;
        std::vector<DWORD> flashes;
    } cases[] = {
        {"0", int32(0), true, "null", L"", {"clear"}, {FLASHW_STOP}},
        {"1", int32(1), true, "null", dash + L"1 unread", {"icon 1 unread message"}, {}},
        {"99", int32(99), true, "null", dash + L"99 unread", {"icon 99 unread messages"}, {}},
        {"100", int32(100), true, "null", dash + L"100 unread", {"icon 100 unread messages"}, {}},
        {"-1", int32(-1), true, "null", L"", {"clear"}, {FLASHW_STOP}},
        {"2147483648", int64(2147483648), true, invalid, dash + L"5 unread", {}, {}},
        {"text", EngineValue{EngineValueKind::Text, 0, 0, "3", 1}, true, invalid, dash + L"5 unread", {}, {}},
        {"no taskbar", int32(7), false, unavailable, dash + L"7 unread", {}, {}},
        {"no taskbar, 0", int32(0), false, unavailable, L"", {}, {}},
    };
    for (const auto &c : cases) {
        shell = ShellRecord{};
        shell.hasTaskbar = c.hasTaskbar;
        ASSERT_TRUE(create()) << c.name;
        if (c.hasTaskbar)
            ASSERT_EQ(call("setUnreadCount", int32(5)), "null") << c.name;
        else
            SetWindowTextW(window->handle(), (kTestTitle + dash + L"5 unread").c_str());
        shell.overlays.clear();
        EXPECT_EQ(call("setUnreadCount", c.argument), c.reply) << c.name;
        EXPECT_EQ(title(), kTestTitle + c.suffix) << c.name;
        EXPECT_EQ(shell.overlays, c.overlays) << c.name;
        EXPECT_EQ(shell.flashes, c.flashes) << c.name;
        window.reset();
    }
}

TEST_F(AppWindowTest, NewMailFlashesOnlyAWindowInTheBackground)
{
    ASSERT_TRUE(create());
    ShowWindow(window->handle(), SW_MINIMIZE);
    EXPECT_EQ(call("alertNewMail", {}), "null");
    EXPECT_EQ(shell.flashes, std::vector<DWORD>{FLASHW_ALL | FLASHW_TIMERNOFG});
    ShowWindow(window->handle(), SW_RESTORE);
    SetForegroundWindow(window->handle());
    if (GetForegroundWindow() == window->handle()) {
        EXPECT_EQ(call("alertNewMail", {}), "null");
        EXPECT_EQ(shell.flashes.size(), 1u);
    }
    EXPECT_EQ(call("clearBadge", int32(1)), "not implemented");
}

TEST_F(AppWindowTest, NewTaskbarButtonGetsTheLastAcceptedBadge)
{
    ASSERT_TRUE(create());
    const UINT buttonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
    ASSERT_EQ(call("setUnreadCount", int32(4)), "null");
    shell.overlayFails = true;
    EXPECT_EQ(call("setUnreadCount", int32(9)), "taskbar-unavailable / Windows could not update the unread taskbar badge.");
    shell.overlayFails = false;
    shell.overlays.clear();
    EXPECT_EQ(SendMessageW(window->handle(), buttonCreated, 0, 0), 0);
    EXPECT_EQ(shell.overlays, std::vector<std::string>{"icon 4 unread messages"});
    EXPECT_EQ(window->windowStatus()->lastUnreadCount(), 4);
}

TEST_F(AppWindowTest, RegistersPluginsInOrderAndTheChannel)
{
    ASSERT_TRUE(create({"--flag", "veltrano://x"}));
    std::vector<std::string> lines = log();
    const std::string folder = narrow(engine().folder.path());
    const std::vector<std::string> expected = {
        "project " + folder + "\\data\\engine_assets | " + folder + "\\data\\icudtl.dat | " + folder + "\\data\\app.so",
        "argument [--flag]",
        "argument [veltrano://x]",
        "registrar LaunchLinkPlugin",
        "plugin launch_link_plugin.dll LaunchLinkPlugin",
        "registrar PushServiceCorePlugin",
        "plugin push_service_core_plugin.dll PushServiceCorePlugin",
        "registrar SecureStoragePlugin",
        "plugin secure_storage_plugin.dll SecureStoragePlugin",
        "registrar UrlOpenerPlugin",
        "plugin url_opener_plugin.dll UrlOpenerPlugin",
        std::string("channel ") + kChannel,
        "redraw",
    };
    ASSERT_GE(lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + std::ptrdiff_t(expected.size())),
              expected);
}

TEST_F(AppWindowTest, RoutesMessagesThroughTheEngineFirst)
{
    FakeEngineOptions options;
    options.claimedMessage = WM_APP + 40;
    options.claimedResult = 1234;
    configure(options);
    ASSERT_TRUE(create());
    EXPECT_EQ(SendMessageW(window->handle(), WM_APP + 40, 0, 0), 1234);
    SendMessageW(window->handle(), WM_FONTCHANGE, 0, 0);
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "fonts"), lines.end());
}

TEST_F(AppWindowTest, TakesOnlyWellFormedForwardedLinks)
{
    ASSERT_TRUE(create());
    const struct {
        const char *name;
        ULONG_PTR tag;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"link", 0x564C4E4B, "veltrano://oauth/microsoft?code=1", true},
        {"other tag", 0x564C4E4C, "veltrano://a", false},
        {"other scheme", 0x564C4E4B, "file:///C:/Windows/System32/calc.exe", false},
        {"ill-formed UTF-8", 0x564C4E4B, "veltrano://\xC0\xAF", false},
        {"embedded NUL", 0x564C4E4B, std::string("veltrano://a\0b", 14), false},
        {"empty", 0x564C4E4B, "", false},
        {"too long", 0x564C4E4B, "veltrano://" + std::string(32767 * 3, 'a'), false},
    };
    for (const auto &c : cases) {
        clearEngineLog(engine().folder.path());
        COPYDATASTRUCT data{c.tag, DWORD(c.bytes.size()), c.bytes.empty() ? nullptr : const_cast<char *>(c.bytes.data())};
        EXPECT_EQ(SendMessageW(window->handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), c.taken ? TRUE : FALSE)
            << c.name;
        EXPECT_EQ(log(), c.taken ? std::vector<std::string>{"link " + c.bytes} : std::vector<std::string>{}) << c.name;
    }
}

TEST_F(AppWindowTest, ClosingDropsTheEngineAndEndsTheLoop)
{
    ASSERT_TRUE(create());
    window->setQuitWhenClosed(true);
    clearEngineLog(engine().folder.path());
    SendMessageW(window->handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window->handle(), nullptr);
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(log(), (std::vector<std::string>{std::string("channel dropped ") + kChannel, "release"}));
    EXPECT_EQ(call("setUnreadCount", int32(1)), "no handler");
    window.reset();
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::kClassName, &info));
}

TEST_F(AppWindowTest, CreationFailsWithoutAnEngineView)
{
    FakeEngineOptions options;
    options.noView = true;
    configure(options);
    EXPECT_FALSE(create());
}

} // namespace
} // namespace veltrano::runner::test
