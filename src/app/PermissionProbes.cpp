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

namespace {

struct SoundSettings
{
    // XDG_CURRENT_DESKTOP names of the desktops the program belongs to; empty: any desktop.
    QStringList desktops;
    SettingsCandidate candidate;
    // The Debian package a user of any desktop may install for it; empty: the desktop's own.
    QString package {};
};

// The desktops' own sound settings, most common first, then the stand-alone mixers (Xfce and
// LXQt use these as their sound settings).
const QList<SoundSettings>& soundSettings()
{
    static const QList<SoundSettings> table {
        {{u"GNOME"_s, u"Unity"_s, u"Budgie"_s}, {u"gnome-control-center"_s, {u"sound"_s}}},
        {{u"KDE"_s}, {u"systemsettings"_s, {u"kcm_pulseaudio"_s}}},
        {{u"KDE"_s}, {u"kcmshell5"_s, {u"kcm_pulseaudio"_s}}},
        {{u"X-Cinnamon"_s}, {u"cinnamon-settings"_s, {u"sound"_s}}},
        {{u"MATE"_s}, {u"mate-volume-control"_s, {u"--page=input"_s}}},
        {{u"XFCE"_s}, {u"pavucontrol"_s, {u"--tab=4"_s}}, u"pavucontrol"_s},
        {{u"LXQt"_s}, {u"pavucontrol-qt"_s, {}}, u"pavucontrol-qt"_s},
    };
    return table;
}

// The table's entries, those of `currentDesktop` first.
QList<SoundSettings> soundSettingsFor(const QString& currentDesktop)
{
    const QStringList names = currentDesktop.split(u':', Qt::SkipEmptyParts);
    const auto ofThisDesktop = [&names](const SoundSettings& entry) {
        for (const QString& name : names) {
            if (entry.desktops.contains(name.trimmed(), Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
    QList<SoundSettings> first;
    QList<SoundSettings> rest;
    for (const SoundSettings& entry : soundSettings())
        (ofThisDesktop(entry) ? first : rest).append(entry);
    return first + rest;
}

} // namespace

QList<SettingsCandidate> microphoneSettingsCandidates(const QString& currentDesktop)
{
    QList<SettingsCandidate> candidates;
    for (const SoundSettings& entry : soundSettingsFor(currentDesktop))
        candidates.append(entry.candidate);
    return candidates;
}

QString soundSettingsPackage(const QString& currentDesktop)
{
    for (const SoundSettings& entry : soundSettingsFor(currentDesktop)) {
        if (!entry.package.isEmpty())
            return entry.package;
    }
    return u"pavucontrol"_s;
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
