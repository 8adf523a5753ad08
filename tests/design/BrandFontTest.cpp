/*
 * Checks how the brand typeface file is found, registered and named, which family backs it, and
 * how a PostScript name is read from raw font table bytes. The registration tests put dummy files
 * under the test's home folder and pass a scripted font system that returns preset answers and
 * records the calls. The bundled tests use the real font system and, but for the unreadable file,
 * the font the build installs. The resolved name is kept between calls for both namespaces, so
 * what a test registers can still be seen by later ones in the same process.
 */
#include "design/AppBrandFont.h"
#include "design/TavroTheme.h"
#include "platform/Bundle.h"
#include "support/QmlScene.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTextLayout>
#include <QtEndian>

#include <algorithm>
#include <gtest/gtest.h>

namespace velliper {
namespace {

const QString kFileName = QStringLiteral("喜鹊宋体简体版.ttf");

// Records what registration asks of the font system and answers as told.
class ScriptedFontSystem final : public FontSystem
{
public:
    // The first three members are the answers a test sets, the other three record the calls. An
    // empty list here means the file yields no family.
    QStringList families;
    QString postScript;
    QStringList installedFamilies;
    QStringList registeredPaths;
    QStringList postScriptPaths;
    QList<std::pair<QString, QString>> fallbacks;

