#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

namespace velliper::recall {

// How the recall planner reads texts. Pure functions, safe on any thread.

// Whether the code point has the Unicode property Ideographic.
bool isIdeographic(char32_t c);
bool hasIdeograph(QStringView text);

// Calls body(codePoint, itsUtf16Units) for each code point; a lone surrogate is its own unit.
template<typename F>
void forEachCodePoint(QStringView text, F&& body)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        body(c, text.mid(i, length));
        i += length - 1;
    }
}

// Case and diacritic folding, trimmed: how texts and terms are compared.
QString fold(const QString& text);

// The ASCII letters of the text, in order.
QString latinCharactersOnly(const QString& text);

// The whole words of the text: runs of letters, marks, numbers and ideographs; anything else
// separates words.
QSet<QString> tokenSet(const QString& text);

} // namespace velliper::recall
