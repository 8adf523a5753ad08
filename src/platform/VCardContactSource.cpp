/*
 * Turns the bytes of a vCard file into address book contacts. parse() drops a byte order mark, has
 * the physical lines joined into logical ones, and hands each line of an outermost card to
 * parseProperty(), whose result goes into a CardBuilder until the card ends. Data stays in bytes
 * until transfer encoding and charset are known, and backslash escapes are removed only after a
 * value has been split at its separators. finish() then fills in a fallback name and id.
 */
#include "platform/VCardContactSource.h"

#include "foundation/Error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Physical lines joined where a line starts with a space or tab (folding), and where a
// quoted-printable value ends in "=" (a soft line break). Works on bytes: a fold may split a
// multi-byte character.
QList<QByteArray> logicalLines(const QByteArray& bytes)
{
    QList<QByteArray> physical;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // CRLF, a lone LF and a lone CR each end a line; the check below makes CRLF count once
        // instead of producing an empty line in between.
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        physical.append(bytes.mid(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    physical.append(bytes.mid(start));

    // Only the part before the first colon is searched, so a value that merely mentions the
    // encoding, or ends in "=" for another reason, is not continued.
    const auto isQuotedPrintable = [](const QByteArray& line) {
        const qsizetype colon = line.indexOf(':');
        return colon > 0 && line.first(colon).toUpper().contains("QUOTED-PRINTABLE");
    };
    QList<QByteArray> lines;
    bool softBreak = false;
    for (const QByteArray& line : physical) {
        // Tested before folding, because the line after a soft break belongs to the value as it
        // stands: "ab=" followed by " cd" gives "ab cd", with the space kept. Only the "=" is
        // removed.
        if (!lines.isEmpty() && softBreak) {
            lines.last().chop(1);
            lines.last() += line;
        } else if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            // Folding adds exactly one whitespace character, so just one is removed: "ORG:Exam"
            // and " ple" become "ORG:Example".
            lines.last() += line.mid(1);
        } else {
            lines.append(line);
        }
        // Worked out on the joined line, so that a value spread over three or more lines keeps its
        // encoding parameter in view.
        softBreak = lines.last().endsWith('=') && isQuotedPrintable(lines.last());
    }
    return lines;
}

// Splits at `separator` outside double quotes.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator)
{
    QList<QByteArray> parts;
    // Quote characters stay in the parts, and after an unclosed quote the rest is a single part.
    // There is at least one part even for empty text, which parseProperty() relies on when it
    // takes the first.
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            parts.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    parts.append(text.mid(start));
    return parts;
}

struct Property
{
    QByteArray name; // upper-case, without group
    QList<QByteArray> parameters; // upper-case
    // The backslashes must survive until the value is split, or an escaped semicolon could no
    // longer be told from a separator.
    QString value; // decoded, still escaped
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs two hex digits after the "="; otherwise, as in "=ZZ" or a cut-off "=4" at the end,
        // the character is copied unchanged. "=C3=A9" becomes two bytes, which are one letter only
        // once decoded as UTF-8.
        if (text[i] == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
            && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The key has to be given in upper case, because parseProperty() upper-cases the parameters. The
// first match wins, and a parameter with nothing after "=" gives an empty value rather than
// nullopt.
std::optional<QByteArray> parameterValue(const QList<QByteArray>& parameters, QByteArrayView key)
{
    for (const QByteArray& parameter : parameters) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals > 0 && parameter.first(equals).trimmed() == key)
            return parameter.mid(equals + 1).trimmed().replace('"', QByteArray());
    }
    return std::nullopt;
}

// Version 2.1 allows the encoding to be written as a word alone, without "ENCODING=".
bool hasBareParameter(const QList<QByteArray>& parameters, QByteArrayView word)
{
    return std::any_of(parameters.begin(), parameters.end(),
                       [&](const QByteArray& parameter) { return parameter.trimmed() == word; });
}

QString decodeText(const QByteArray& bytes, const std::optional<QByteArray>& charset)
{
    if (charset && charset->compare("UTF-8", Qt::CaseInsensitive) != 0) {
        // A charset name the decoder does not know is not an error; the text is then read as
        // UTF-8.
        QStringDecoder decoder(charset->constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes); // invalid sequences become U+FFFD
}

std::optional<Property> parseProperty(const QByteArray& line)
{
    // The first colon outside quotes ends the name and parameters.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    // Covers both a line without a colon and one with nothing in front of it; parse() skips such
    // lines.
    if (colon <= 0)
        return std::nullopt;
    QList<QByteArray> head = splitOutsideQuotes(line.first(colon), ';');
    Property property;
    QByteArray name = head.takeFirst().trimmed().toUpper();
    // Drops a group prefix: "ITEM1.TEL" becomes "TEL". Without a dot lastIndexOf gives -1, so the
    // name is kept from position 0.
    property.name = name.mid(name.lastIndexOf('.') + 1);
    for (const QByteArray& parameter : head)
        property.parameters.append(parameter.toUpper());

    QByteArray raw = line.mid(colon + 1);
    const auto encoding = parameterValue(property.parameters, "ENCODING");
    if ((encoding && *encoding == "QUOTED-PRINTABLE")
        || hasBareParameter(property.parameters, "QUOTED-PRINTABLE"))
        raw = decodeQuotedPrintable(raw);
    else if ((encoding && (*encoding == "B" || *encoding == "BASE64"))
             || hasBareParameter(property.parameters, "BASE64"))
        raw = QByteArray::fromBase64(raw);
    // The charset describes the bytes underneath the transfer encoding, so this has to come after
    // the decoding above.
    property.value = decodeText(raw, parameterValue(property.parameters, "CHARSET"));
    return property;
}

QString unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept as it is.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        out += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
    }
    return out;
}

