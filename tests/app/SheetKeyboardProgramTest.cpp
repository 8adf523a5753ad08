// The sheets and overlays of the real `velliper` program's main window filled from the keyboard,
// as a user without a pointer fills them and as a screen reader reads them: each opens as a
// dialog with the focus in its first field (on the dialog itself when it has none), opened again
// it starts there again, and nothing of the page beneath it shows meanwhile; a button drawn
// disabled until the form is filled reads as disabled; what is typed lands in the focused field;
// Tab goes round every field and button inside it and Shift+Tab back, never to a control beneath;
// Escape closes it from a button and from a field, or Return in its field submits it. A sheet a
// page opens is modal over the whole window: a click on the sidebar leaves it, its page and what
// was typed in it.
#include "DictationProgramFixture.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "support/AccessibilityTree.h"
#include "support/XTestKeyboard.h"

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using test::AccessibleNode;

constexpr unsigned long kTab = 0xff09; // XK_Tab
constexpr unsigned long kShift = 0xffe1; // XK_Shift_L
constexpr unsigned long kEscape = 0xff1b; // XK_Escape
constexpr unsigned long kReturn = 0xff0d; // XK_Return
constexpr unsigned long kSpace = 0x20; // XK_space

enum class Sheet {
    WordEditor,
    WordSearch,
    NewMemory,
    MemorySearch,
    AccountSheet,
    SignInOverlay,
    SignInPassword, // the sign-in overlay's second step, reached from the keyboard
    ContactsConsent,
    ContactsRefreshResult,
};

// A control the focus stops at, as the bus reads it (a password field by its description);
// `typed` goes into it when the focus gets there.
struct Stop
{
    QString role;
    QString name;
    QString typed = {};
};

struct SheetCase
{
    const char* name;
    Sheet sheet;
    bool signedIn;
    QString dialog; // its name on the bus
    // In Tab order from the first field on (or, when it starts on the dialog, from what the first
    // Tab reaches); the last one a button.
    QList<Stop> stops;
    // Whether the user can open it again once it is closed (the sign-in overlay stays closed).
    bool opensAgain = true;
    // It has no field: the focus starts on the dialog itself, where a Return does nothing.
    bool startsOnDialog = false;
    // Buttons drawn disabled until the fields are typed into.
    QStringList disabledUntilTyped = {};
    // Return in its first field, once typed, does what its button does and closes it; Escape is
    // not tried.
    bool returnSubmits = false;
    // Another name it may have: the session's address book is every test's, so what a refresh
    // finds depends on the tests before.
    QString dialogOtherwise = {};
};

void PrintTo(const SheetCase& sheet, std::ostream* out)
{
    *out << sheet.name;
}

// What the bus shows of the main window at one moment: the dialog, and the control with the
// keyboard focus (the innermost focused object).
struct Reading
{
    std::optional<AccessibleNode> window;
    const AccessibleNode* dialog = nullptr;
    const AccessibleNode* focused = nullptr;
};

QString describe(const AccessibleNode& node, int depth = 0)
{
    QString text = QString(depth * 2, u' ') + node.role + u" \""_s + node.name + u"\""_s;
    if (node.showing)
        text += u" showing"_s;
    if (node.focused)
        text += u" focused"_s;
    text += u"\n"_s;
    for (const AccessibleNode& child : node.children)
        text += describe(child, depth + 1);
    return text;
}

bool isStop(const AccessibleNode& node, const Stop& stop)
{
    return node.role == stop.role
        && (node.name == stop.name
            || (node.role == u"password text" && node.description == stop.name));
}

bool holds(const AccessibleNode& scope, const AccessibleNode* node)
{
    return scope.find([&](const AccessibleNode& n) { return &n == node; }) != nullptr;
}

// Appends the showing, named objects outside `dialog` that lie where it lies: what a reader
// would find beneath it. Whether `node` holds the dialog.
bool collectBeneath(const AccessibleNode& node, const AccessibleNode& dialog, QStringList& found)
{
    if (&node == &dialog)
        return true;
    bool holdsDialog = false;
    for (const AccessibleNode& child : node.children)
        holdsDialog = collectBeneath(child, dialog, found) || holdsDialog;
    if (!holdsDialog && node.showing && !node.name.trimmed().isEmpty() && node.extents
        && dialog.extents && node.extents->intersects(*dialog.extents))
        found.append(node.role + u" \""_s + node.name + u"\""_s);
    return holdsDialog;
}

