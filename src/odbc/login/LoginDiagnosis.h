#pragma once

#include "LoginFacts.h"
#include "odbc/wrapper/DatabaseError.h"

#include <QList>
#include <QString>
#include <QStringList>

// Finds where a login failed: looks up the data source and its driver in the driver manager's
// configuration, loads the driver's library if the driver never answered, probes the server's
// host and port, and reads the driver's records for how the server answered. Runs only after a
// failure, never holds the password, and takes about 5 s at most.
class LoginDiagnosis {
public:
    // `dataSource` as it was sent (empty: the default data source); `records` those of the
    // failed SQLDriverConnect. Never throws: a step that can't be checked ends the verdict.
    static LoginFacts Run(const QString& dataSource, const QList<TDiagRecord>& records);

    // How the server answered, by the records' states and texts; sqlState is set to the state of
    // the record that tells (the first record's for Other).
    static LoginFacts::Answer Classify(const QList<TDiagRecord>& records, QString& sqlState);

    // The first of `names` that is `name` in another case or one edit (an insertion, deletion or
    // change of one character) away from it; empty when none is.
    static QString NearName(const QString& name, const QStringList& names);

private:
    static void Diagnose(LoginFacts& facts, const QList<TDiagRecord>& records);
};
