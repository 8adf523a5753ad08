// Typing with keys while the test session's Fcitx 5 has a composing input method (Hangul) on in
// the focused field of a real target window.
#include "dictation/TextInserter.h"
#include "platform/Fcitx5InputMethodSwitch.h"
#include "platform/x11/X11KeyboardTyper.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

struct GroupEntry
{
    QString inputMethod;
    QString layout;
};

QDBusArgument& operator<<(QDBusArgument& argument, const GroupEntry& entry)
{
    argument.beginStructure();
    argument << entry.inputMethod << entry.layout;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, GroupEntry& entry)
{
    argument.beginStructure();
    argument >> entry.inputMethod >> entry.layout;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace velliper

Q_DECLARE_METATYPE(velliper::GroupEntry)

namespace velliper {
namespace {

// A call to the session's Fcitx 5 controller that never starts another copy.
QDBusMessage controller(const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.fcitx.Fcitx5"_s, u"/controller"_s,
                                                          u"org.fcitx.Fcitx.Controller1"_s, method);
    message.setAutoStartService(false);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

// Of the focused input context: 0 none, 1 input method off, 2 on.
int fcitxState()
{
    return controller(u"State"_s).arguments().value(0, -1).toInt();
}

// The group "Default" holds Hangul besides the keyboard while a case runs (its layout is the
// group's, so the X keymap is not changed), and the target window talks to Fcitx 5 through its
// Qt module. The group is put back afterwards: the registration tests share this Fcitx 5.
class InputMethodSuspensionDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qDBusRegisterMetaType<GroupEntry>();
        qDBusRegisterMetaType<QList<GroupEntry>>();
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("VELLIPER_TEST_FCITX5_DATA_HOME"))
            << "Fcitx 5 is not running in the test session";
        const QDBusMessage group = controller(u"InputMethodGroupInfo"_s, {u"Default"_s});
        ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
        m_layout = group.arguments().value(0).toString();
        group.arguments().value(1).value<QDBusArgument>() >> m_entries;
        ASSERT_FALSE(m_entries.isEmpty());
        m_changedGroup = setGroup({m_entries.first(), {u"hangul"_s, QString()}});
        ASSERT_TRUE(m_changedGroup) << "the Hangul input method (fcitx5-hangul) is missing";

        qputenv("QT_IM_MODULE", "fcitx");
        target = test::TextTargetWindow::start();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->focusAndWait(u"line"_s));
        ASSERT_TRUE(test::waitUntil([] { return fcitxState() >= 1; }, 10000))
            << "the target window has no Fcitx 5 input context";
    }

    void TearDown() override
    {
        target.reset();
        qunsetenv("QT_IM_MODULE");
        if (m_changedGroup)
            setGroup(m_entries);
    }

    bool setGroup(const QList<GroupEntry>& entries)
    {
        const QDBusMessage reply = controller(
            u"SetInputMethodGroupInfo"_s, {u"Default"_s, m_layout, QVariant::fromValue(entries)});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // Switches Hangul on in the focused field.
    static bool activateHangul()
    {
        controller(u"Activate"_s);
        return test::waitUntil([] {
            return fcitxState() == 2
                && controller(u"CurrentInputMethod"_s).arguments().value(0) == u"hangul"_s;
        });
    }

    bool type(TextInserter& inserter, const QString& text)
    {
        return QCoro::waitFor(inserter.insertViaUnicodeEvents(text))
            == TextInsertionOutcome::Inserted;
    }

    std::unique_ptr<test::TextTargetWindow> target;
    std::shared_ptr<x11::X11KeyboardTyper> typer = std::make_shared<x11::X11KeyboardTyper>();

private:
    QString m_layout;
    QList<GroupEntry> m_entries;
    bool m_changedGroup = false;
};

TEST_F(InputMethodSuspensionDesktopTest, KeysArriveUncomposedAndTheInputMethodComesBack)
{
    // Without the switch Hangul composes the keys: "gksrmf" is 한글 on its keyboard.
    ASSERT_TRUE(activateHangul());
    TextInserter composed({nullptr, typer, nullptr});
    EXPECT_TRUE(type(composed, u"gksrmf"_s));
    EXPECT_EQ(target->waitForText(u"line"_s, u"한"_s), u"한"_s) << "글 is still being composed";
    // Switching off commits the syllable being composed.
    controller(u"Deactivate"_s);
    EXPECT_EQ(target->waitForText(u"line"_s, u"한글"_s), u"한글"_s);
    target->setText(u"line"_s, QString());

    ASSERT_TRUE(activateHangul());
    TextInserter inserter({nullptr, typer, std::make_shared<Fcitx5InputMethodSwitch>()});
    EXPECT_TRUE(type(inserter, u"gksrmf abc 123"_s));
    EXPECT_EQ(target->waitForText(u"line"_s, u"gksrmf abc 123"_s), u"gksrmf abc 123"_s);
    EXPECT_EQ(fcitxState(), 2) << "the input method is on again";
    // Keys the window had not handled when it came back on would show up composed by now.
    test::spinEventLoop(300);
    EXPECT_EQ(target->state(u"line"_s).text, u"gksrmf abc 123"_s);
}

} // namespace
} // namespace velliper
