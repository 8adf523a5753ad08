/*
 * Finds the brand font file in the resources, registers it with the font system and remembers the
 * name by which fonts are then requested. Two function-local registrations hold that name
 * separately, one behind BrandFont and one behind AppBrandFont, while the overloads without a font
 * system share one process-wide SystemFontSystem. Registration should run before fonts are
 * requested, since until then they are built from the default name. widgetFont checks that the
 * family exists and otherwise takes the system font.
 */
#include "design/AppBrandFont.h"

#include "design/TavroTheme.h"
#include "foundation/TestHooks.h"
#include "platform/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QRawFont>
#include <QtEndian>

#ifndef VELLIPER_BRAND_FONT_FALLBACK
// A build may define this itself; it has to be a char16_t literal, because QString::fromUtf16
// reads it below.
#define VELLIPER_BRAND_FONT_FALLBACK u""
#endif

namespace velliper {

const QString BrandFontRegistration::kFallbackFamily
    = QString::fromUtf16(VELLIPER_BRAND_FONT_FALLBACK);

namespace {

class SystemFontSystem final : public FontSystem
{
public:
    QStringList registerFontFile(const QString& path) override
    {
        // Keyed by absolute path, so a relative and an absolute spelling of one file share an
        // entry and the file is added once.
        const QString key = QFileInfo(path).absoluteFilePath();
        if (auto found = m_registered.constFind(key); found != m_registered.constEnd())
            return *found;
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families
            = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // Only successes are remembered, so a file that failed is tried again on the next call.
        if (id >= 0)
            m_registered.insert(key, families);
        return families;
    }

    QString postScriptName(const QString& path) override
    {
        // The size plays no part in the result, as the name table does not depend on it.
        const QRawFont font(path, 12);
        return font.isValid() ? postScriptNameFromNameTable(font.fontTable("name")) : QString();
    }

    bool hasFamily(const QString& family) override { return QFontDatabase::hasFamily(family); }

    // A substitute is the first fallback a font of the family tries for a missing glyph.
    void setFallbackFamily(const QString& family, const QString& fallback) override
    {
        QFont::insertSubstitution(family, fallback);
    }

private:
    QHash<QString, QStringList> m_registered;
};

// Does no bounds check of its own; callers make sure that two bytes lie at the offset.
quint16 readU16(const QByteArray& data, qsizetype offset)
{
    return qFromBigEndian<quint16>(data.constData() + offset);
}

// Outside platform 1 the bytes are read as big-endian UTF-16, so 00 41 00 62 gives "Ab". An odd
// length cannot be UTF-16 and gives an empty text, which makes the caller skip the record.
QString decodeName(const QByteArray& bytes, quint16 platformId)
{
    if (platformId == 1) // Macintosh Roman; PostScript names are ASCII
        return QString::fromLatin1(bytes);
    if (bytes.size() % 2 != 0)
        return QString();
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(readU16(bytes, i * 2));
    return text;
}

BrandFontRegistration& brandRegistration()
{
    static BrandFontRegistration registration;
    return registration;
}

BrandFontRegistration& appRegistration()
{
    static BrandFontRegistration registration;
    // The initialiser of a static runs once, so the hook is handed over a single time however
    // often this function is called. The one hook puts both names back to the default; font files
    // already registered stay registered.
    static const bool resetRegistered = [] {
        registerTestReset([] {
            brandRegistration().reset();
            appRegistration().reset();
        });
        return true;
    }();
    Q_UNUSED(resetRegistered);
    return registration;
}

QFont brandFont(const QString& family, qreal size)
{
    QFont font(family);
    // Pixel sizes are whole and must be above zero: 13.5 becomes 14, and 0.3 becomes 1 instead of
    // an invalid 0.
    font.setPixelSize(qMax(1, qRound(size)));
    return font;
}

} // namespace

FontSystem& FontSystem::system()
{
    static SystemFontSystem fonts;
    return fonts;
}

QString postScriptNameFromNameTable(const QByteArray& table)
{
    // Header: format, count, string storage offset; then 12-byte records.
    if (table.size() < 6)
        return QString();
    const quint16 count = readU16(table, 2);
    const qsizetype storage = readU16(table, 4);
    // All records must fit before any is read: a count of 3 needs 6 + 36 = 42 bytes.
    if (6 + qsizetype(count) * 12 > table.size())
        return QString();
    // Windows Unicode first, then Unicode, then Macintosh Roman.
    QString best;
    // Zero means no name yet. A record has to beat this rank strictly, so the first readable one
    // of equal rank wins, and a Windows record (3) replaces a Macintosh one (1) wherever it stands
    // in the table.
    int bestRank = 0;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 6 + qsizetype(i) * 12;
        const quint16 platformId = readU16(table, record);
        const quint16 encodingId = readU16(table, record + 2);
        const quint16 nameId = readU16(table, record + 6);
        const qsizetype length = readU16(table, record + 8);
        const qsizetype offset = readU16(table, record + 10);
        if (nameId != 6)
            continue;
        int rank = 0;
        if (platformId == 3 && (encodingId == 1 || encodingId == 0))
            rank = 3;
        else if (platformId == 0)
            rank = 2;
        else if (platformId == 1 && encodingId == 0)
            rank = 1;
        // Records of other platforms or encodings keep rank 0 and drop out here. The text's
        // position counts from the storage offset, and the sum is made in qsizetype, so three
        // 16-bit values cannot overflow it.
        if (rank <= bestRank || storage + offset + length > table.size())
            continue;
        const QString name = decodeName(table.mid(storage + offset, length), platformId).trimmed();
        // An unreadable name leaves the rank alone, so a lower-ranked record can still supply one.
        if (name.isEmpty())
            continue;
        best = name;
        bestRank = rank;
    }
    return best;
}

