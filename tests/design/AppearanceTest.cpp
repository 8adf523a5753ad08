/*
 * Checks how a light or dark scheme is settled from the desktop portal's setting and the
 * application palette, and how a shared object passes it on. The fixture starts a private bus; a
 * test may publish the fake portal there and then creates a source on another connection. The
 * source's query reaches the fake's slots through the bus, and later changes travel back as
 * signals. The portal must be published before the source starts, because the tests check the
 * source's first answer. The application palette is global, so the fixture saves it and puts it
 * back.
 */
#include "design/DesktopAppearanceSource.h"
#include "design/TavroAppearance.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <memory>

namespace velliper {
namespace {

using test::PrivateSessionBus;

// The desktop's settings portal, on its own connection so that our client talks to it through
// the bus daemon like to the real one.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // A QVariant rather than a number, so that a test can also answer with a wrong type such as
    // the string "dark".
    QVariant colorScheme = QVariant::fromValue(uint(0));
    bool hasReadOne = true; // portals before version 2 lack it
    // Counts calls to both slots, refused ones included: a client that falls back from ReadOne to
    // Read leaves 2 here.
    int reads = 0;

    bool publish(PrivateSessionBus& bus)
    {
        m_bus = std::make_unique<QDBusConnection>(
            bus.connect(QStringLiteral("fake-settings-portal")));
        // The name is claimed last, so a client that sees the service already finds the object
        // behind it. The chain stops at the first step that fails and returns false.
        return m_bus->isConnected()
            && m_bus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                     QDBusConnection::ExportAllSlots
                                         | QDBusConnection::ExportAllSignals)
            && m_bus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    ~FakeSettingsPortal() override
    {
        // Null if publish() was never called. The name has to be given up because the table test
        // publishes a new portal on the same bus for its next case.
        if (m_bus) {
            m_bus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            m_bus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        }
    }

    // Sends only the signal and leaves colorScheme alone, so a client that read the setting again
    // would still get the old value.
    void change(const QString& nameSpace, const QString& key, const QVariant& value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        // The extra QDBusVariant makes the third argument a D-Bus variant; a bare uint would go
        // out as a plain number and change the signal's signature.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_bus->send(signal);
    }

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key)
    {
        ++reads;
        if (!hasReadOne) {
            // The error reply takes the place of the normal one, so the empty value returned below
            // is not sent.
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
            return {};
        }
        return lookUp(nameSpace, key);
    }

    // The deprecated form wraps the value in one more variant.
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        ++reads;
        return QDBusVariant(QVariant::fromValue(lookUp(nameSpace, key)));
    }

private:
    QDBusVariant lookUp(const QString& nameSpace, const QString& key)
    {
        if (nameSpace != QLatin1String("org.freedesktop.appearance")
            || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Not found"));
            return {};
        }
        return QDBusVariant(colorScheme);
    }

    std::unique_ptr<QDBusConnection> m_bus;
};

QPalette paletteOf(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xEF, 0xEF, 0xEF));
    palette.setColor(QPalette::WindowText,
                     dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x10, 0x10, 0x10));
    return palette;
}

class DesktopAppearance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE(bus->isRunning()) << "dbus-daemon (package dbus) is needed";
        originalPalette = QGuiApplication::palette();
        QGuiApplication::setPalette(paletteOf(false));
    }

    void TearDown() override { QGuiApplication::setPalette(originalPalette); }

    // Waits until the source reports an answer, so callers can check the scheme at once. The wait
    // uses EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<DesktopAppearanceSource> startSource()
    {
        auto source = std::make_unique<DesktopAppearanceSource>(
            bus->connect(QStringLiteral("client-%1").arg(++clients)));
        EXPECT_TRUE(test::waitUntil([&] { return source->portalAnswered(); }, 15000));
        return source;
    }

    std::unique_ptr<PrivateSessionBus> bus;
    int clients = 0;
    QPalette originalPalette;
};

TEST_F(DesktopAppearance, FollowsThePortalPreferenceWithThePaletteForNoPreference)
{
    struct Case
    {
        QVariant portalValue;
        bool hasReadOne;
        bool darkPalette;
        TavroColorScheme expected;
    };
    // Where the portal states a preference, the palette is set to the opposite, so the result
    // shows which one decided. The unknown number 9 and the string "dark" count as no preference:
    // with a light palette "dark" still gives Light.
    const Case cases[] = {
        {QVariant::fromValue(uint(1)), true, false, TavroColorScheme::Dark},
        {QVariant::fromValue(uint(2)), true, true, TavroColorScheme::Light},
        {QVariant::fromValue(uint(0)), true, true, TavroColorScheme::Dark},
        {QVariant::fromValue(uint(0)), true, false, TavroColorScheme::Light},
        {QVariant::fromValue(uint(9)), true, true, TavroColorScheme::Dark},
        {QVariant::fromValue(QStringLiteral("dark")), true, false, TavroColorScheme::Light},
        {QVariant::fromValue(uint(1)), false, false, TavroColorScheme::Dark},
        {QVariant::fromValue(uint(2)), false, true, TavroColorScheme::Light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portalValue.toString().toStdString() + (c.hasReadOne ? " ReadOne" : " Read")
                     + (c.darkPalette ? " dark palette" : " light palette"));
        QGuiApplication::setPalette(paletteOf(c.darkPalette));
        FakeSettingsPortal portal;
        portal.colorScheme = c.portalValue;
        portal.hasReadOne = c.hasReadOne;
        ASSERT_TRUE(portal.publish(*bus));
        auto source = startSource();
        EXPECT_EQ(source->colorScheme(), c.expected);
        EXPECT_EQ(portal.reads, c.hasReadOne ? 1 : 2);
    }
}

