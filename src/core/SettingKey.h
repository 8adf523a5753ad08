#pragma once

#include <QString>

#include <functional>

namespace velliper {

// One typed setting. The getter and setter carry the whole storage rule of the key, so a key is
// used only through them.
template<typename Value>
struct SettingKey
{
    QString name;
    Value defaultValue;
    std::function<Value()> getter;
    std::function<void(const Value&)> setter;
};

} // namespace velliper
