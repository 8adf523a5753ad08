/*
 * Implements the session's setters, all through one helper that compares, stores and then signals.
 * The fields are independent: no setter adjusts another field, so a caller replacing several of
 * them causes a separate notification for each one that changed, and listeners can see the states
 * in between.
 */
#include "core/KeyboardInputSession.h"

namespace velliper {

namespace {

// Assigns and notifies only on a real change, so bindings do not churn.
template<typename T, typename Signal>
void assign(KeyboardInputSession* session, T& field, const T& value, Signal signal)
{
    // Also ends feedback loops: a listener that writes the same value back triggers no further
    // signal.
    if (field == value)
        return;
    // Stored before the signal, because directly connected slots run inside the emit and read the
    // new value through the getter.
    field = value;
    Q_EMIT(session->*signal)();
}

} // namespace

KeyboardInputSession::KeyboardInputSession(QObject* parent)
    : QObject(parent)
{ }

void KeyboardInputSession::setLanguage(KeyboardLanguage language)
{
    assign(this, m_language, language, &KeyboardInputSession::languageChanged);
}

void KeyboardInputSession::setLayoutMode(KeyboardLayoutMode layoutMode)
{
    assign(this, m_layoutMode, layoutMode, &KeyboardInputSession::layoutModeChanged);
}

void KeyboardInputSession::setMarkedText(const QString& markedText)
{
    assign(this, m_markedText, markedText, &KeyboardInputSession::markedTextChanged);
}

void KeyboardInputSession::setDisplayText(const QString& displayText)
{
    assign(this, m_displayText, displayText, &KeyboardInputSession::displayTextChanged);
}

void KeyboardInputSession::setDisplayCandidates(const QList<KeyboardCandidate>& candidates)
{
    // Compared element by element over every candidate field, so a change in a score alone still
    // notifies.
    assign(this, m_displayCandidates, candidates, &KeyboardInputSession::displayCandidatesChanged);
}

void KeyboardInputSession::setCandidateGroups(const QList<CandidateGroup>& groups)
{
    assign(this, m_candidateGroups, groups, &KeyboardInputSession::candidateGroupsChanged);
}

void KeyboardInputSession::setSelectedCandidateIndex(qint64 index)
{
    // Stored as given, with no check against the candidate lists; keeping it in range is up to the
    // caller.
    assign(this, m_selectedCandidateIndex, index,
           &KeyboardInputSession::selectedCandidateIndexChanged);
}

void KeyboardInputSession::setLastCommittedText(const QString& text)
{
    assign(this, m_lastCommittedText, text, &KeyboardInputSession::lastCommittedTextChanged);
}

void KeyboardInputSession::setCandidateHasMore(bool hasMore)
{
    assign(this, m_candidateHasMore, hasMore, &KeyboardInputSession::candidateHasMoreChanged);
}

} // namespace velliper
