#pragma once

#include "core/VoiceOutputMode.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace velliper {

// One output-mode option in the application's own settings: its key, the value read while nothing
// is stored, and the values the voice-mode workbench offers (empty for free text and for options
// the workbench shows no control for).
struct ModeOptionKey
{
    QString key;
    VoiceOutputMode mode;
    std::optional<QString> defaultValue;
    QStringList offeredValues;

    // The stored string (numbers as text) or the default; read afresh on every call, any thread.
    std::optional<QString> value() const;
    // value(), or "" for an option without a default and nothing stored.
    QString text() const { return value().value_or(QString()); }
    // Writes a value, or removes the key for nothing (the workbench's writes).
    void setValue(const std::optional<QString>& value) const;
};

// The ten option keys: one table for the clean-up client and the workbench page.
struct ModeOptionKeys
{
    static const ModeOptionKey speakQuickStyle;
    static const ModeOptionKey speakFillerRetention;
    static const ModeOptionKey speakDisfluencyCorrection;
    static const ModeOptionKey speakPunctuationPreference;
    static const ModeOptionKey speakSeparator;
    static const ModeOptionKey speakEnding;
    static const ModeOptionKey cleanStyle;
    static const ModeOptionKey translationStyle;
    static const ModeOptionKey writingTemplate;
    static const ModeOptionKey writingCustomTemplate;

    static const std::array<const ModeOptionKey*, 10>& all();
};

} // namespace velliper
