#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velliper {

// The "modeOptions" of a clean-up request: exactly the member of the request's mode is set; the
// others are left out of the JSON. A value; any thread.
struct ProcessModeOptions
{
    struct SpeakOptions
    {
        QString quickStyle;
        QString fillerRetention;
        QString disfluencyCorrection;
        friend bool operator==(const SpeakOptions&, const SpeakOptions&) = default;
    };
    struct StyleOptions // "writtenCleanup" and "translation"
    {
        QString style;
        friend bool operator==(const StyleOptions&, const StyleOptions&) = default;
    };
    struct WritingOptions
    {
        QString templateName; // "template"
        std::optional<QString> customTemplate; // left out when none
        friend bool operator==(const WritingOptions&, const WritingOptions&) = default;
    };

    std::optional<SpeakOptions> speak;
    std::optional<StyleOptions> clean;
    std::optional<StyleOptions> translation;
    std::optional<WritingOptions> writing;

    QJsonObject toJson() const;

    friend bool operator==(const ProcessModeOptions&, const ProcessModeOptions&) = default;
};

} // namespace velliper
