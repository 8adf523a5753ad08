#include "ModalPlacements.h"
#include "design/QuickItemAccessibility.h"
#include "support/QmlScene.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QGuiApplication>

#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

// What assistive technology is told while this lives (Qt tells the one handler instead of the
// accessibility bus).
class Announcements
{
public:
    Announcements()
    {
        s_events = &m_events;
        QAccessible::installUpdateHandler(&record);
    }
    ~Announcements()
    {
        QAccessible::installUpdateHandler(nullptr);
        s_events = nullptr;
    }
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    // How many events of `type` told of `object`; for StateChanged, those that tell of `disabled`.
    int count(QAccessible::Event type, const QObject* object) const
    {
        return int(std::count(m_events.begin(), m_events.end(), Event {type, object}));
    }
    void clear() { m_events.clear(); }

private:
    struct Event
    {
        QAccessible::Event type;
        const QObject* object;
        bool operator==(const Event&) const = default;
    };

    static void record(QAccessibleEvent* event)
    {
        if (event->type() == QAccessible::StateChanged
            && !static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().disabled)
            return;
        s_events->append({event->type(), event->object()});
    }

    static inline QList<Event>* s_events = nullptr;
    QList<Event> m_events;
};

// On the test session's X server, whose accessibility bus is on: Qt tells assistive technology
// of changes only while the bus listens.
class AccessibilityAnnouncements : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "needs the test session's X server";
        ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }, 10000))
            << "the session's accessibility bus is off";
    }

    test::QmlScene scene {QSize(400, 300)};
};

// Qt asks for an item's interface again once its class has changed as it was made (a component
// used with properties of its own), or once its interface was deleted: a change of `enabled` is
// still told once.
TEST_F(AccessibilityAnnouncements, AnEnabledChangeIsToldOnceHoweverOftenTheItemWasAskedFor)
{
    installQuickItemAccessibility();
    QQuickItem* root = scene.load(R"(
import QtQuick
Item {
    width: 400; height: 300
    component Labelled: Rectangle { Accessible.role: Accessible.Button; Accessible.name: "labelled" }
    Labelled { objectName: "extended"; property int extra: 1 }
    Labelled { objectName: "deleted" }
}
)");
    ASSERT_NE(root, nullptr);
    auto* extended = scene.find<QQuickItem>(u"extended"_s);
    auto* deleted = scene.find<QQuickItem>(u"deleted"_s);
    ASSERT_TRUE(QAccessible::queryAccessibleInterface(extended));
    QAccessibleInterface* first = QAccessible::queryAccessibleInterface(deleted);
    ASSERT_TRUE(first);
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(first));
    ASSERT_TRUE(QAccessible::queryAccessibleInterface(deleted));

    Announcements told;
    for (QQuickItem* item : {extended, deleted}) {
        item->setEnabled(false);
        EXPECT_EQ(told.count(QAccessible::StateChanged, item), 1) << qPrintable(item->objectName());
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->state().disabled) << qPrintable(item->objectName());
    }
}

class ModalAnnouncements : public AccessibilityAnnouncements,
                           public ::testing::WithParamInterface<test::ModalPlacement>
{
};

// What an open modal covers reads as not showing; the reader is told as it goes out of sight
// when the modal opens, and as it comes back when the modal closes.
TEST_P(ModalAnnouncements, WhatAModalCoversIsToldGoneAsItOpensAndBackAsItCloses)
{
    QQuickItem* root = scene.load(test::placed(QStringLiteral(R"(
import QtQuick
import Tavro
Item {
    width: 400; height: 300
    property alias modal: modal
    %1
    Rectangle {
        objectName: "beneath"
        anchors.fill: parent
        Accessible.role: Accessible.Pane
        Accessible.name: "beneath"
        Text { objectName: "label"; text: "label"; Accessible.name: text }
    }
    %2
    %1
    TavroModal { id: modal; anchors.fill: parent; visible: false; Accessible.name: "modal" }
    %2
}
)"),
                                               GetParam()));
    ASSERT_NE(root, nullptr);
    auto* modal = root->property("modal").value<QQuickItem*>();
    const QObject* covered[]
        = {scene.find<QQuickItem>(u"beneath"_s), scene.find<QQuickItem>(u"label"_s)};
    scene.render(); // the modal has joined its window's stack
    Announcements told;

    modal->setVisible(true);
    for (const QObject* item : covered) {
        EXPECT_EQ(told.count(QAccessible::ObjectHide, item), 1) << qPrintable(item->objectName());
        EXPECT_EQ(told.count(QAccessible::ObjectShow, item), 0) << qPrintable(item->objectName());
    }
    told.clear();

    modal->setVisible(false);
    for (const QObject* item : covered) {
        EXPECT_EQ(told.count(QAccessible::ObjectShow, item), 1) << qPrintable(item->objectName());
        EXPECT_EQ(told.count(QAccessible::ObjectHide, item), 0) << qPrintable(item->objectName());
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, ModalAnnouncements,
                         ::testing::ValuesIn(test::kModalPlacements), test::CaseName());

} // namespace
} // namespace velliper
