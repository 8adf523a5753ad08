#pragma once

#include "core/RawValueEnum.h"
#include "core/settings/KeyObservation.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

// The settings object a key lives in.
enum class SettingsSuite {
    AppGroup, // shared with the companion input method: UserDefaults::appGroupOrStandard()
    Standard, // the application's own: UserDefaults::standard()
};

// When a write reaches the file.
enum class SettingPersistence {
    Coalesced, // with the settings object's next coalesced save
    // Synchronised before the write returns; while another process holds the file past
    // synchronize()'s short wait, the write lands soon after instead.
    Immediate,
};

// The settings object of `suite`, opened afresh (it is process-wide per suite).
UserDefaults& settingsFor(SettingsSuite suite);

// The rule of identifiers and tokens read from the settings: trimmed of white space and line
// ends at both ends, and absent when nothing is left.
std::optional<QString> trimmedSetting(const std::optional<QString>& value);

// How a Value is stored under a key. `decode` gives nothing for a stored value that does not
// read as a Value (the key then reads its default); `encode` gives what UserDefaults stores, an
// invalid QVariant to remove the key. A type without a specialisation cannot be a key's Value.
template<typename Value>
struct SettingCodec;

// The defaults' Boolean reading: numbers are true when not zero, texts "YES"/"true"/non-zero
// digits are true.
template<>
struct SettingCodec<bool>
{
    static std::optional<bool> decode(const QVariant& stored)
    {
        return UserDefaults::boolFrom(stored);
    }
    static QVariant encode(bool value) { return value; }
};

// The defaults' integer reading of numbers, Booleans (0/1) and texts (their leading digits);
// anything else is unreadable.
template<>
struct SettingCodec<qint64>
{
    static std::optional<qint64> decode(const QVariant& stored)
    {
        switch (stored.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QString:
            return UserDefaults::integerFrom(stored);
        default:
            return std::nullopt;
        }
    }
    static QVariant encode(qint64 value) { return QVariant::fromValue(value); }
};

// Numbers only (integers and doubles); anything else is unreadable.
template<>
struct SettingCodec<double>
{
    static std::optional<double> decode(const QVariant& stored)
    {
        if (stored.typeId() == QMetaType::Double || stored.typeId() == QMetaType::LongLong)
            return stored.toDouble();
        return std::nullopt;
    }
    static QVariant encode(double value) { return value; }
};

// A type stored as itself: anything else stored under the key is unreadable (a number under a
// text key, a text under a date key).
template<typename Value, QMetaType::Type kStoredType>
struct ExactSettingCodec
{
    static std::optional<Value> decode(const QVariant& stored)
    {
        if (stored.typeId() != kStoredType)
            return std::nullopt;
        return stored.value<Value>();
    }
    static QVariant encode(const Value& value) { return QVariant::fromValue(value); }
};

template<>
struct SettingCodec<QString> : ExactSettingCodec<QString, QMetaType::QString>
{
};

template<>
struct SettingCodec<QByteArray> : ExactSettingCodec<QByteArray, QMetaType::QByteArray>
{
};

// An invalid date written removes the key.
template<>
struct SettingCodec<QDateTime> : ExactSettingCodec<QDateTime, QMetaType::QDateTime>
{
    static QVariant encode(const QDateTime& value)
    {
        return value.isValid() ? QVariant(value) : QVariant();
    }
};

// An array whose elements are all texts.
template<>
struct SettingCodec<QStringList>
{
    static std::optional<QStringList> decode(const QVariant& stored)
    {
        if (stored.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        QStringList strings;
        for (const QVariant& element : stored.toList()) {
            if (element.typeId() != QMetaType::QString)
                return std::nullopt;
            strings.append(element.toString());
        }
        return strings;
    }
    static QVariant encode(const QStringList& value) { return value; }
};

// An enumeration with fixed strings is stored as its raw value; any other text is unreadable.
template<RawValueEnum E>
struct SettingCodec<E>
{
    static std::optional<E> decode(const QVariant& stored)
    {
        if (stored.typeId() != QMetaType::QString)
            return std::nullopt;
        return fromRawValue<E>(stored.toString());
    }
    static QVariant encode(E value) { return rawValue(value); }
};

// An optional Value: absent and unreadable read as nothing, and writing nothing removes the key.
template<typename Value>
struct SettingCodec<std::optional<Value>>
{
    static std::optional<std::optional<Value>> decode(const QVariant& stored)
    {
        if (auto value = SettingCodec<Value>::decode(stored))
            return std::optional<Value>(std::move(*value));
        return std::nullopt;
    }
    static QVariant encode(const std::optional<Value>& value)
    {
        return value ? SettingCodec<Value>::encode(*value) : QVariant();
    }
};

// One typed setting: its name, the value a reader gets when nothing usable is stored, the suite
// it lives in, when a write reaches the file, and an optional rule that every read and write
// passes through (trimming, a canonical name). The Value's SettingCodec carries the rest of the
// storage rule, so a key is only ever read and written through these members.
//
// Keys are constants, grouped per area (SharedSettingKeys, AccountSessionKeys, ...):
//
//     inline const SettingKey<bool> enabled {.name = u"area.enabled", .defaultValue = true};
//
// Every member may be called from any thread; the settings object is opened afresh per call.
template<typename Value>
struct SettingKey
{
    QStringView name;
    Value defaultValue {};
    SettingsSuite suite = SettingsSuite::AppGroup;
    SettingPersistence persistence = SettingPersistence::Coalesced;
    Value (*normalize)(const Value&) = nullptr;

    QString key() const { return name.toString(); }
    UserDefaults& settings() const { return settingsFor(suite); }

    // The stored value through the codec and the rule; the default when absent or unreadable.
    Value value() const { return value(settings()); }
    Value value(const UserDefaults& defaults) const { return valueOf(defaults.object(key())); }
    // What a stored value (an invalid QVariant when absent) reads as.
    Value valueOf(const QVariant& stored) const
    {
        if (!stored.isValid())
            return defaultValue;
        std::optional<Value> decoded = SettingCodec<Value>::decode(stored);
        if (!decoded)
            return defaultValue;
        return normalize ? normalize(*decoded) : *decoded;
    }

    // Whether anything is stored under the name, readable or not.
    bool isStored() const { return isStored(settings()); }
    bool isStored(const UserDefaults& defaults) const { return defaults.contains(key()); }

    void set(const Value& value) const { set(settings(), value); }
    void set(UserDefaults& defaults, const Value& value) const
    {
        defaults.set(key(), SettingCodec<Value>::encode(normalize ? normalize(value) : value));
        persist(defaults);
    }

    void remove() const { remove(settings()); }
    void remove(UserDefaults& defaults) const
    {
        defaults.removeObject(key());
        persist(defaults);
    }

    // `onValue` gets the current value on the main thread at once (before returning when called
    // there), then once per change signal of the key's settings object, whatever key changed:
    // consumers compare values themselves. Nothing arrives once the observation is destroyed
    // (on the main thread).
    [[nodiscard]] std::unique_ptr<KeyObservation>
    observe(std::function<void(const Value&)> onValue) const
    {
        const SettingKey key = *this;
        return KeyObservation::start(&settings(),
                                     [key, onValue = std::move(onValue)] { onValue(key.value()); });
    }

private:
    void persist(UserDefaults& defaults) const
    {
        if (persistence == SettingPersistence::Immediate)
            defaults.synchronize();
    }
};

} // namespace velliper
