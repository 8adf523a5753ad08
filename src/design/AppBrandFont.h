#pragma once

#include "design/TavroColor.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace velliper {

// What the brand font registration needs of the font system; the process's own font database by
// default, a stand-in in tests.
class FontSystem
{
public:
    virtual ~FontSystem() = default;
    // Registers the file for this process only; the family names the file holds, empty when the
    // registration failed. Registering the same file again does not register it twice.
    virtual QStringList registerFontFile(const QString& path) = 0;
    // The PostScript name written in the file, read without registering it; empty when none.
    virtual QString postScriptName(const QString& path) = 0;
    // Whether a font of this family can be created (installed or registered).
    virtual bool hasFamily(const QString& family) = 0;
    // Characters `family` has no glyph for are drawn from `fallback` before any other font.
    virtual void setFallbackFamily(const QString& family, const QString& fallback) = 0;

    static FontSystem& system();
};

// The PostScript name (name id 6) of an OpenType/TrueType "name" table; empty when the table has
// none or is malformed.
QString postScriptNameFromNameTable(const QByteArray& table);

// A menu title drawn in the brand typeface.
struct BrandMenuTitle
{
    QString text;
    QFont font;
    TavroColor color;
};

// One brand typeface registration: the font file in the application's resources, and the name
// by which fonts are then requested.
class BrandFontRegistration
{
public:
    static constexpr char16_t kResourceName[] = u"喜鹊宋体简体版";
    static constexpr char16_t kResourceExtension[] = u"ttf";
    static constexpr char16_t kResourceSubfolder[] = u"Fonts";
    // The brand typeface's own name, used until (or unless) registration reads one from the file.
    static constexpr char16_t kDefaultFontName[] = u"XiQueSongTiJT_std";
    static const QString kFallbackFamily;

    // Looks for the file at the top level of `resourcesDirectory`, then in its "Fonts" folder;
    // registers it and takes the first family name it holds, else its PostScript name. Every
    // failure is silent and keeps the current name. The file may hold only the characters of the
    // program's own texts: the whole typeface it was cut from (kFallbackFamily) draws the rest.
    void registerBundledFonts(const QString& resourcesDirectory, FontSystem& fonts);

    const QString& resolvedFontName() const { return m_resolvedFontName; }
    void reset() { m_resolvedFontName = QString::fromUtf16(kDefaultFontName); }

    // The file registration would use, empty when there is none.
    static QString locateFontFile(const QString& resourcesDirectory);

private:
    QString m_resolvedFontName = QString::fromUtf16(kDefaultFontName);
};

// The brand typeface of the design system. Registered at launch, before any window exists; read
// on the main thread afterwards.
class BrandFont
{
public:
    static void registerBundledFonts();
    static void registerBundledFonts(const QString& resourcesDirectory, FontSystem& fonts);
    static QString resolvedFontName();
    // The brand font at `size` points; a point is one device-independent pixel, as on the
    // original platform, so the size is a pixel size here.
    static QFont font(qreal size);
};

// The desktop application's own brand typeface: same steps, separate state.
class AppBrandFont
{
public:
    static void registerBundledFonts();
    static void registerBundledFonts(const QString& resourcesDirectory, FontSystem& fonts);
    static QString resolvedFontName();
    static QFont font(qreal size);
    // For text the widget toolkit measures or draws: the system font of that size when the
    // brand font cannot be created.
    static QFont widgetFont(qreal size);
    static QFont widgetFont(qreal size, FontSystem& fonts);
    // A status-menu title: widgetFont at 14 points in the menu text colour.
    static BrandMenuTitle menuTitle(const QString& title);
};

} // namespace velliper
