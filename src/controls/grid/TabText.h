#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Rows of values as tab-separated text, the way spreadsheets copy and paste it: values
// separated by tabs, rows ended by a line break; a value that holds a tab or a line break, or
// begins with a double quote, is put in double quotes with each double quote inside doubled.
namespace TabText {

QString Quote(const QString& value);
// Every row followed by "\n".
QString Join(const QList<QStringList>& rows);
// The rows of a text written so (line breaks "\n", "\r\n" or "\r"); the line break after the
// last row is optional and an empty text has no rows.
QList<QStringList> Split(const QString& text);

}  // namespace TabText
