#include "design/QuickItemAccessibility.h"

#include "support/ChildProcess.h"
#include "support/QmlScene.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <cstdio>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct OutlivingItems
{
    QQmlEngine* engine = nullptr;
    QObject* root = nullptr;
    QAccessible::Id read = 0; // one item's interface, as Qt gave it out
};

OutlivingItems& outlivingItems()
{
    static OutlivingItems items;
    return items;
}

} // namespace

// A program whose items, each read by assistive technology, are still there when the application
// object goes: Qt then deletes every interface it keeps, in no set order. The items go after that.
VELLIPER_CHILD_MAIN(itemsOutliveTheApplication)
{
    // Added before Qt's own routine that deletes the interfaces, so run after it.
    qAddPostRoutine([] {
        OutlivingItems& items = outlivingItems();
        if (QAccessible::accessibleInterface(items.read)) {
            std::fputs("the items went before Qt's interfaces\n", stderr);
            std::_Exit(5);
        }
        delete items.root;
        delete items.engine;
    });
    velliper::installQuickItemAccessibility();
    // Many items: Qt's order then all but never deletes each item's interface before Qt Quick's.
    OutlivingItems& items = outlivingItems();
    items.engine = new QQmlEngine;
    QQmlComponent component(items.engine);
    component.setData(R"(
import QtQuick
Item {
    Repeater {
        model: 24
        Rectangle { Accessible.role: Accessible.Button; Accessible.name: "button " + index }
    }
}
)",
                      QUrl());
    items.root = component.create();
    if (!items.root) {
        std::fputs(qPrintable(component.errorString()), stderr);
        return 3;
    }
    int read = 0;
    for (QQuickItem* item : static_cast<QQuickItem*>(items.root)->childItems()) {
        if (QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(item)) {
            items.read = QAccessible::uniqueId(interface);
            if (interface->text(QAccessible::Name).startsWith(u"button"_s))
                ++read;
        }
    }
    return read == 24 ? 0 : 4;
}

namespace {

// Some other interface of an object, as a toolkit or a test registers one.
class Bystander final : public QAccessibleObject
{
public:
    using QAccessibleObject::QAccessibleObject;
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text) const override { return QString(); }
    QAccessible::Role role() const override { return QAccessible::NoRole; }
    QAccessible::State state() const override { return {}; }
};

} // namespace

// An item that goes while the interface Qt gave out for it stays: Qt ties an object's interfaces
// to it by one entry, which any of them, deleted by its id, takes away for all. They then stay
// when the item goes, Qt Quick's among them with no item behind it. Ours reads as gone and names
// no object.
VELLIPER_CHILD_MAIN(itemGoesBeforeItsInterface)
{
    velliper::installQuickItemAccessibility();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
Rectangle { Accessible.role: Accessible.Button; Accessible.name: "button" }
)",
                      QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        std::fputs(qPrintable(component.errorString()), stderr);
        return 3;
    }
    QAccessibleInterface* given = QAccessible::queryAccessibleInterface(item);
    if (!given || given->text(QAccessible::Name) != u"button"_s)
        return 3;
    const QAccessible::Id id = QAccessible::uniqueId(given);
    QAccessible::deleteAccessibleInterface(
        QAccessible::registerAccessibleInterface(new Bystander(item)));
    delete item;
    // Qt numbers interfaces as it makes them: Qt Quick's was made just before ours.
    QAccessibleInterface* orphan = QAccessible::accessibleInterface(id - 1);
    if (QAccessible::accessibleInterface(id) != given || !orphan || orphan->object())
        return 4;
    if (given->object())
        return 5;
    if (given->isValid() || !given->state().invalid)
        return 6;
    if (!given->text(QAccessible::Name).isEmpty() || given->role() != QAccessible::NoRole
        || given->window() || given->childCount() != 0)
        return 7;
    return 0;
}

namespace velliper {
namespace {

TEST(QuickItemAccessibility, ItemsThatOutliveTheApplicationObjectLeaveCleanly)
{
    auto program = test::startChild(u"itemsOutliveTheApplication"_s);
    ASSERT_TRUE(program->waitForFinished(30000)) << "the program did not end within 30 s";
    ASSERT_EQ(program->exitStatus(), QProcess::NormalExit) << "it crashed";
    EXPECT_EQ(program->exitCode(), 0)
        << "1: a sanitizer's report; 3: the QML did not load; 4: not every item was read; 5: the "
           "items went before Qt's interfaces";
}

// Qt Quick's interface of an item may be deleted by its id while the one Qt gave out stays (Qt
// forgets both for the item): that one reads as gone rather than reading what was deleted, and
// the item, asked for again, reads as before.
TEST(QuickItemAccessibility, AnInterfaceWhoseQtQuickInterfaceWasDeletedReadsAsGone)
{
    installQuickItemAccessibility();
    test::QmlScene scene;
    QQuickItem* root = scene.load(R"(
import QtQuick
Item {
    width: 100; height: 100
    Rectangle {
        objectName: "button"
        width: 40; height: 40
        Accessible.role: Accessible.Button
        Accessible.name: "button"
    }
}
)");
    ASSERT_NE(root, nullptr);
    auto* item = scene.find<QQuickItem>(u"button"_s);
    QAccessibleInterface* given = QAccessible::queryAccessibleInterface(item);
    ASSERT_TRUE(given);
    // Qt numbers interfaces as it makes them: Qt Quick's was made just before.
    const QAccessible::Id quickId = QAccessible::uniqueId(given) - 1;
    QAccessibleInterface* quick = QAccessible::accessibleInterface(quickId);
    ASSERT_TRUE(quick && quick != given && quick->object() == item)
        << "Qt Quick's interface is not the one made just before";

    QAccessible::deleteAccessibleInterface(quickId);
    EXPECT_FALSE(given->isValid());
    EXPECT_TRUE(given->state().invalid);
    EXPECT_EQ(given->text(QAccessible::Name), QString());
    EXPECT_EQ(given->object(), item);
    QAccessibleInterface* again = QAccessible::queryAccessibleInterface(item);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(QAccessible::Name), u"button"_s);
}

TEST(QuickItemAccessibility, AnInterfaceWhoseItemWentReadsAsGone)
{
    auto program = test::startChild(u"itemGoesBeforeItsInterface"_s);
    ASSERT_TRUE(program->waitForFinished(30000)) << "the program did not end within 30 s";
    ASSERT_EQ(program->exitStatus(), QProcess::NormalExit) << "it crashed";
    EXPECT_EQ(program->exitCode(), 0)
        << "1: a sanitizer's report; 3: the QML did not load or was not read; 4: Qt did not keep "
           "both interfaces past the item; 5: the interface names an object that went; 6: it "
           "does not read as gone; 7: it reads what Qt Quick's interface of no item says";
}

} // namespace
} // namespace velliper
