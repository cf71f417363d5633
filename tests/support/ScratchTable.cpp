#include "ScratchTable.h"

#include <stdexcept>

ScratchTable::ScratchTable(TestDb::Direct& db, const QString& name, const QString& definition,
                           const QString& options)
    : db_(db), name_(name)
{
    db_.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(name_));
    db_.exec(QStringLiteral("CREATE TABLE %1 (%2) %3").arg(name_, definition, options));
}

ScratchTable::~ScratchTable()
{
    try {
        db_.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(name_));
    } catch (const std::runtime_error& e) {
        // The test has failed already if the connection went away; say why the table stays.
        qWarning("ScratchTable: %s stays: %s", qPrintable(name_), e.what());
    }
}
