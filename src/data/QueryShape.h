#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What a SELECT reads, when that can be told from its text alone: every column or a list of
// plain columns, unrenamed, of one table or view, with nothing that combines, groups or computes
// rows (no join, comma, subquery, UNION, WITH, GROUP BY or DISTINCT). Anything else has no shape,
// and its result is not written back.
struct QueryShape {
    struct Name {
        QString Text;
        bool Quoted = false;  // a quoted name keeps its case; a plain one is folded by the server
    };
    QList<Name> Table;  // qualifiers, then the table's own name
    QString Alias;
    bool AllColumns = false;
    QList<Name> Columns;  // when not AllColumns, in select-list order

    // std::nullopt when the result has no shape, with severalTables saying why: true for a
    // result of several tables, false for a computed or renamed one.
    [[nodiscard]] static std::optional<QueryShape> Parse(const QString& sql, bool& severalTables);
    // Whether this reader reads the statement as every server would, and it is a SELECT: where
    // not, Parse's answer says nothing of computed columns.
    [[nodiscard]] static bool Readable(const QString& sql);

    // The one table or view a view's stored definition reads, one row of it for each row of the
    // view's result: qualifiers, then its name. std::nullopt for a join, a comma, a derived
    // table, a set operation, grouping, or text this reader does not understand.
    [[nodiscard]] static std::optional<QList<Name>> ViewSource(const QString& definition);

    // Whether `name`, as the driver reports it, is this plain or quoted name.
    [[nodiscard]] static bool Same(const Name& name, const QString& reported);
};
