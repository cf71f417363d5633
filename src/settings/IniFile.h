#pragma once

#include <QString>

// A settings file in the profile ("INI") format. Section and key names match without regard to
// case; each call reads or rewrites the file afresh, as the profile-string interface does.
class TIniFile {
public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }

    // The value of key in section, or def when the file, the section or the key is missing. At
    // most 2047 characters come back.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Creates the file, the section or the key as needed and replaces an existing value, leaving
    // the rest of the file as it was. Throws std::runtime_error "<path> に書き込めません" when the
    // file can't be written; the file is then unchanged.
    void WriteString(const QString& section, const QString& key, const QString& value);

private:
    QString fileName_;
};
