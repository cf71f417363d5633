#pragma once

#include "TestDb.h"

#include <QString>

// A table of a test's own, made afresh (dropped first if a failed run left it) and dropped again
// when the test function ends, also when a check fails.
class ScratchTable {
public:
    // `definition`: the column list of CREATE TABLE, without the parentheses; `options` follow
    // them (an engine, WITHOUT ROWID).
    ScratchTable(TestDb::Direct& db, const QString& name, const QString& definition,
                 const QString& options = QString());
    ~ScratchTable();
    ScratchTable(const ScratchTable&) = delete;
    ScratchTable& operator=(const ScratchTable&) = delete;

    const QString& name() const { return name_; }

private:
    TestDb::Direct& db_;
    QString name_;
};
