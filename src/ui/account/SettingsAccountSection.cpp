/*
 * Keeps the view state of the settings account sheet and derives its texts and button states from
 * the main window's account and flow. Changes in either reach the view through the one changed
 * signal. The summary doubles as a change detector: when its text differs after a profile update,
 * the binding form is closed.
 */
#include "ui/account/SettingsAccountSection.h"

#include "foundation/Text.h"

using namespace Qt::StringLiterals;

namespace velliper {

SettingsAccountSection::SettingsAccountSection(QObject* parent)
    : QObject(parent)
{ }

SettingsAccountSection::~SettingsAccountSection() = default;

void SettingsAccountSection::setAccount(MainWindowAccount* account)
{
    if (m_account == account)
        return;
    // The former account's connections go first; otherwise its updates would still reach this
    // section.
    disconnect(m_profileConnection);
    disconnect(m_flowConnection);
    m_account = account;
    if (m_account) {
        m_profileConnection = connect(m_account, &MainWindowAccount::profileChanged, this,
                                      &SettingsAccountSection::accountChanged);
        m_flowConnection = connect(m_account->flow(), &AccountFlow::changed, this,
                                   &SettingsAccountSection::changed);
    }
    // Taken as the baseline for the new account, so its next profile update is not compared with
    // the former account's text.
    m_lastSummary = summary();
    Q_EMIT changed();
}

void SettingsAccountSection::accountChanged()
{
    // A binding that changed the profile ends the binding form.
    const QString current = summary();
    // A refresh that brings the same numbers leaves a half-typed form alone. Going from a phone
    // number to phone and e-mail changes the text and empties the form. After a sign-out the text
    // changes too, but without a profile this is skipped.
    if (current != m_lastSummary && m_account && m_account->hasProfile()) {
        m_bindingTarget.clear();
        m_account->flow()->setIdentifier({});
        m_account->flow()->setCode({});
        m_account->flow()->setPassword({});
    }
    m_lastSummary = current;
    Q_EMIT changed();
}

void SettingsAccountSection::setShowAccountSheet(bool show)
{
    if (m_showSheet == show)
        return;
    m_showSheet = show;
    Q_EMIT changed();
}

void SettingsAccountSection::setShowSignOutConfirm(bool show)
{
    if (m_showSignOutConfirm == show)
        return;
    m_showSignOutConfirm = show;
    Q_EMIT changed();
}

QString SettingsAccountSection::summary() const
{
    if (!m_account || !m_account->hasProfile())
        return u"注册 / 登录"_s;
    QStringList bound;
    // Phone comes before e-mail; an empty one is left out, so no stray separator appears.
    for (const QString& text : {m_account->phoneNumber(), m_account->email()}) {
        if (!text.isEmpty())
            bound.append(text);
    }
    return bound.isEmpty() ? u"账号"_s : bound.join(u" · "_s);
}

QString SettingsAccountSection::bindingHeading() const
{
    if (m_bindingTarget == u"phone")
        return u"绑定手机号"_s;
    if (m_bindingTarget == u"email")
        return u"绑定邮箱"_s;
    return {};
}

QString SettingsAccountSection::bindingPlaceholder() const
{
    // With no target chosen this gives the phone text, while the heading is empty.
    return m_bindingTarget == u"email" ? u"邮箱"_s : u"手机号"_s;
}

bool SettingsAccountSection::sendCodeValid() const
{
    // An identifier of blanks counts as empty.
    return m_account && m_account->flow()->canSendCodeNow()
        && !m_account->flow()->identifier().trimmed().isEmpty();
}

bool SettingsAccountSection::verifyValid() const
{
    return m_account && graphemeCount(m_account->flow()->code()) >= 4;
}

bool SettingsAccountSection::passwordValid() const
{
    return m_account && graphemeCount(m_account->flow()->password()) >= 8;
}

bool SettingsAccountSection::resetValid() const
{
    return verifyValid() && passwordValid();
}

void SettingsAccountSection::beginBinding(const QString& target)
{
    if (!m_account || (target != u"phone" && target != u"email"))
        return;
    m_bindingTarget = target;
    m_account->flow()->setIdentifier({});
    m_account->flow()->setCode({});
    m_account->flow()->setStatus({});
    Q_EMIT changed();
}

void SettingsAccountSection::confirmSignOut()
{
    // The fields are set directly rather than through the setters, so the closing of both is
    // announced by the one signal at the end.
    m_showSignOutConfirm = false;
    if (m_account)
        m_account->signOutAccount();
    m_showSheet = false;
    Q_EMIT changed();
}

void SettingsAccountSection::dismissTopmost()
{
    // Closes one layer per call: with both up, the first Escape leaves the sheet open and the
    // second closes it.
    if (m_showSignOutConfirm)
        setShowSignOutConfirm(false);
    else
        setShowAccountSheet(false);
}

} // namespace velliper