QString BrandFontRegistration::locateFontFile(const QString& resourcesDirectory)
{
    const QString fileName = QString::fromUtf16(kResourceName) + QLatin1Char('.')
        + QString::fromUtf16(kResourceExtension);
    const QDir resources(resourcesDirectory);
    const QString topLevel = resources.filePath(fileName);
    if (QFileInfo(topLevel).isFile())
        return topLevel;
    const QString inSubfolder
        = resources.filePath(QString::fromUtf16(kResourceSubfolder) + QLatin1Char('/') + fileName);
    if (QFileInfo(inSubfolder).isFile())
        return inSubfolder;
    return QString();
}

void BrandFontRegistration::registerBundledFonts(const QString& resourcesDirectory,
                                                 FontSystem& fonts)
{
    const QString path = locateFontFile(resourcesDirectory);
    if (path.isEmpty())
        return;
    // A failed registration does not stop the name lookup: the font may be installed anyway.
    const QStringList families = fonts.registerFontFile(path);
    QString name;
    if (!families.isEmpty() && !families.constFirst().trimmed().isEmpty())
        name = families.constFirst();
    else
        name = fonts.postScriptName(path);
    if (name.isEmpty())
        return;
    m_resolvedFontName = name;
    // A font is not made its own substitute when the file already carries the fallback's name.
    if (!kFallbackFamily.isEmpty() && kFallbackFamily != name)
        fonts.setFallbackFamily(name, kFallbackFamily);
}

void BrandFont::registerBundledFonts()
{
    registerBundledFonts(Bundle::resourcesDirectory(), FontSystem::system());
}

void BrandFont::registerBundledFonts(const QString& resourcesDirectory, FontSystem& fonts)
{
    // The hook is installed inside appRegistration(), so without this call a process that
    // registers only BrandFont would never install it.
    appRegistration(); // makes sure the test reset is registered
    brandRegistration().registerBundledFonts(resourcesDirectory, fonts);
}

QString BrandFont::resolvedFontName()
{
    return brandRegistration().resolvedFontName();
}

QFont BrandFont::font(qreal size)
{
    return brandFont(resolvedFontName(), size);
}

void AppBrandFont::registerBundledFonts()
{
    registerBundledFonts(Bundle::resourcesDirectory(), FontSystem::system());
}

void AppBrandFont::registerBundledFonts(const QString& resourcesDirectory, FontSystem& fonts)
{
    appRegistration().registerBundledFonts(resourcesDirectory, fonts);
}

QString AppBrandFont::resolvedFontName()
{
    return appRegistration().resolvedFontName();
}

// Does not check that the family exists; when it does not, Qt's font matching chooses a
// replacement. Use widgetFont where the system font is wanted instead.
QFont AppBrandFont::font(qreal size)
{
    return brandFont(resolvedFontName(), size);
}

QFont AppBrandFont::widgetFont(qreal size)
{
    return widgetFont(size, FontSystem::system());
}

QFont AppBrandFont::widgetFont(qreal size, FontSystem& fonts)
{
    if (fonts.hasFamily(resolvedFontName()))
        return brandFont(resolvedFontName(), size);
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPixelSize(qMax(1, qRound(size)));
    return system;
}

BrandMenuTitle AppBrandFont::menuTitle(const QString& title)
{
    return {title, widgetFont(14), TavroTheme::menuText};
}

} // namespace velliper
