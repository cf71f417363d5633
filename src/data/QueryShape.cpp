/*
 * Recognises, from the text alone, a SELECT that reads plain columns of one table, and names that
 * table and its columns. Tokenize cuts the text up and refuses what servers may read differently.
 * Parse then moves one index through select list, FROM, table name, alias and tail, giving up at
 * the first token that does not fit. ViewSource walks the same tokens more loosely, accepting any
 * select list, to find the one relation a definition reads. Both lean on the End token that closes
 * a successful token list: it is what stops their loops and lookahead.
 */
#include "QueryShape.h"

#include <QSet>

namespace {

struct Token {
    enum Kind { Word, Quoted, Symbol, Literal, End } kind = End;
    // A quoted name is held without its quotes and with doubled quotes folded to one; literals and
    // End hold nothing.
    QString text;
};

// Words, quoted names ("x", `x`, [x]), literals and single symbols; comments and blanks skipped.
// false for text that some server reads otherwise than this reader would: executable and nested
// comments, "#" and "--" comments as MariaDB reads them, backslash escapes, dollar quotes and
// prefixed strings.
bool Tokenize(const QString& sql, QList<Token>& tokens)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            // MariaDB reads "--" as a comment only before a blank, else as two minus signs.
            if (i + 2 < n && !sql[i + 2].isSpace())
                return false;
            // Stops on the line break itself, which the next pass skips as a blank.
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            // MariaDB runs "/*! ... */" and "/*M! ... */"; PostgreSQL nests comments.
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype inner = sql.indexOf(QStringLiteral("/*"), i + 2);
            const QStringView body = QStringView(sql).sliced(i + 2);
            if (end < 0 || (inner >= 0 && inner < end) || body.startsWith(u'!')
                || body.startsWith(u"M!"))
                return false;
            i = end + 2;
        } else if (c == u'#' || c == u'$' || c == u'\\') {
            // A comment to the end of the line on MariaDB, a dollar quote or a parameter on
            // PostgreSQL.
            return false;
        } else if (c.isLetter() || c == u'_') {
            const qsizetype start = i;
            // '$' may continue a word but not begin one: a$b is a single word, while $1 is refused
            // by the branch above.
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == u'_' || sql[i] == u'$'))
                ++i;
            // A prefixed string (E'..' with escapes, N'..', X'..', _latin1'..') is read by rules
            // of its own.
            if (i < n && (sql[i] == u'\'' || sql[i] == u'"'))
                return false;
            tokens.append({Token::Word, sql.mid(start, i - start)});
        } else if (c == u'"' || c == u'`' || c == u'[') {
            const QChar close = c == u'[' ? u']' : c;
            QString text;
            ++i;
            for (;;) {
                if (i >= n)
                    return false;
                // In MariaDB a double-quoted text is a string, with backslash escapes.
                if (close == u'"' && sql[i] == u'\\')
                    return false;
                if (sql[i] == close) {
                    // A doubled quote stands for one quote inside the name, so "a""b" yields a"b.
                    if (close != u']' && i + 1 < n && sql[i + 1] == close) {
                        text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += sql[i++];
            }
            tokens.append({Token::Quoted, text});
        } else if (c == u'\'') {
            ++i;
            for (;;) {
                if (i >= n)
                    return false;
                // MariaDB escapes with a backslash unless NO_BACKSLASH_ESCAPES is set.
                if (sql[i] == u'\\')
                    return false;
                if (sql[i] == u'\'') {
                    if (i + 1 < n && sql[i + 1] == u'\'') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            // The content is dropped, so a string such as 'union' can't be mistaken for a keyword
            // by the checks that follow.
            tokens.append({Token::Literal, QString()});
        } else if (c.isDigit()) {
            // Only the presence of a number matters, so the run is generous: 0x1F and 1.5e3 are
            // one literal each, and 1e-5 becomes a literal, a minus sign and another literal.
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == u'.'))
                ++i;
            tokens.append({Token::Literal, QString()});
        } else {
            tokens.append({Token::Symbol, QString(c)});
            ++i;
        }
    }
    // Must stay last and be present on success: callers look at t[0] and the token after a matched
    // one without checking the size.
    tokens.append({Token::End, QString()});
    return true;
}