// Components separated by unescaped semicolons, each unescaped and trimmed.
QStringList structuredComponents(const QString& value)
{
    QStringList components;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        // Skips the escaped character so that it cannot separate: "A\;B;C" gives "A;B" and "C".
        // Empty components are kept because callers pick them by position.
        if (i < value.size() && value[i] == u'\\') {
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == u';') {
            components.append(unescape(QStringView(value).sliced(start, i - start)).trimmed());
            start = i + 1;
        }
    }
    return components;
}

// The first of a comma-separated list of values.
QString firstListValue(const QString& value)
{
    // An escaped comma does not end the value: "Bob\, Jr,Rob" gives "Bob, Jr".
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\')
            ++i;
        else if (value[i] == u',')
            return unescape(QStringView(value).first(i)).trimmed();
    }
    return unescape(value).trimmed();
}

QString withoutScheme(const QString& value, QStringView scheme)
{
    return value.startsWith(scheme, Qt::CaseInsensitive) ? value.mid(scheme.size()) : value;
}

// Gathers one card. For properties that fill a single field the first one counts, while telephone
// numbers and e-mail addresses accumulate. An empty UID or FN leaves room for a later one, but the
// flags make the first N, NICKNAME or ORG final even when it is empty.
struct CardBuilder
{
    AddressBookContact contact;
    QString formattedName;
    bool hasName = false;
    bool hasNickname = false;
    bool hasOrganization = false;
    QByteArray text; // the card's lines, for a derived id

    void add(const Property& property)
    {
        const QByteArray& name = property.name;
        if (name == "UID" && contact.identifier.isEmpty()) {
            contact.identifier = unescape(property.value).trimmed();
        } else if (name == "N" && !hasName) {
            hasName = true;
            const QStringList parts = structuredComponents(property.value);
            // The components come as family, given and middle name; value() gives an empty string
            // for those missing, so "Doe;Jane" is fine.
            contact.familyName = parts.value(0);
            contact.givenName = parts.value(1);
            contact.middleName = parts.value(2);
        } else if (name == "FN" && formattedName.isEmpty()) {
            formattedName = unescape(property.value).trimmed();
        } else if (name == "NICKNAME" && !hasNickname) {
            hasNickname = true;
            contact.nickname = firstListValue(property.value);
        } else if (name == "ORG" && !hasOrganization) {
            hasOrganization = true;
            contact.organizationName = structuredComponents(property.value).value(0);
        } else if (name == "TEL") {
            contact.phoneNumbers.append(withoutScheme(unescape(property.value), u"tel:"));
        } else if (name == "EMAIL") {
            contact.emailAddresses.append(withoutScheme(unescape(property.value), u"mailto:"));
        }
    }

    // Moves the contact out, so it may be called once per builder; parse() discards the builder
    // right after.
    AddressBookContact finish()
    {
        // A card with a formatted name only (allowed from version 4.0) is still a named contact.
        if (contact.familyName.isEmpty() && contact.givenName.isEmpty()
            && contact.middleName.isEmpty())
            contact.givenName = formattedName;
        // The hash covers the joined lines, so folding a card differently does not change its id.
        // The id keeps 32 hex digits, the first 16 bytes of the hash, and two identical cards get
        // the same one.
        if (contact.identifier.isEmpty()) {
            contact.identifier
                = u"vcard-"_s
                + QString::fromLatin1(
                      QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(32));
        }
        return std::move(contact);
    }
};

} // namespace

VCardContactSource::VCardContactSource(QString filePath)
    : m_filePath(std::move(filePath))
{ }

std::vector<AddressBookContact> VCardContactSource::parse(const QByteArray& bytes)
{
    QByteArray content = bytes;
    // Left in place, the mark would keep the first line from matching BEGIN:VCARD and the first
    // card would be lost.
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    std::vector<AddressBookContact> contacts;
    std::optional<CardBuilder> card;
    int nesting = 0;
    for (const QByteArray& line : logicalLines(content)) {
        const QByteArray trimmed = line.trimmed().toUpper();
        if (trimmed == "BEGIN:VCARD") {
            // Only the outermost BEGIN starts a builder. A card embedded in another raises the
            // count to 2, and its lines are skipped so that its numbers do not end up in the outer
            // contact.
            if (nesting++ == 0)
                card.emplace();
            continue;
        }
        if (trimmed == "END:VCARD") {
            // The check for a positive count lets a stray END pass without effect. A card that
            // never reaches its END is not returned.
            if (nesting > 0 && --nesting == 0 && card) {
                contacts.push_back(card->finish());
                card.reset();
            }
            continue;
        }
        if (!card || nesting != 1)
            continue;
        // Lines that parseProperty() rejects still count towards the derived id.
        card->text += line + '\n';
        if (const auto property = parseProperty(line))
            card->add(*property);
    }
    return contacts;
}

std::vector<AddressBookContact> VCardContactSource::fetchContacts()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        const QFileInfo info(m_filePath);
        const qint64 code = !info.exists() ? 260 : (!info.isReadable() ? 257 : 256);
        throw Error(QString::fromUtf16(kCocoaErrorDomain), code);
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so without this check a broken read would
    // look like a shorter address book.
    if (file.error() != QFileDevice::NoError)
        throw Error(QString::fromUtf16(kCocoaErrorDomain), 256);
    return parse(bytes);
}

} // namespace velliper