class SheetKeyboardProgramTest : public test::DictationProgramTest,
                                 public ::testing::WithParamInterface<SheetCase>
{
protected:
    // The program, signed out first where the case says, once its window is active.
    std::unique_ptr<test::Program> launch()
    {
        if (!GetParam().signedIn) {
            AppGroupAccountSessionProvider::shared()->signOut();
            UserDefaults::appGroupOrStandard().synchronize();
        }
        auto program = std::make_unique<test::Program>(QStringList {}, bundle->program());
        const qint64 pid = program->pid();
        EXPECT_TRUE(test::waitUntil([&] { return activeWindowPid() == pid; }, 20000))
            << program->output().toStdString();
        return program;
    }

    void read(qint64 pid, Reading& reading)
    {
        reading = {};
        reading.window = test::accessibleWindow(pid, kMainWindow);
        if (!reading.window)
            return;
        reading.dialog = reading.window->find([&](const AccessibleNode& n) {
            return n.role == u"dialog" && n.showing
                && (n.name == GetParam().dialog
                    || (!GetParam().dialogOtherwise.isEmpty()
                        && n.name == GetParam().dialogOtherwise));
        });
        for (const AccessibleNode* node :
             reading.window->findAll([](const AccessibleNode& n) { return n.focused; }))
            reading.focused = node; // depth first: the last is the innermost
    }

    // Waits until the dialog shows with the focus on `stop` inside it; false (with a failure
    // that shows the window as the bus reads it) when that did not come.
    bool waitForFocus(qint64 pid, const Stop& stop, const char* when)
    {
        Reading reading;
        if (test::waitUntil(
                [&] {
                    read(pid, reading);
                    if (!reading.dialog || !reading.focused)
                        return false;
                    if (stop.role == u"dialog")
                        return reading.focused == reading.dialog;
                    return isStop(*reading.focused, stop)
                        && holds(*reading.dialog, reading.focused);
                },
                10000))
            return true;
        ADD_FAILURE() << when << ": the focus is not on " << stop.role.toStdString() << " \""
                      << stop.name.toStdString() << "\" in the dialog \""
                      << GetParam().dialog.toStdString() << "\"\n"
                      << (reading.window ? describe(*reading.window).toStdString()
                                         : std::string("no main window"));
        return false;
    }

    bool waitForClosed(qint64 pid)
    {
        Reading reading;
        return test::waitUntil([&] {
            read(pid, reading);
            return reading.window && !reading.dialog;
        });
    }

    // Clicks the showing object of role `role` whose name `matches`, where the bus says it is.
    bool clickShowing(qint64 pid, const QString& role,
                      const std::function<bool(const QString&)>& matches)
    {
        return test::waitUntil(
            [&] {
                const auto window = test::accessibleWindow(pid, kMainWindow);
                const AccessibleNode* control
                    = !window ? nullptr : window->find([&](const AccessibleNode& n) {
                          return n.role == role && matches(n.name) && n.showing && n.extents;
                      });
                if (!control)
                    return false;
                x11.click(control->extents->center());
                return true;
            },
            20000);
    }
    bool clickButton(qint64 pid, const QString& name)
    {
        return clickShowing(pid, u"push button"_s, [&](const QString& n) { return n == name; });
    }

    // Where the focus starts when the sheet opens.
    Stop opening() const
    {
        const SheetCase& sheet = GetParam();
        return sheet.startsOnDialog ? Stop {u"dialog"_s, sheet.dialog} : sheet.stops.first();
    }

    // Opens the case's sheet as a user does, from wherever the last opening left the window.
    void open(qint64 pid, bool again)
    {
        const auto page = [&](const QString& item, const QString& button) {
            if (!again) {
                ASSERT_TRUE(clickInMainWindow(pid, item))
                    << "no sidebar item " << item.toStdString();
            }
            ASSERT_TRUE(clickButton(pid, button)) << "no button " << button.toStdString();
        };
        const auto contactsSwitch = [&] {
            ASSERT_TRUE(clickShowing(pid, u"check box"_s, [](const QString& n) {
                return n == u"接入通讯录"_s;
            })) << "no contacts switch";
        };
        switch (GetParam().sheet) {
        case Sheet::WordEditor:
            return page(u"词典"_s, u"添加单词"_s);
        case Sheet::WordSearch:
            return page(u"词典"_s, u"搜索词条"_s);
        case Sheet::NewMemory:
            return page(u"记忆"_s, u"新增记忆"_s);
        case Sheet::MemorySearch:
            return page(u"记忆"_s, u"搜索记忆"_s);
        case Sheet::AccountSheet:
            if (!again) {
                // Signed out, the sign-in overlay comes first: closed, the pages are there.
                if (!GetParam().signedIn) {
                    ASSERT_TRUE(clickButton(pid, u"关闭"_s));
                }
                ASSERT_TRUE(clickInMainWindow(pid, u"设置"_s));
                // The page may first ask once for the typing memory's consent.
                test::ProgramAccessibility controls(pid);
                ASSERT_TRUE(test::waitUntil([&] {
                    return controls.shows(u"保持关闭"_s)
                        || !controls.shownLabels().filter(u"账户："_s).isEmpty();
                }));
                if (controls.shows(u"保持关闭"_s)) {
                    ASSERT_TRUE(clickButton(pid, u"保持关闭"_s));
                }
            }
            ASSERT_TRUE(clickShowing(pid, u"push button"_s, [](const QString& n) {
                return n.startsWith(u"账户："_s);
            })) << "no account row";
            return;
        case Sheet::SignInOverlay:
            return; // it shows from the start while signed out
        case Sheet::SignInPassword: {
            // The first step: the account's phone number, then "继续" pressed from the keyboard.
            const Stop identifier {u"text"_s, u"手机号或邮箱"_s};
            ASSERT_TRUE(waitForFocus(pid, identifier, "the first step"));
            test::XTestKeyboard keyboard;
            ASSERT_TRUE(keyboard.type(QString::fromUtf16(test::StandInTestAccount::kPhone)));
            x11.tap(kTab);
            ASSERT_TRUE(waitForFocus(pid, {u"push button"_s, u"继续"_s}, "after Tab"));
            x11.tap(kSpace);
            return;
        }
        case Sheet::ContactsConsent:
            if (!again) {
                ASSERT_TRUE(clickInMainWindow(pid, u"记忆"_s));
            }
            return contactsSwitch();
        case Sheet::ContactsRefreshResult:
            if (again) {
                ASSERT_TRUE(clickButton(pid, u"刷新通讯录"_s));
                return;
            }
            ASSERT_TRUE(clickInMainWindow(pid, u"记忆"_s));
            contactsSwitch();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(clickButton(pid, u"允许"_s));
            return;
        }
    }

    // The buttons of the dialog named in `names` read as disabled, and not as focusable.
    void expectDisabled(qint64 pid, const QStringList& names)
    {
        Reading reading;
        read(pid, reading);
        ASSERT_TRUE(reading.dialog);
        for (const QString& name : names) {
            const AccessibleNode* button = reading.dialog->find([&](const AccessibleNode& n) {
                return n.role == u"push button" && n.name == name;
            });
            ASSERT_TRUE(button) << "no button " << name.toStdString() << "\n"
                                << describe(*reading.dialog).toStdString();
            EXPECT_FALSE(button->enabled) << name.toStdString() << " reads as enabled";
            EXPECT_FALSE(button->focusable) << name.toStdString() << " reads as focusable";
        }
    }
};

