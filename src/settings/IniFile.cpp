#include "IniFile.h"

#include "ProfileDocument.h"
#include "SettingsFile.h"

#include <QFileInfo>

#include <optional>
#include <stdexcept>
#include <system_error>

namespace {

QString limited(QString value)
{
    if (value.size() > TIniFile::MaxValueChars) {
        qsizetype size = TIniFile::MaxValueChars;
        if (value.at(size - 1).isHighSurrogate())
            --size;  // rather one character less than half of one
        value.truncate(size);
    }
    return value;
}

std::runtime_error writeError(const QString& fileName)
{
    return std::runtime_error(QStringLiteral("%1 に書き込めません").arg(fileName).toStdString());
}

// Saving renames a new file over the old one, which would turn a symbolic link into a plain
// file; save to what it points at instead, also when that does not exist yet (it is then made).
// A loop of links gives the path itself, which then can't be saved.
QString saveTarget(const QString& fileName)
{
    QString path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        path = info.symLinkTarget();
        if (path.isEmpty())
            break;
    }
    return fileName;
}

// The stored text of the key; nothing when it isn't there or the file can't be read, which
// reading never reports.
std::optional<QString> storedValue(const QString& fileName, const QString& section,
                                   const QString& key)
{
    try {
        const auto file = SettingsFile::Read(fileName);
        if (!file)
            return std::nullopt;
        return ProfileDocument(file->bytes).value(section, key);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return limited(storedValue(fileName_, section, key).value_or(def));
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def,
                             QString (*decode)(const QString&)) const
{
    const std::optional<QString> stored = storedValue(fileName_, section, key);
    return stored ? limited(decode(*stored)) : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (!ProfileDocument::IsSectionName(section) || !ProfileDocument::IsKeyName(key))
        throw std::invalid_argument(
            "TIniFile::WriteString: a section or key name a profile file can't hold");
    // A line break would end the value's line and let the rest of the value pass for lines of
    // their own (keys, sections) when the file is read again.
    if (!ProfileDocument::CanStore(value))
        throw writeError(fileName_);
    try {
        SettingsFile::Update(saveTarget(fileName_),
                             [&](const std::optional<SettingsFile::Contents>& old) {
                                 return ProfileDocument(old ? old->bytes : QByteArray())
                                     .withValue(section, key, value);
                             });
    } catch (const std::system_error&) {
        throw writeError(fileName_);
    }
}
