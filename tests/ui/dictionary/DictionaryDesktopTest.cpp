// The dictionary page on the test session's X server, driven as a user would: a word added with
// pointer clicks and XTest key presses reaches the input method's snapshot file.
#include "DictionaryTestSupport.h"
#include "UiTestSupport.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "platform/UserDefaults.h"
#include "support/QmlScene.h"
#include "support/X11TestInput.h"
#include "support/XTestKeyboard.h"
#include "ui/shell/HostAppView.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// The words of the snapshot file as the input method reads them; empty when it is missing.
QStringList snapshotWords()
{
    // Each failure on the way gives an empty list: no path, a file that cannot be opened, or
    // content that does not parse as a JSON array. Callers can therefore poll this while the file
    // is still to be written.
    const auto path = InputMethodDictionarySnapshotStore::snapshotPath(false);
    if (!path)
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList words;
    for (const QJsonValue& phrase : QJsonDocument::fromJson(file.readAll()).array())
        words.append(phrase.toObject().value(u"text"_s).toString());
    return words;
}

class DictionaryDesktop : public ::testing::Test, public test::DictionarySources
{
protected:
    void SetUp() override
    {
        // The clicks and key presses go through the X server, so a window on another platform
        // plugin would never get them. A failed assertion in SetUp also keeps the test body from
        // running.
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
        ASSERT_TRUE(input.isOpen());
        ASSERT_TRUE(keyboard.isOpen());
        AppBrandFont::registerBundledFonts();
        test::seedStore(container, std::vector {test::word(u"桥岚输入法"_s, 100)});

        // The window's own services, but for what reaches the account service.
        ShellServices services = defaultShellServices();
        services.isSignedIn = [] { return true; };
        services.startSyncPass = [](const QString&) {};
        services.standardDefaults = &UserDefaults::standard();
        // The page has to work on the container that was seeded above. The snapshot service keeps
        // its default, because the file it writes is what the test reads.
        services.dictionary.container = container;
        services.dictionary.refreshAliases = [](QUuid, QString, ModelContext*) {};
        services.dictionary.deleteRemotely = [](QUuid, Timestamp) {};
        view = std::make_unique<HostAppView>(std::move(services));
        ASSERT_NE(scene.load("import Velliper.Ui\nHostAppView {}\n",
                             {{u"view"_s, QVariant::fromValue(view.get())}}),
                  nullptr);
        view->select(SidebarItem::Dictionary);
        ASSERT_TRUE(test::waitUntil([this] { return view->dictionaryModel()->isLoaded(); }));
        scene.window().setPosition(20, 20);
        scene.window().requestActivate();
        // Key presses go to the window that has the input focus, so typing has to wait until this
        // one is active.
        ASSERT_TRUE(test::waitUntil([this] { return scene.window().isActive(); }));
        QTest::qWait(200);
    }

    QQuickItem* item(const QString& objectName)
    {
        // The function returns a value, so it cannot use ASSERT. It records the failure and
        // returns null, on which click() stops.
        QQuickItem* found = test::findItem(scene.window().contentItem(), objectName);
        EXPECT_NE(found, nullptr) << objectName.toStdString();
        return found;
    }

    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        // The pointer moves in screen coordinates, so the centre of the item is mapped from the
        // item to the screen.
        input.click(
            target->mapToGlobal(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        QTest::qWait(100);
    }

    test::X11TestInput input;
    test::XTestKeyboard keyboard;
    std::unique_ptr<HostAppView> view;
    // Declared after the view and so destroyed before it: the QML scene is bound to the view and
    // must not outlive it.
    test::QmlScene scene {QSize(1180, 760)};
};

TEST_F(DictionaryDesktop, AWordAddedOnThePageReachesTheInputMethodSnapshot)
{
    DictionaryPageModel& dictionary = *view->dictionaryModel();
    click(item(u"addWord"_s));
    ASSERT_TRUE(test::waitUntil([&] { return dictionary.showHotwordPopup(); }));
    QTest::qWait(200);
    // Rules out a word left in the file from before, which would let the final check pass without
    // the save.
    EXPECT_FALSE(snapshotWords().contains(u"Velliper Studio"_s));
    click(item(u"wordField"_s));
    ASSERT_TRUE(keyboard.type(u"Velliper Studio"_s));
    // The keys come back through the X server as events, so the text is complete only some time
    // after type() returns.
    ASSERT_TRUE(test::waitUntil([&] { return dictionary.hotwordText() == u"Velliper Studio"_s; }))
        << dictionary.hotwordText().toStdString();
    click(item(u"wordSave"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !dictionary.showHotwordPopup(); }));
    // One seeded word and the new one.
    EXPECT_EQ(dictionary.wordCount(), 2);

    EXPECT_TRUE(test::waitUntil([] { return snapshotWords().contains(u"Velliper Studio"_s); }))
        << snapshotWords().join(u", "_s).toStdString();
    EXPECT_TRUE(snapshotWords().contains(u"桥岚输入法"_s)) << "the snapshot holds every word";
}

} // namespace
} // namespace velliper