    QStringList registerFontFile(const QString& path) override
    {
        registeredPaths.append(path);
        return families;
    }
    QString postScriptName(const QString& path) override
    {
        postScriptPaths.append(path);
        return postScript;
    }
    bool hasFamily(const QString& family) override { return installedFamilies.contains(family); }
    void setFallbackFamily(const QString& family, const QString& fallback) override
    {
        fallbacks.append({family, fallback});
    }
};

QString writeFile(const QString& path, const QByteArray& content = "font")
{
    // QFile does not create missing folders. The four default bytes are no font, which is enough
    // because the scripted system never opens the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

class BrandFontRegistrationTest : public ::testing::Test
{
protected:
    QString resources = test::currentHome() + QStringLiteral("/resources");
    ScriptedFontSystem fonts;
};

TEST_F(BrandFontRegistrationTest, NameStartsAsTheBrandTypeface)
{
    // Holds only while no registration in this process has resolved another name.
    EXPECT_EQ(AppBrandFont::resolvedFontName(), QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_EQ(BrandFont::resolvedFontName(), QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_EQ(AppBrandFont::font(14).family(), QStringLiteral("XiQueSongTiJT_std"));
}

TEST_F(BrandFontRegistrationTest, TopLevelFileWinsOverTheFontsFolder)
{
    const QString topLevel = writeFile(resources + QLatin1Char('/') + kFileName);
    writeFile(resources + QStringLiteral("/Fonts/") + kFileName);
    fonts.families = {QStringLiteral("Brand Song")};
    AppBrandFont::registerBundledFonts(resources, fonts);
    EXPECT_EQ(fonts.registeredPaths, QStringList {topLevel});
    EXPECT_EQ(AppBrandFont::resolvedFontName(), QStringLiteral("Brand Song"));
    // A usable family name settles the matter, so the PostScript name is not even asked for.
    EXPECT_TRUE(fonts.postScriptPaths.isEmpty());
}

TEST_F(BrandFontRegistrationTest, FileOnlyInTheFontsFolderIsFound)
{
    const QString inFolder = writeFile(resources + QStringLiteral("/Fonts/") + kFileName);
    fonts.families = {QStringLiteral("Brand Song")};
    AppBrandFont::registerBundledFonts(resources, fonts);
    EXPECT_EQ(fonts.registeredPaths, QStringList {inFolder});
    EXPECT_EQ(AppBrandFont::resolvedFontName(), QStringLiteral("Brand Song"));
}

TEST_F(BrandFontRegistrationTest, MissingFileRegistersNothingSilently)
{
    // A file of another name or a folder of the font's name do not count.
    writeFile(resources + QStringLiteral("/Fonts/other.ttf"));
    QDir().mkpath(resources + QLatin1Char('/') + kFileName);
    test::MessageRecorder messages;
    AppBrandFont::registerBundledFonts(resources, fonts);
    EXPECT_TRUE(fonts.registeredPaths.isEmpty());
    EXPECT_EQ(AppBrandFont::resolvedFontName(), QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_TRUE(messages.messages().isEmpty());
}

TEST_F(BrandFontRegistrationTest, NameFallsBackToThePostScriptNameThenKeepsTheDefault)
{
    struct Case
    {
        QStringList families;
        QString postScript;
        QString expected;
    };
    // An empty family, a blank one and no family at all lead to the PostScript name; with that
    // missing too, the default name stays.
    const Case cases[] = {
        {{QString()}, QStringLiteral("BrandSong-Regular"), QStringLiteral("BrandSong-Regular")},
        {{QStringLiteral("  ")},
         QStringLiteral("BrandSong-Regular"),
         QStringLiteral("BrandSong-Regular")},
        {{}, QStringLiteral("BrandSong-Regular"), QStringLiteral("BrandSong-Regular")},
        {{}, QString(), QStringLiteral("XiQueSongTiJT_std")},
    };
    writeFile(resources + QLatin1Char('/') + kFileName);
    for (const Case& c : cases) {
        // A fresh object for each case: through AppBrandFont a name resolved by one case could
        // carry over into the last, which expects the default.
        BrandFontRegistration registration;
        fonts.families = c.families;
        fonts.postScript = c.postScript;
        // The scripted system is shared by the cases and only appends, so the previous case's
        // entry has to go first.
        fonts.fallbacks.clear();
        registration.registerBundledFonts(resources, fonts);
        EXPECT_EQ(registration.resolvedFontName(), c.expected)
            << c.families.join(u',').toStdString();
        // The whole typeface backs the name the file was found under, and nothing when none was.
        const QList<std::pair<QString, QString>> expectedFallbacks = c.postScript.isEmpty()
            ? QList<std::pair<QString, QString>> {}
            : QList<std::pair<QString, QString>> {
                {c.expected, BrandFontRegistration::kFallbackFamily}};
        EXPECT_EQ(fonts.fallbacks, expectedFallbacks) << c.families.join(u',').toStdString();
    }
}

TEST_F(BrandFontRegistrationTest, BothNamespacesResolveToTheSameName)
{
    writeFile(resources + QStringLiteral("/Fonts/") + kFileName);
    fonts.families = {QStringLiteral("Brand Song")};
    BrandFont::registerBundledFonts(resources, fonts);
    AppBrandFont::registerBundledFonts(resources, fonts);
    EXPECT_EQ(BrandFont::resolvedFontName(), QStringLiteral("Brand Song"));
    EXPECT_EQ(AppBrandFont::resolvedFontName(), BrandFont::resolvedFontName());
}

TEST_F(BrandFontRegistrationTest, MenuTitlesFallBackToTheSystemFontOfFourteenPoints)
{
    // The brand family is used only if the font system has it. Which system font replaces it
    // depends on the machine, so the test only rules out the brand name; the size of 14 pixels is
    // kept either way.
    fonts.installedFamilies = {};
    EXPECT_NE(AppBrandFont::widgetFont(14, fonts).family(), QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_EQ(AppBrandFont::widgetFont(14, fonts).pixelSize(), 14);
    fonts.installedFamilies = {QStringLiteral("XiQueSongTiJT_std")};
    EXPECT_EQ(AppBrandFont::widgetFont(12, fonts).family(), QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_EQ(AppBrandFont::widgetFont(12, fonts).pixelSize(), 12);

    // menuTitle() is given no scripted system, so its family depends on the machine and is left
    // unchecked.
    const BrandMenuTitle title = AppBrandFont::menuTitle(QStringLiteral("打开主窗口"));
    EXPECT_EQ(title.text, QStringLiteral("打开主窗口"));
    EXPECT_EQ(title.font.pixelSize(), 14);
    EXPECT_EQ(title.color.resolved(TavroColorScheme::Light), QColor(0x3B, 0x4A, 0x63));
    EXPECT_EQ(title.color.resolved(TavroColorScheme::Dark), QColor(0xCC, 0xCC, 0xCC));
}

// The font installed into bin/resources/Fonts by the build, registered for real.
TEST(BrandFontBundled, RegistersTheBundledFontUnderItsOwnName)
{
    const QString bundled = BrandFontRegistration::locateFontFile(Bundle::resourcesDirectory());
    ASSERT_FALSE(bundled.isEmpty())
        << "the build installs the brand typeface into bin/resources/Fonts";
    AppBrandFont::registerBundledFonts();
    const QString name = AppBrandFont::resolvedFontName();
    EXPECT_NE(name, QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_TRUE(QFontDatabase::hasFamily(name));
    const QFont font = AppBrandFont::font(20);
    // QFontInfo tells the font that was matched, while QFont::family() would only repeat what was
    // asked for.
    EXPECT_EQ(QFontInfo(font).family(), name);
    EXPECT_EQ(QFontInfo(font).pixelSize(), 20);
    EXPECT_EQ(AppBrandFont::widgetFont(14).family(), name);

    // Registering again is harmless and keeps the name.
    AppBrandFont::registerBundledFonts();
    EXPECT_EQ(AppBrandFont::resolvedFontName(), name);
    EXPECT_EQ(FontSystem::system().postScriptName(bundled).isEmpty(), false);
}

// Which font draws `text` in `font`: (family, glyph count) per run.
QList<std::pair<QString, qsizetype>> fontRuns(const QFont& font, const QString& text)
{
    // glyphRuns() covers only laid-out lines, so one line is made between beginLayout() and
    // endLayout(), although nothing is drawn.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<std::pair<QString, qsizetype>> runs;
    for (const QGlyphRun& run : layout.glyphRuns())
        runs.append({run.rawFont().familyName(), run.glyphIndexes().size()});
    std::sort(runs.begin(), runs.end()); // runs come grouped by font, not in text order
    return runs;
}

// The bundled file is a cut holding the characters of the program's texts; everything else, such
// as dictated text, is drawn by the whole typeface, not by whatever font the system picks.
TEST(BrandFontBundled, TheProgramsTextsComeFromTheFileAndOtherTextFromTheWholeTypeface)
{
    const QString bundled = BrandFontRegistration::locateFontFile(Bundle::resourcesDirectory());
    ASSERT_FALSE(bundled.isEmpty());
    ASSERT_FALSE(BrandFontRegistration::kFallbackFamily.isEmpty());
    ASSERT_TRUE(QFontDatabase::hasFamily(BrandFontRegistration::kFallbackFamily))
        << "the whole typeface is installed on the test machine";
    // QRawFont reads the file itself and does no fallback, so supportsCharacter() answers for the
    // cut alone.
    const QRawFont cut(bundled, 20);
    ASSERT_TRUE(cut.isValid());
    for (const QString& text :
         {QStringLiteral("退出后将需要重新登录才能继续使用。"), QStringLiteral("退出 桥岚输入法"),
          QStringLiteral("版本 1.0，（Beta）")}) {
        // Going by QChar works because these texts hold no surrogate pairs.
        for (QChar c : text)
            EXPECT_TRUE(cut.supportsCharacter(c)) << QString(c).toStdString();
    }
    const QString dictated = QStringLiteral("鳄鱼");
    // Without this the mixed text below would prove nothing about the fallback.
    EXPECT_FALSE(cut.supportsCharacter(dictated.at(0)));

    AppBrandFont::registerBundledFonts();
    const QString name = AppBrandFont::resolvedFontName();
    const QFont font = AppBrandFont::font(20);
    using Runs = QList<std::pair<QString, qsizetype>>;
    // Seven characters, one glyph each, in a single run: no character went to another font.
    EXPECT_EQ(fontRuns(font, QStringLiteral("确认退出登录？")), (Runs {{name, 7}}));
    Runs mixed {{name, 2}, {BrandFontRegistration::kFallbackFamily, 2}};
    // fontRuns() sorts its result, and which family comes first depends on the names.
    std::sort(mixed.begin(), mixed.end());
    EXPECT_EQ(fontRuns(font, QStringLiteral("退出") + dictated), mixed);
}

TEST(BrandFontBundled, AnUnreadableFontFileIsSilent)
{
    const QString resources = test::currentHome() + QStringLiteral("/resources");
    // The name is right, so the file is found and handed to the real font system, which cannot
    // read 2048 equal bytes as a font.
    writeFile(resources + QLatin1Char('/') + kFileName, QByteArray(2048, '\x5a'));
    test::MessageRecorder messages;
    AppBrandFont::registerBundledFonts(resources, FontSystem::system());
    EXPECT_EQ(AppBrandFont::resolvedFontName(), QStringLiteral("XiQueSongTiJT_std"));
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join(u'\n').toStdString();
}

// A "name" table with the given records: (platform, encoding, name id, bytes).
struct NameRecord
{
    quint16 platform;
    quint16 encoding;
    quint16 nameId;
    // Already encoded for its platform: UTF-16 with the high byte first for 0 and 3, one byte per
    // character for 1.
    QByteArray bytes;
};

QByteArray nameTable(const std::vector<NameRecord>& records)
{
    // Layout: a 6-byte header, 12 bytes for each record, then the strings. All numbers are
    // big-endian.
    QByteArray header(6, '\0');
    qToBigEndian<quint16>(0, header.data());
    qToBigEndian<quint16>(quint16(records.size()), header.data() + 2);
    // Where the strings begin: with two records, 6 + 12 * 2 = 30.
    qToBigEndian<quint16>(quint16(6 + 12 * records.size()), header.data() + 4);
    QByteArray table = header;
    QByteArray storage;
    for (const NameRecord& record : records) {
        QByteArray entry(12, '\0');
        qToBigEndian<quint16>(record.platform, entry.data());
        qToBigEndian<quint16>(record.encoding, entry.data() + 2);
        qToBigEndian<quint16>(0x409, entry.data() + 4);
        qToBigEndian<quint16>(record.nameId, entry.data() + 6);
        qToBigEndian<quint16>(quint16(record.bytes.size()), entry.data() + 8);
        // Counted from the start of the strings and taken before these bytes are added: after the
        // 7 bytes of "MacName" the next record gets 7.
        qToBigEndian<quint16>(quint16(storage.size()), entry.data() + 10);
        table += entry;
        storage += record.bytes;
    }
    return table + storage;
}

QByteArray utf16be(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        // The high byte goes first whatever the host's byte order: 'W', 0x0057, becomes 00 57.
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

TEST(PostScriptName, ReadsTheBestRecordAndRejectsMalformedTables)
{
    // "MacName" is a name record of the font format's Macintosh platform (id 1), not a type.
    EXPECT_EQ(postScriptNameFromNameTable(
                  nameTable({{1, 0, 6, "MacName"}, {3, 1, 6, utf16be(QStringLiteral("WinName"))}})),
              QStringLiteral("WinName"));
    // Name id 1 is the family name, not the PostScript name of id 6, so the Macintosh record wins
    // although the Windows platform is preferred above.
    EXPECT_EQ(postScriptNameFromNameTable(
                  nameTable({{1, 0, 6, "MacName"}, {3, 1, 1, utf16be(QStringLiteral("Family"))}})),
              QStringLiteral("MacName"));
    EXPECT_EQ(
        postScriptNameFromNameTable(nameTable({{0, 3, 6, utf16be(QStringLiteral("UniName"))}})),
        QStringLiteral("UniName"));
    EXPECT_EQ(postScriptNameFromNameTable(nameTable({{3, 1, 4, utf16be(QStringLiteral("Full"))}})),
              QString());
    // An odd UTF-16 length and an empty name are skipped in favour of a usable record.
    EXPECT_EQ(postScriptNameFromNameTable(nameTable({{3, 1, 6, "abc"}, {1, 0, 6, "Usable"}})),
              QStringLiteral("Usable"));
    EXPECT_EQ(postScriptNameFromNameTable(nameTable({{3, 1, 6, QByteArray()}})), QString());

    QByteArray truncated = nameTable({{3, 1, 6, utf16be(QStringLiteral("WinName"))}});
    // The whole table has 6 + 12 + 14 = 32 bytes. After the cut 28 are left, but the record still
    // claims 14 bytes from offset 18.
    truncated.chop(4);
    EXPECT_EQ(postScriptNameFromNameTable(truncated), QString());
    QByteArray tooManyRecords = nameTable({{3, 1, 6, utf16be(QStringLiteral("WinName"))}});
    // 500 records would need 6 + 12 * 500 = 6006 bytes, far more than the 32 there are.
    qToBigEndian<quint16>(500, tooManyRecords.data() + 2);
    EXPECT_EQ(postScriptNameFromNameTable(tooManyRecords), QString());
    QByteArray storageBeyondEnd = nameTable({{3, 1, 6, utf16be(QStringLiteral("WinName"))}});
    // Puts the strings at 65520, beyond the end.
    qToBigEndian<quint16>(0xFFF0, storageBeyondEnd.data() + 4);
    EXPECT_EQ(postScriptNameFromNameTable(storageBeyondEnd), QString());
    // Shorter than the header. The explicit length keeps the two zero bytes, which would otherwise
    // end the string at once.
    EXPECT_EQ(postScriptNameFromNameTable(QByteArray("\0\0", 2)), QString());
}

} // namespace
} // namespace velliper
