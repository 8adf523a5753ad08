#pragma once

#include "ui/account/AccountFlow.h"

#include <QStringView>

namespace velliper {

// What differs between the two owners besides the effects of a success.
struct AccountFlow::Policy
{
    QStringView source;
    // The status when sending or verifying a code finds no identifier.
    QStringView codeIdentifierPrompt;
    bool mapsServiceMessages;
    bool describesErrorInEvents;
    bool sendNeedsIdentifier;
};

} // namespace velliper
