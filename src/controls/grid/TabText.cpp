/*
 * Turns rows of values into tab-separated text and back. Join passes each value through Quote, and
 * Split undoes both in one pass, gathering a value, then a row, then the list of rows. Both
 * directions rest on one rule: a double quote has a meaning only where a value begins.
 */
#include "TabText.h"

namespace TabText {

QString Quote(const QString& value)
{
    // A quote further inside needs no quoting: a"b is written as it stands, while "a becomes
    // """a".
    if (!value.contains(u'\t') && !value.contains(u'\n') && !value.contains(u'\r')
        && !value.startsWith(u'"'))
        return value;
    QString quoted = value;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString Join(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += u'\t';
            text += Quote(row.at(i));
        }
        text += u'\n';
    }
    return text;
}

QList<QStringList> Split(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString value;
    const qsizetype size = text.size();
    qsizetype i = 0;
    bool rowOpen = false;
    while (i < size) {
        // Tells a last row without a line break from the end of the text: "a\n" gives one row,
        // "a\n\n" a second one with a single empty value.
        rowOpen = true;
        if (text.at(i) == u'"' && value.isEmpty()) {
            // A quoted value runs to the quote that is not doubled; what follows it up to the
            // next separator is kept as it stands, as spreadsheets do.
            ++i;
            while (i < size) {
                if (text.at(i) == u'"') {
                    if (i + 1 < size && text.at(i + 1) == u'"') {
                        value += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text.at(i++);
            }
            continue;
        }
        const QChar c = text.at(i++);
        if (c == u'\t') {
            row << value;
            value.clear();
        } else if (c == u'\n' || c == u'\r') {
            // Without this step "\r\n" would count as two breaks and add a row holding one empty
            // value.
            if (c == u'\r' && i < size && text.at(i) == u'\n')
                ++i;
            row << value;
            value.clear();
            rows << row;
            row.clear();
            rowOpen = false;
        } else {
            value += c;
        }
    }
    // A text ending in a tab still gets its last, empty value: "a\t" gives "a" and "".
    if (rowOpen) {
        row << value;
        rows << row;
    }
    return rows;
}

}  // namespace TabText