TEST_P(SheetKeyboardProgramTest, TheKeyboardFillsItAndEscapeClosesIt)
{
    const SheetCase& sheet = GetParam();
    const std::unique_ptr<test::Program> program = launch();
    ASSERT_FALSE(HasFailure());
    const qint64 pid = program->pid();
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());

    open(pid, false);
    ASSERT_FALSE(HasFatalFailure());
    const QList<Stop>& stops = sheet.stops;
    ASSERT_TRUE(waitForFocus(pid, opening(), "opened"));
    expectDisabled(pid, sheet.disabledUntilTyped);
    {
        Reading reading;
        read(pid, reading);
        ASSERT_TRUE(reading.dialog);
        QStringList beneath;
        collectBeneath(*reading.window, *reading.dialog, beneath);
        EXPECT_TRUE(beneath.isEmpty())
            << "showing beneath the dialog: " << beneath.join(u", "_s).toStdString() << "\n"
            << describe(*reading.window).toStdString();
    }

    // Round with Tab, typing into the fields on the way, then back with Shift+Tab.
    if (sheet.startsOnDialog) {
        x11.tap(kTab);
        ASSERT_TRUE(waitForFocus(pid, stops.first(), "after Tab from the dialog"));
    }
    for (qsizetype i = 0; i < stops.size(); ++i) {
        if (!stops[i].typed.isEmpty()) {
            ASSERT_TRUE(keyboard.type(stops[i].typed));
            Reading reading;
            EXPECT_TRUE(test::waitUntil([&] {
                read(pid, reading);
                return reading.focused && isStop(*reading.focused, stops[i])
                    && reading.focused->text == stops[i].typed;
            })) << "typed into "
                << stops[i].name.toStdString();
        }
        x11.tap(kTab);
        ASSERT_TRUE(waitForFocus(pid, stops[(i + 1) % stops.size()], "after Tab"));
    }
    for (qsizetype i = stops.size(); i > 0; --i) {
        x11.chord({kShift, kTab});
        ASSERT_TRUE(waitForFocus(pid, stops[i - 1], "after Shift+Tab"));
    }

    if (sheet.returnSubmits) {
        x11.tap(kReturn);
        EXPECT_TRUE(waitForClosed(pid)) << "Return in " << stops.first().name.toStdString();
        if (sheet.sheet == Sheet::SignInPassword) {
            EXPECT_EQ(service.requests(u"POST"_s, u"api/auth/password-login"_s).size(), 1);
        }
        return;
    }

    // Escape from the last button, then, opened again, from where it starts.
    x11.chord({kShift, kTab});
    ASSERT_TRUE(waitForFocus(pid, stops.last(), "after Shift+Tab from the first stop"));
    x11.tap(kEscape);
    EXPECT_TRUE(waitForClosed(pid)) << "Escape from " << stops.last().name.toStdString();
    if (!sheet.opensAgain)
        return;
    open(pid, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForFocus(pid, opening(), "opened again"));
    x11.tap(kEscape);
    EXPECT_TRUE(waitForClosed(pid)) << "Escape from " << opening().name.toStdString();
}

