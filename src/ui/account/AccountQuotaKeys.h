#pragma once

#include "core/settings/SettingKey.h"

namespace velliper::AccountQuotaKeys {

// The add-on allowance the account was granted in all (the statistics page's legend), written
// from each profile as the service sends it.
inline const SettingKey<double> addOnTotalSeconds {
    .name = u"stats.addOnTotalSeconds",
    .defaultValue = 0,
    .suite = SettingsSuite::Standard,
};

} // namespace velliper::AccountQuotaKeys