TEST_F(DesktopAppearance, ChangesWhileRunningAreFollowed)
{
    FakeSettingsPortal portal;
    portal.colorScheme = QVariant::fromValue(uint(2));
    ASSERT_TRUE(portal.publish(*bus));
    auto source = startSource();
    ASSERT_EQ(source->colorScheme(), TavroColorScheme::Light);
    QSignalSpy changes(source.get(), &AppearanceSource::colorSchemeChanged);

    // Other settings are not ours.
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                  QVariant::fromValue(uint(1)));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                  QVariant::fromValue(uint(1)));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant::fromValue(uint(1)));
    // The fake still holds 2 and the palette is light, so Dark can only have come from the value
    // carried by the signal.
    ASSERT_TRUE(
        test::waitUntil([&] { return source->colorScheme() == TavroColorScheme::Dark; }, 10000));
    EXPECT_EQ(changes.count(), 1);

    // "No preference" hands the choice back to the (light) palette.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant::fromValue(uint(0)));
    ASSERT_TRUE(
        test::waitUntil([&] { return source->colorScheme() == TavroColorScheme::Light; }, 10000));
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(DesktopAppearance, WithoutAPortalThePaletteDecidesAndIsFollowed)
{
    // With no portal on the bus the source still has to report an answer: a failed query counts as
    // one.
    auto source = startSource();
    EXPECT_EQ(source->colorScheme(), TavroColorScheme::Light);
    QSignalSpy changes(source.get(), &AppearanceSource::colorSchemeChanged);
    QGuiApplication::setPalette(paletteOf(true));
    EXPECT_TRUE(test::waitUntil([&] { return source->colorScheme() == TavroColorScheme::Dark; }));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(DesktopAppearance, AnExplicitPreferenceOutranksThePalette)
{
    FakeSettingsPortal portal;
    portal.colorScheme = QVariant::fromValue(uint(2));
    ASSERT_TRUE(portal.publish(*bus));
    auto source = startSource();
    QGuiApplication::setPalette(paletteOf(true));
    // No change is expected, so there is no condition to wait for; running the event loop gives a
    // wrong reaction the time to show.
    test::spinEventLoop(50);
    EXPECT_EQ(source->colorScheme(), TavroColorScheme::Light);
}

TEST(DesktopAppearanceValue, PortalValuesAreReadStrictly)
{
    struct Case
    {
        QVariant value;
        std::optional<TavroColorScheme> expected;
    };
    // The type counts as well as the number: uint 1 and int 1 are accepted, while "1" and true,
    // which QVariant could convert to 1, are not. The last row is the doubly wrapped form that
    // Read sends.
    const Case cases[] = {
        {QVariant::fromValue(uint(1)), TavroColorScheme::Dark},
        {QVariant::fromValue(uint(2)), TavroColorScheme::Light},
        {QVariant::fromValue(int(1)), TavroColorScheme::Dark},
        {QVariant::fromValue(uint(0)), std::nullopt},
        {QVariant::fromValue(uint(3)), std::nullopt},
        {QVariant::fromValue(QStringLiteral("1")), std::nullopt},
        {QVariant::fromValue(true), std::nullopt},
        {QVariant(), std::nullopt},
        {QVariant::fromValue(
             QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1)))))),
         TavroColorScheme::Dark},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopAppearanceSource::schemeFromPortalValue(c.value), c.expected)
            << c.value.typeName() << " " << c.value.toString().toStdString();
}

TEST(TavroAppearanceShared, AnnouncesOnlyRealChangesAndFollowsANewSource)
{
    TavroAppearance& appearance = TavroAppearance::shared();
    auto first = std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light);
    // Ownership moves into the appearance; this pointer serves only while that source is installed
    // and is not used after the next setSource().
    FixedAppearanceSource* firstSource = first.get();
    appearance.setSource(std::move(first));
    // The shared object may hold a scheme from before, so the spy starts only after a known source
    // is in place. From here the count runs 0, 1, 1, 2.
    QSignalSpy changes(&appearance, &TavroAppearance::colorSchemeChanged);

    firstSource->setColorScheme(TavroColorScheme::Light);
    EXPECT_EQ(changes.count(), 0);
    firstSource->setColorScheme(TavroColorScheme::Dark);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(appearance.isDark());

    // A new source that agrees changes nothing; one that differs is announced at once.
    appearance.setSource(std::make_unique<FixedAppearanceSource>(TavroColorScheme::Dark));
    EXPECT_EQ(changes.count(), 1);
    appearance.setSource(std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(appearance.colorScheme(), TavroColorScheme::Light);
}

} // namespace
} // namespace velliper

#include "AppearanceTest.moc"
