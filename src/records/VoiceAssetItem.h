#pragma once

#include "core/RawValueEnum.h"
#include "records/ReferenceDate.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velliper {

// The platform a dictation was made on. There is no Linux value: peers refuse unknown texts, so
// this application writes "macos" until the service knows another value.
enum class VoiceAssetPlatform { IOS, MacOS, Windows };
enum class VoiceAssetStatus { Captured, AsrFailed, AiFailed, InsertFailed, Succeeded, Canceled };
enum class VoiceAssetAudioRetention { None, Recovery, DiagnosticRecent };
enum class VoiceAssetIngestionStatus {
    NotStarted,
    Queued,
    Processing,
    Completed,
    Failed,
    SkippedByUser,
};

template<>
struct RawValueTable<VoiceAssetPlatform>
{
    static constexpr std::array entries {
        RawValueEntry<VoiceAssetPlatform> {VoiceAssetPlatform::IOS, u"ios"},
        RawValueEntry<VoiceAssetPlatform> {VoiceAssetPlatform::MacOS, u"macos"},
        RawValueEntry<VoiceAssetPlatform> {VoiceAssetPlatform::Windows, u"windows"},
    };
};

template<>
struct RawValueTable<VoiceAssetStatus>
{
    static constexpr std::array entries {
        RawValueEntry<VoiceAssetStatus> {VoiceAssetStatus::Captured, u"captured"},
        RawValueEntry<VoiceAssetStatus> {VoiceAssetStatus::AsrFailed, u"asr_failed"},
        RawValueEntry<VoiceAssetStatus> {VoiceAssetStatus::AiFailed, u"ai_failed"},
        RawValueEntry<VoiceAssetStatus> {VoiceAssetStatus::InsertFailed, u"insert_failed"},
        RawValueEntry<VoiceAssetStatus> {VoiceAssetStatus::Succeeded, u"succeeded"},
        RawValueEntry<VoiceAssetStatus> {VoiceAssetStatus::Canceled, u"canceled"},
    };
};

template<>
struct RawValueTable<VoiceAssetAudioRetention>
{
    static constexpr std::array entries {
        RawValueEntry<VoiceAssetAudioRetention> {VoiceAssetAudioRetention::None, u"none"},
        RawValueEntry<VoiceAssetAudioRetention> {VoiceAssetAudioRetention::Recovery, u"recovery"},
        RawValueEntry<VoiceAssetAudioRetention> {VoiceAssetAudioRetention::DiagnosticRecent,
                                                 u"diagnostic_recent"},
    };
};

template<>
struct RawValueTable<VoiceAssetIngestionStatus>
{
    static constexpr std::array entries {
        RawValueEntry<VoiceAssetIngestionStatus> {VoiceAssetIngestionStatus::NotStarted,
                                                  u"not_started"},
        RawValueEntry<VoiceAssetIngestionStatus> {VoiceAssetIngestionStatus::Queued, u"queued"},
        RawValueEntry<VoiceAssetIngestionStatus> {VoiceAssetIngestionStatus::Processing,
                                                  u"processing"},
        RawValueEntry<VoiceAssetIngestionStatus> {VoiceAssetIngestionStatus::Completed,
                                                  u"completed"},
        RawValueEntry<VoiceAssetIngestionStatus> {VoiceAssetIngestionStatus::Failed, u"failed"},
        RawValueEntry<VoiceAssetIngestionStatus> {VoiceAssetIngestionStatus::SkippedByUser,
                                                  u"skipped_by_user"},
    };
};

// The durable record of one dictation, one JSON file per asset. Keys are the field names;
// dates are seconds since 2001; the four optional fields are left out when absent.
struct VoiceAssetItem
{
    QString id;
    QString accountID; // empty when nobody was signed in
    VoiceAssetPlatform platform = VoiceAssetPlatform::MacOS;
    QString source;
    QString captureSessionID;
    QString mode; // a VoiceOutputMode raw value, kept as given
    QString targetLanguage;
    QString rawTranscript;
    QString processedText;
    QString displayText;
    VoiceAssetStatus assetStatus = VoiceAssetStatus::Captured;
    std::optional<QString> recoveryTaskID;
    bool hasRecoverableAudio = false;
    std::optional<double> audioSeconds;
    VoiceAssetAudioRetention audioRetention = VoiceAssetAudioRetention::None;
    VoiceAssetIngestionStatus ingestionStatus = VoiceAssetIngestionStatus::NotStarted;
    ReferenceDate generatedAt;
    ReferenceDate modifiedAt;
    std::optional<ReferenceDate> deletedAt;
    std::optional<ReferenceDate> syncedAt;

    // Throws JsonEncodingError for a date or length that is not finite.
    QJsonObject toJson() const;
    // Strict: every key but the four optional ones is required, types and enumeration texts must
    // match (JsonDecodingError otherwise); a missing or null optional key reads as absent.
    static VoiceAssetItem fromJson(const QJsonObject& object);

    bool operator==(const VoiceAssetItem&) const = default;
};

// What a caller hands to VoiceAssetStore::upsert: the record's content without the three dates
// the store manages. An absent id asks for a new asset.
struct VoiceAssetUpsertInput
{
    std::optional<QString> id;
    QString accountID;
    VoiceAssetPlatform platform = VoiceAssetPlatform::MacOS;
    QString source;
    QString captureSessionID;
    QString mode;
    QString targetLanguage;
    QString rawTranscript;
    QString processedText;
    QString displayText;
    VoiceAssetStatus assetStatus = VoiceAssetStatus::Captured;
    std::optional<QString> recoveryTaskID;
    bool hasRecoverableAudio = false;
    std::optional<double> audioSeconds;
    VoiceAssetAudioRetention audioRetention = VoiceAssetAudioRetention::None;
    VoiceAssetIngestionStatus ingestionStatus = VoiceAssetIngestionStatus::NotStarted;
    ReferenceDate generatedAt;

    // The input that rewrites `item` with its own content (its id, its generatedAt).
    static VoiceAssetUpsertInput from(const VoiceAssetItem& item);

    bool operator==(const VoiceAssetUpsertInput&) const = default;
};

} // namespace velliper
