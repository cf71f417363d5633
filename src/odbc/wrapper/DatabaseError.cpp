/*
 * Trims the text once for what() and once for Message(), so both agree, and keeps the records from
 * which SqlState() answers.
 */
#include "DatabaseError.h"

EDatabaseError::EDatabaseError(const QString& message, QList<TDiagRecord> records)
    : std::runtime_error(TrimMessage(message).toStdString()),
      message_(TrimMessage(message)),
      records_(std::move(records))
{}

QString EDatabaseError::SqlState() const
{
    return records_.isEmpty() ? QString() : records_.first().SqlState;
}

QString EDatabaseError::TrimMessage(QString text)
{
    qsizetype end = text.size();
    // Control characters count as blanks: "failed. \r\n" becomes "failed", "..." becomes empty,
    // and a Japanese "。" stays.
    while (end > 0 && (text.at(end - 1).unicode() <= 0x20 || text.at(end - 1) == u'.'))
        --end;
    text.truncate(end);
    return text;
}
