/*
 * Holds the keyboard state that views bind to: language and layout, the texts, the candidates with
 * their grouping, and the selection. Data flows one way, from a driver calling the setters,
 * through the change signals, to listeners that read the getters. The class does no composing or
 * candidate lookup itself and has no lock, so calls belong on the thread the object lives in.
 */
#pragma once

#include "core/KeyboardCandidate.h"

#include <QList>
#include <QObject>
#include <QString>

namespace velliper {

// The observable state of one pinyin keyboard session (the companion input method drives it).
class KeyboardInputSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        velliper::KeyboardLanguage language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(velliper::KeyboardLayoutMode layoutMode READ layoutMode WRITE setLayoutMode NOTIFY
                   layoutModeChanged)
    Q_PROPERTY(QString markedText READ markedText WRITE setMarkedText NOTIFY markedTextChanged)
    Q_PROPERTY(QString displayText READ displayText WRITE setDisplayText NOTIFY displayTextChanged)
    Q_PROPERTY(QList<velliper::KeyboardCandidate> displayCandidates READ displayCandidates WRITE
                   setDisplayCandidates NOTIFY displayCandidatesChanged)
    Q_PROPERTY(QList<velliper::CandidateGroup> candidateGroups READ candidateGroups WRITE
                   setCandidateGroups NOTIFY candidateGroupsChanged)
    Q_PROPERTY(qint64 selectedCandidateIndex READ selectedCandidateIndex WRITE
                   setSelectedCandidateIndex NOTIFY selectedCandidateIndexChanged)
    Q_PROPERTY(QString lastCommittedText READ lastCommittedText WRITE setLastCommittedText NOTIFY
                   lastCommittedTextChanged)
    Q_PROPERTY(bool candidateHasMore READ candidateHasMore WRITE setCandidateHasMore NOTIFY
                   candidateHasMoreChanged)

public:
    explicit KeyboardInputSession(QObject* parent = nullptr);

    KeyboardLanguage language() const { return m_language; }
    KeyboardLayoutMode layoutMode() const { return m_layoutMode; }
    QString markedText() const { return m_markedText; } // the composition being typed
    QString displayText() const { return m_displayText; }
    // Returns an implicitly shared copy: cheap to take, and unaffected by later calls to the
    // setter.
    QList<KeyboardCandidate> displayCandidates() const { return m_displayCandidates; }
    QList<CandidateGroup> candidateGroups() const { return m_candidateGroups; }
    qint64 selectedCandidateIndex() const { return m_selectedCandidateIndex; }
    QString lastCommittedText() const { return m_lastCommittedText; }
    bool candidateHasMore() const { return m_candidateHasMore; } // more beyond those shown

    // Each setter emits its signal only when the value differs from the stored one, so setting the
    // current language again is silent.
    void setLanguage(KeyboardLanguage language);
    void setLayoutMode(KeyboardLayoutMode layoutMode);
    void setMarkedText(const QString& markedText);
    void setDisplayText(const QString& displayText);
    // Leaves the groups, the selected index and the has-more flag as they were; whoever replaces
    // the candidates must update those as well.
    void setDisplayCandidates(const QList<KeyboardCandidate>& candidates);
    void setCandidateGroups(const QList<CandidateGroup>& groups);
    void setSelectedCandidateIndex(qint64 index);
    // Committing the same text twice in a row emits only once, so the signal cannot serve to count
    // commits.
    void setLastCommittedText(const QString& text);
    void setCandidateHasMore(bool hasMore);

Q_SIGNALS:
    // The signals carry no value; a receiver reads the matching getter, which already returns the
    // new state.
    void languageChanged();
    void layoutModeChanged();
    void markedTextChanged();
    void displayTextChanged();
    void displayCandidatesChanged();
    void candidateGroupsChanged();
    void selectedCandidateIndexChanged();
    void lastCommittedTextChanged();
    void candidateHasMoreChanged();

private:
    // A new session starts with these values without emitting anything, so listeners must read the
    // initial state themselves.
    KeyboardLanguage m_language = KeyboardLanguage::Chinese;
    KeyboardLayoutMode m_layoutMode = KeyboardLayoutMode::TwentySixKey;
    QString m_markedText;
    QString m_displayText;
    QList<KeyboardCandidate> m_displayCandidates;
    QList<CandidateGroup> m_candidateGroups;
    // Starts at 0 although the candidate lists start empty, so check that a candidate exists
    // before using it as an index.
    qint64 m_selectedCandidateIndex = 0;
    QString m_lastCommittedText;
    bool m_candidateHasMore = false;
};

} // namespace velliper
