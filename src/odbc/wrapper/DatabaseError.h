#pragma once

#include <QList>
#include <QString>
#include <stdexcept>

// One diagnostic record of a failed ODBC call.
struct TDiagRecord {
    QString SqlState;
    int NativeError = 0;
    QString Message;
};

// A failure reported by the driver or by the data-access layer itself. what() is the UTF-8 form of
// Message(); Message() is the records' texts in order, joined by line breaks, with trailing blanks
// and full stops removed.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString& message, QList<TDiagRecord> records = {});

    const QString& Message() const noexcept { return message_; }
    const QList<TDiagRecord>& Records() const noexcept { return records_; }
    // SQLSTATE of the first record, empty for the layer's own errors.
    QString SqlState() const;

    // Trailing blanks and full stops removed, as every message of the layer is.
    static QString TrimMessage(QString text);

private:
    QString message_;
    QList<TDiagRecord> records_;
};
