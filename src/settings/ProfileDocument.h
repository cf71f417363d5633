#pragma once

#include "ProfileText.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The sections and key lines of a profile file, read as people write such files by hand: names
// match without regard to case and the first match wins; blanks around names and values are
// ignored; a value in a matching pair of double or single quotes loses them; lines starting with
// ';' are comments; CR LF, LF and CR end lines.
class ProfileDocument {
public:
    explicit ProfileDocument(QByteArray bytes);

    // A name the file can hold and give back: not empty, no blanks at either end, no line break,
    // and no ']' in a section name, no '=' in a key or ';' or '[' at its start.
    static bool IsSectionName(const QString& name);
    static bool IsKeyName(const QString& name);
    // Whether value can be stored so that it reads back exactly: it must not hold a line break.
    static bool CanStore(const QString& value);

    std::optional<QString> Value(const QString& section, const QString& key) const;
    ProfileText::Encoding FileEncoding() const { return text_.FileEncoding(); }
    // The file's bytes with key set to value: the existing key's value replaced in place, or a new
    // key line after the last key line of the section, or a new section at the end of the file.
    // Every other byte stays, but for a UTF-8 byte-order mark put first when the file would
    // otherwise no longer read as UTF-8. A CP932 file that can't hold the value, or that would
    // then read as UTF-8, is written whole as UTF-8 with a byte-order mark, every other value
    // as it read (IsTurnedToUtf8() tells). Needs valid names and a value CanStore() accepts.
    QByteArray WithValue(const QString& section, const QString& key, const QString& value) const;
    // Whether WithValue() turned bytes of this file into UTF-8 with a byte-order mark.
    bool IsTurnedToUtf8(const QByteArray& saved) const
    {
        return text_.FileEncoding() == ProfileText::Encoding::Cp932
               && saved.startsWith("\xEF\xBB\xBF");
    }

private:
    // The whole file as UTF-8 with a byte-order mark.
    QByteArray AsUtf8() const;
    // WithValue() without the byte-order mark.
    QByteArray WithValueIn(const QString& section, const QString& key, const QString& value) const;
    enum class Kind { Other, Section, Key };
    // Positions in code units: the line [begin, end) and its line end [end, next); the trimmed
    // name and, for a key, the trimmed value.
    struct Line {
        Kind kind = Kind::Other;
        qsizetype begin = 0, end = 0, next = 0;
        qsizetype nameBegin = 0, nameEnd = 0;
        qsizetype valueBegin = 0, valueEnd = 0;
    };

    // The line that starts at begin, which is below size(). Lines are found as they are needed,
    // never kept: a file costs its own size, however many lines it has.
    Line LineAt(qsizetype begin) const;
    template <typename At>
    Line LineAt(qsizetype begin, At at) const;
    bool NameIs(const Line& line, const QString& name) const;
    // A key line's value as read: without a matching pair of quotes around it.
    QString ValueOf(const Line& line) const;
    // The header of the first section of that name.
    std::optional<Line> FindSection(const QString& section) const;
    QString LineEnd(const Line& line) const;
    // The line end of the file's first line, LF in a file that has none.
    QString FileLineEnd() const;

    ProfileText text_;
};