bool IsWord(const Token& t, const char* word)
{
    // Only an unquoted word can be a keyword; "from" in quotes remains a name.
    return t.kind == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool IsName(const Token& t)
{
    // Words that can't be a bare name here. The optional alias depends on this set: without
    // "where" in it, "from t where a = 1" would take where as the alias. Entries must be lower
    // case, since the word is lowered before the lookup.
    static const QSet<QString> reserved{QStringLiteral("select"),
                                        QStringLiteral("from"),
                                        QStringLiteral("where"),
                                        QStringLiteral("join"),
                                        QStringLiteral("inner"),
                                        QStringLiteral("left"),
                                        QStringLiteral("right"),
                                        QStringLiteral("full"),
                                        QStringLiteral("cross"),
                                        QStringLiteral("natural"),
                                        QStringLiteral("on"),
                                        QStringLiteral("using"),
                                        QStringLiteral("union"),
                                        QStringLiteral("intersect"),
                                        QStringLiteral("except"),
                                        QStringLiteral("minus"),
                                        QStringLiteral("group"),
                                        QStringLiteral("having"),
                                        QStringLiteral("order"),
                                        QStringLiteral("limit"),
                                        QStringLiteral("offset"),
                                        QStringLiteral("fetch"),
                                        QStringLiteral("for"),
                                        QStringLiteral("window"),
                                        QStringLiteral("as"),
                                        QStringLiteral("distinct"),
                                        QStringLiteral("all"),
                                        QStringLiteral("into"),
                                        QStringLiteral("with"),
                                        QStringLiteral("lateral"),
                                        QStringLiteral("straight_join"),
                                        QStringLiteral("values"),
                                        QStringLiteral("table")};
    if (t.kind == Token::Quoted)
        return true;
    return t.kind == Token::Word && !reserved.contains(t.text.toLower());
}

QueryShape::Name NameOf(const Token& t)
{
    return {t.text, t.kind == Token::Quoted};
}

}  // namespace

bool QueryShape::Readable(const QString& sql)
{
    // Checks the tokens and the first word only, so a join is readable although Parse gives no
    // shape for it. The order matters: after a refusal the list may be empty, and t[0] would not
    // exist.
    QList<Token> t;
    return Tokenize(sql, t) && IsWord(t[0], "select");
}

namespace {

// A column of the select list: its qualifier (empty without one) and its name.
using SelectedColumn = QPair<QString, QueryShape::Name>;

bool IsSymbol(const Token& token, const char16_t* text)
{
    return token.kind == Token::Symbol && token.text == text;
}

// Reads the select list from t[i] on: '*', "q.*" (its qualifier in starQualifier), or plain
// column names, each optionally qualified by one name. False for anything else.
bool ReadSelectList(const QList<Token>& t, qsizetype& i, QueryShape& shape,
                    QList<SelectedColumn>& columns, QString& starQualifier)
{
    if (IsSymbol(t[i], u"*")) {
        shape.AllColumns = true;
        ++i;
        return true;
    }
    // The tests run left to right so the lookahead stays inside the list: a name is not End, so
    // t[i + 1] exists, and a "." there means t[i + 2] does too.
    if (IsName(t[i]) && IsSymbol(t[i + 1], u".") && IsSymbol(t[i + 2], u"*")) {
        shape.AllColumns = true;
        starQualifier = t[i].text;
        i += 3;
        return true;
    }
    for (;;) {
        if (!IsName(t[i]))
            return false;
        QString qualifier;
        QueryShape::Name column = NameOf(t[i]);
        ++i;
        if (IsSymbol(t[i], u".")) {
            if (!IsName(t[i + 1]))
                return false;
            // The name just read turns out to be the qualifier: for "x.a, b" the first round
            // stores x with a and lands on the comma, the second stores b without one.
            qualifier = column.Text;
            column = NameOf(t[i + 1]);
            i += 2;
        }
        columns.append({qualifier, column});
        // True means only that no comma follows. "count(n)" stops at the parenthesis and "a b" at
        // b, and Parse then refuses both because FROM is not the next word.
        if (!IsSymbol(t[i], u","))
            return true;
        ++i;
    }
}

// Whether what follows the one table, from t[i] on, only chooses and sorts its rows: a
// condition, an order, a limit. severalTables tells a join or a set operation.
bool OnlyChoosesRows(const QList<Token>& t, qsizetype i, bool& severalTables)
{
    const Token& next = t[i];
    if (IsSymbol(next, u",")) {
        severalTables = true;
        return false;
    }
    if (!(next.kind == Token::End || IsSymbol(next, u";") || IsWord(next, "where")
          || IsWord(next, "order") || IsWord(next, "limit"))) {
        // Tells the caller why the query was refused. A tail starting with "group" or "for" is
        // refused too, but leaves the flag false.
        severalTables = IsWord(next, "join") || IsWord(next, "inner") || IsWord(next, "left")
                        || IsWord(next, "right") || IsWord(next, "full") || IsWord(next, "cross")
                        || IsWord(next, "natural") || IsWord(next, "straight_join")
                        || IsWord(next, "union") || IsWord(next, "intersect")
                        || IsWord(next, "except") || IsWord(next, "minus");
        return false;
    }
    // The whole tail is searched, parentheses included, so "where id in (select n from u)" counts
    // as reading several tables.
    for (; t[i].kind != Token::End; ++i) {
        const Token& token = t[i];
        if (IsWord(token, "join") || IsWord(token, "union") || IsWord(token, "intersect")
            || IsWord(token, "except") || IsWord(token, "minus") || IsWord(token, "select")) {
            severalTables = true;
            return false;
        }
        if (IsWord(token, "group") || IsWord(token, "having") || IsWord(token, "distinct")
            || IsWord(token, "into") || IsWord(token, "window") || IsWord(token, "with"))
            return false;
        // A semicolon is accepted only as the last token, so a second statement can't follow.
        if (IsSymbol(token, u";") && t[i + 1].kind != Token::End)
            return false;
    }
    return true;
}

}  // namespace

