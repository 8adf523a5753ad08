#pragma once

#include "platform/ContactSource.h"

#include <QByteArray>
#include <QString>

namespace velliper {

// Contacts from a vCard file (versions 2.1, 3.0 and 4.0): folded lines, grouped and repeated
// properties, escapes, quoted-printable values with their charset. Text that is not valid in its
// charset is decoded with replacement characters; a card without UID gets an id derived from its
// content, so it keeps that id while the card is unchanged.
class VCardContactSource : public ContactSource
{
public:
    explicit VCardContactSource(QString filePath);

    // Throws Error (NSCocoaErrorDomain 260 missing, 257 not readable, 256 otherwise) when the
    // file cannot be read. A file without a single card reads as no contacts.
    std::vector<AddressBookContact> fetchContacts() override;

    static std::vector<AddressBookContact> parse(const QByteArray& bytes);

private:
    QString m_filePath;
};

} // namespace velliper
