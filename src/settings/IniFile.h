#pragma once

#include <QString>

#include <memory>
#include <optional>

// A settings file in the profile ("INI") format. Section and key names match without regard to
// case; each call reads or rewrites the file afresh, as the profile-string interface does (a read
// of a file unchanged since the last read of this object uses what that read found).
class TIniFile {
public:
    // The profile-string interface reads through a buffer of 2048 characters, the last one the
    // end mark.
    static constexpr qsizetype kMaxValueChars = 2047;

    explicit TIniFile(const QString& fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // The value of key in section, or def when the file, the section or the key is missing, or the
    // file can't be read (anything but a plain file, or one over SettingsFile::MaxSize, counts as
    // unreadable). At most kMaxValueChars characters come back.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // The same for a value kept in an encoded form longer than what it holds (the sealed
    // password): the stored text is read whole and given to decode, and the limit applies to what
    // decode returns. def is returned as it is.
    QString ReadString(const QString& section, const QString& key, const QString& def,
                       QString (*decode)(const QString&)) const;
    // Creates the file, the section or the key as needed and replaces an existing value, leaving
    // the rest of the file as it was, in its encoding; a CP932 file that can't keep the value so
    // is saved whole as UTF-8 (TurnedToUtf8()). Throws std::runtime_error
    // "<path> に書き込めません" when the file can't be written or the value holds a line break;
    // the file is then unchanged.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Whether a write of this object saved the file as UTF-8 in place of its code page.
    bool TurnedToUtf8() const { return turnedToUtf8_; }

private:
    struct Snapshot;
    // The stored text of the key; nothing when it isn't there or the file can't be read, which
    // reading never reports.
    std::optional<QString> StoredValue(const QString& section, const QString& key) const;

    QString fileName_;
    // The file as last read, used again while it is unchanged.
    mutable std::unique_ptr<Snapshot> snapshot_;
    bool turnedToUtf8_ = false;
};