// For "select x.a, b from s.t as x where a > 1" the result has Table s and t, Alias x and Columns
// a and b. severalTables is reset first and is true only together with an empty result, when a
// further table, subquery or set operation was the reason.
std::optional<QueryShape> QueryShape::Parse(const QString& sql, bool& severalTables)
{
    severalTables = false;
    QList<Token> t;
    if (!Tokenize(sql, t))
        return std::nullopt;
    qsizetype i = 0;
    QueryShape shape;
    if (!IsWord(t[i], "select"))
        return std::nullopt;
    ++i;
    if (IsWord(t[i], "all"))
        ++i;
    QList<SelectedColumn> columns;
    QString starQualifier;
    if (!ReadSelectList(t, i, shape, columns, starQualifier))
        return std::nullopt;
    if (!IsWord(t[i], "from"))
        return std::nullopt;
    ++i;
    if (IsSymbol(t[i], u"(")) {
        severalTables = true;  // a derived table
        return std::nullopt;
    }
    for (;;) {
        if (!IsName(t[i]))
            return std::nullopt;
        shape.Table.append(NameOf(t[i]));
        ++i;
        // At most three parts are taken. In "a.b.c.d" the third point is left over, fits no alias
        // or tail, and makes OnlyChoosesRows refuse.
        if (IsSymbol(t[i], u".") && shape.Table.size() < 3) {
            ++i;
            continue;
        }
        break;
    }
    if (IsWord(t[i], "as"))
        ++i;
    if (IsName(t[i])) {
        shape.Alias = t[i].text;
        ++i;
    }
    if (!OnlyChoosesRows(t, i, severalTables))
        return std::nullopt;
    // A qualifier names the one table, by its alias or its own name.
    const auto namesTable = [&shape](const QString& qualifier) {
        // Checked only now because the select list comes before FROM. The comparison is exact in
        // case, so "select T.a from t" gives no shape; an unqualified column passes, and so does a
        // bare '*'.
        return qualifier.isEmpty() || qualifier == shape.Alias
               || qualifier == shape.Table.last().Text;
    };
    if (!namesTable(starQualifier))
        return std::nullopt;
    for (const auto& [qualifier, column] : columns) {
        if (!namesTable(qualifier))
            return std::nullopt;
        shape.Columns.append(column);
    }
    return shape;
}

// Gives the name's parts in written order, the relation itself last. The select list is skipped
// unread, so expressions and renamed columns in it don't matter.
std::optional<QList<QueryShape::Name>> QueryShape::ViewSource(const QString& definition)
{
    QList<Token> t;
    if (!Tokenize(definition, t) || !IsWord(t[0], "select"))
        return std::nullopt;
    auto symbol = [&](qsizetype i, char16_t c) {
        return t[i].kind == Token::Symbol && t[i].text == QChar(c);
    };
    // The FROM of the top level; those of subqueries are inside parentheses.
    qsizetype i = 1;
    int depth = 0;
    // Depth keeps inner FROMs out: in "select extract(year from d) from v" the first is at depth 1
    // and passed over, the second at depth 0 ends the loop.
    for (; t[i].kind != Token::End; ++i) {
        if (symbol(i, u'('))
            ++depth;
        else if (symbol(i, u')'))
            --depth;
        else if (depth == 0 && IsWord(t[i], "from"))
            break;
    }
    if (t[i].kind == Token::End)
        return std::nullopt;
    ++i;
    QList<Name> name;
    for (;;) {
        if (!IsName(t[i]))
            return std::nullopt;
        name.append(NameOf(t[i]));
        ++i;
        if (!symbol(i, u'.') || name.size() == 3)
            break;
        ++i;
    }
    if (IsWord(t[i], "as"))
        ++i;
    // The alias is stepped over and not kept, as no qualifiers are checked here.
    if (IsName(t[i]))
        ++i;
    if (!(t[i].kind == Token::End || IsWord(t[i], "where") || IsWord(t[i], "order")
          || IsWord(t[i], "limit")))
        return std::nullopt;
    // Anything at the top level that joins, combines or groups rows ends the search without a
    // name. Inside parentheses it is allowed, so the comma in "where n in (1, 2)" does no harm.
    for (depth = 0; t[i].kind != Token::End; ++i) {
        if (symbol(i, u'('))
            ++depth;
        else if (symbol(i, u')'))
            --depth;
        else if (depth == 0
                 && (symbol(i, u',') || IsWord(t[i], "join") || IsWord(t[i], "union")
                     || IsWord(t[i], "straight_join") || IsWord(t[i], "intersect")
                     || IsWord(t[i], "except") || IsWord(t[i], "group") || IsWord(t[i], "having")))
            return std::nullopt;
    }
    return name;
}

bool QueryShape::Same(const Name& name, const QString& reported)
{
    // An unquoted Item matches a reported item, whereas a quoted "Item" has to match letter for
    // letter.
    return name.Quoted ? name.Text == reported
                       : name.Text.compare(reported, Qt::CaseInsensitive) == 0;
}
