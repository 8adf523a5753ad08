#include "app/PermissionProbes.h"

using namespace Qt::StringLiterals;

namespace velliper {

QString microphoneStatusName(MicrophoneAuthorizationStatus status)
{
    switch (status) {
    case MicrophoneAuthorizationStatus::NotDetermined:
        return u"notDetermined"_s;
    case MicrophoneAuthorizationStatus::Restricted:
        return u"restricted"_s;
    case MicrophoneAuthorizationStatus::Denied:
        return u"denied"_s;
    case MicrophoneAuthorizationStatus::Authorized:
        return u"authorized"_s;
    }
    return u"unknown"_s;
}

QString SettingsCandidate::describe() const
{
    return (QStringList {program} + arguments).join(u' ');
}

// The desktops' own settings programs, most common first.
const QList<SettingsCandidate>& microphoneSettingsCandidates()
{
    static const QList<SettingsCandidate> candidates {
        {u"gnome-control-center"_s, {u"sound"_s}},
        {u"systemsettings"_s, {u"kcm_pulseaudio"_s}},
        {u"pavucontrol"_s, {u"--tab=4"_s}},
    };
    return candidates;
}

const QList<SettingsCandidate>& accessibilitySettingsCandidates()
{
    static const QList<SettingsCandidate> candidates {
        {u"gnome-control-center"_s, {u"universal-access"_s}},
        {u"systemsettings"_s, {u"kcm_access"_s}},
        {u"mate-at-properties"_s, {}},
    };
    return candidates;
}

} // namespace velliper