const Stop kCancel {u"push button"_s, u"取消"_s};
const Stop kSave {u"push button"_s, u"保存"_s};
const Stop kClose {u"push button"_s, u"关闭"_s};
const Stop kIdentifier {u"text"_s, u"手机号或邮箱"_s, u"user@velliper.example"_s};
const Stop kContinue {u"push button"_s, u"继续"_s};

const SheetCase kSheets[] = {
    // Save is there once the word is.
    SheetCase {"WordEditor",
               Sheet::WordEditor,
               true,
               u"添加单词"_s,
               {{u"text"_s, u"单词"_s, u"Velliper"_s}, kCancel, kSave},
               true,
               false,
               {u"保存"_s}},
    SheetCase {"WordSearch",
               Sheet::WordSearch,
               true,
               u"搜索词条"_s,
               {{u"text"_s, u"搜索词条"_s, u"no-such-word"_s}, kClose}},
    // The content is a multi-line editor: Tab leaves it rather than going into the text.
    SheetCase {"NewMemory",
               Sheet::NewMemory,
               true,
               u"新增记忆"_s,
               {{u"text"_s, u"记住"_s, u"Home"_s},
                {u"text"_s, u"的"_s, u"Wifi"_s},
                {u"text"_s, u"内容"_s, u"secret-42"_s},
                {u"check box"_s, u"启用"_s},
                kCancel,
                kSave},
               true,
               false,
               {u"保存"_s}},
    SheetCase {"MemorySearch",
               Sheet::MemorySearch,
               true,
               u"搜索记忆"_s,
               {{u"text"_s, u"搜索记忆"_s, u"nothing"_s}, kClose}},
    // Signed out, the settings page's account sheet holds the sign-in form.
    SheetCase {
        "AccountSheet", Sheet::AccountSheet, false, u"账户"_s, {kIdentifier, kContinue, kClose}},
    // Signed in, it has no field; opened again it does not start on "退出登录".
    SheetCase {"SignedInAccountSheet",
               Sheet::AccountSheet,
               true,
               u"账户"_s,
               {kClose, {u"push button"_s, u"退出登录"_s}},
               true,
               true},
    // Escape closes it as its close button does; closed, it stays closed while the program
    // runs.
    SheetCase {"SignInOverlay",
               Sheet::SignInOverlay,
               false,
               u"登录"_s,
               {kIdentifier, kContinue, {u"push button"_s, u"登录失败？发送诊断日志"_s}, kClose},
               false},
    // After "继续" the password's step takes the focus; Return there signs in.
    SheetCase {"SignInPassword",
               Sheet::SignInPassword,
               false,
               u"登录"_s,
               {{u"password text"_s, u"密码"_s, u"velliper-test"_s},
                {u"push button"_s, u"登录"_s},
                {u"push button"_s, u"返回"_s},
                {u"push button"_s, u"忘记密码？"_s},
                {u"push button"_s, u"登录失败？发送诊断日志"_s},
                kClose},
               false,
               false,
               {u"登录"_s},
               true},
    // The memory page's contacts panels, over the page or over an editor opened meanwhile.
    SheetCase {"ContactsConsent",
               Sheet::ContactsConsent,
               true,
               u"允许读取通讯录？"_s,
               {{u"push button"_s, u"不允许"_s}, {u"push button"_s, u"允许"_s}},
               true,
               true},
    SheetCase {"ContactsRefreshResult",
               Sheet::ContactsRefreshResult,
               true,
               u"通讯录没有更新"_s,
               {{u"push button"_s, u"好"_s}},
               true,
               true,
               {},
               false,
               u"通讯录已更新"_s},
};

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Sheets, SheetKeyboardProgramTest, ::testing::ValuesIn(kSheets), kCaseName);

// A user reaching for another page while a sheet is open: the click lands on the sidebar, beside
// the sheet. The sheet takes it, so the sheet stays with what was typed in it, the page beneath
// stays, and Escape still closes the sheet.
class SheetSidebarClickProgramTest : public SheetKeyboardProgramTest
{
protected:
    // Whether what shows of the main window is the case's page (the sheet closed): a control
    // only that page has.
    bool showsItsPage(qint64 pid)
    {
        const auto window = test::accessibleWindow(pid, kMainWindow);
        return window && window->find([&](const AccessibleNode& n) {
            if (!n.showing || n.role != u"push button")
                return false;
            switch (GetParam().sheet) {
            case Sheet::WordEditor:
            case Sheet::WordSearch:
                return n.name == u"添加单词";
            case Sheet::NewMemory:
            case Sheet::MemorySearch:
            case Sheet::ContactsConsent:
            case Sheet::ContactsRefreshResult:
                return n.name == u"新增记忆";
            case Sheet::AccountSheet:
                return n.name.startsWith(u"账户：");
            case Sheet::SignInOverlay:
            case Sheet::SignInPassword:
                return false;
            }
            return false;
        });
    }
};

TEST_P(SheetSidebarClickProgramTest, ItKeepsTheSheetThePageAndTheDraft)
{
    const SheetCase& sheet = GetParam();
    const std::unique_ptr<test::Program> program = launch();
    ASSERT_FALSE(HasFailure());
    const qint64 pid = program->pid();
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());

    // Opened and closed once, so that the sidebar item to click shows where it is.
    open(pid, false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForFocus(pid, opening(), "opened"));
    x11.tap(kEscape);
    ASSERT_TRUE(waitForClosed(pid));
    std::optional<QRect> history;
    ASSERT_TRUE(test::waitUntil([&] {
        history = test::ProgramAccessibility(pid).showingExtents(u"历史"_s);
        return history.has_value();
    })) << "no sidebar item 历史";

    open(pid, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForFocus(pid, opening(), "opened again"));
    const Stop& first = sheet.stops.first();
    const bool drafts = !sheet.startsOnDialog && !first.typed.isEmpty();
    if (drafts) {
        ASSERT_TRUE(keyboard.type(first.typed));
        Reading reading;
        ASSERT_TRUE(test::waitUntil([&] {
            read(pid, reading);
            return reading.focused && reading.focused->text == first.typed;
        })) << "typed into "
            << first.name.toStdString();
    }

    x11.click(history->center());
    // The keys come after the click: Tab moving on inside the dialog shows that the click was
    // taken and the dialog is still there.
    x11.tap(kTab);
    const Stop& next = sheet.startsOnDialog ? first : sheet.stops[1 % sheet.stops.size()];
    ASSERT_TRUE(waitForFocus(pid, next, "after a click on the sidebar"));
    if (drafts) {
        Reading reading;
        read(pid, reading);
        ASSERT_TRUE(reading.dialog);
        const AccessibleNode* field
            = reading.dialog->find([&](const AccessibleNode& n) { return isStop(n, first); });
        ASSERT_TRUE(field) << describe(*reading.dialog).toStdString();
        EXPECT_EQ(field->text.value_or(QString()), first.typed) << "the draft after the click";
    }

    x11.tap(kEscape);
    ASSERT_TRUE(waitForClosed(pid)) << "Escape after the click";
    if (!test::waitUntil([&] { return showsItsPage(pid); })) {
        const auto window = test::accessibleWindow(pid, kMainWindow);
        ADD_FAILURE() << "the page beneath the sheet did not stay\n"
                      << (window ? describe(*window).toStdString() : "no main window");
    }
}

// Every sheet a page opens (the sign-in overlay covers the window from the start).
std::vector<SheetCase> pageSheets()
{
    std::vector<SheetCase> sheets;
    std::copy_if(std::begin(kSheets), std::end(kSheets), std::back_inserter(sheets),
                 [](const SheetCase& sheet) {
                     return sheet.sheet != Sheet::SignInOverlay
                         && sheet.sheet != Sheet::SignInPassword;
                 });
    return sheets;
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetSidebarClickProgramTest, ::testing::ValuesIn(pageSheets()),
                         kCaseName);

} // namespace
} // namespace velliper
