#include "IniFile.h"

#include "ProfileDocument.h"
#include "SettingsFile.h"
#include "SettingsMessages.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <system_error>

namespace {

QString Limited(QString value)
{
    if (value.size() > TIniFile::kMaxValueChars) {
        qsizetype size = TIniFile::kMaxValueChars;
        if (value.at(size - 1).isHighSurrogate())
            --size;  // rather one character less than half of one
        value.truncate(size);
    }
    return value;
}

std::runtime_error WriteError(const QString& fileName)
{
    return std::runtime_error(SettingsMessages::CantWrite(fileName).toStdString());
}

// Saving renames a new file over the old one, which would turn a symbolic link into a plain
// file; save to what it points at instead, also when that does not exist yet (it is then made).
// A loop of links gives the path itself, which then can't be saved.
QString SaveTarget(const QString& fileName)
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

// Whether st is the file of `known` unchanged: any write changes its change time.
bool Unchanged(const struct stat& st, const struct stat& known)
{
    return st.st_dev == known.st_dev && st.st_ino == known.st_ino && st.st_size == known.st_size
           && st.st_mtim.tv_sec == known.st_mtim.tv_sec
           && st.st_mtim.tv_nsec == known.st_mtim.tv_nsec
           && st.st_ctim.tv_sec == known.st_ctim.tv_sec
           && st.st_ctim.tv_nsec == known.st_ctim.tv_nsec;
}

}  // namespace

struct TIniFile::Snapshot {
    struct stat status;
    ProfileDocument document;
};

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {}

TIniFile::~TIniFile() = default;

std::optional<QString> TIniFile::StoredValue(const QString& section, const QString& key) const
{
    try {
        // The reads of one dialog look at a large file once; a file changed since is read again.
        struct stat st {};
        if (!snapshot_ || ::stat(QFile::encodeName(fileName_).constData(), &st) != 0
            || !Unchanged(st, snapshot_->status)) {
            snapshot_.reset();
            auto file = SettingsFile::Read(fileName_);
            if (!file)
                return std::nullopt;
            snapshot_ = std::make_unique<Snapshot>(
                Snapshot{file->status, ProfileDocument(std::move(file->bytes))});
        }
        return snapshot_->document.Value(section, key);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return Limited(StoredValue(section, key).value_or(def));
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def,
                             QString (*decode)(const QString&)) const
{
    const std::optional<QString> stored = StoredValue(section, key);
    return stored ? Limited(decode(*stored)) : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (!ProfileDocument::IsSectionName(section) || !ProfileDocument::IsKeyName(key))
        throw std::invalid_argument(
            "TIniFile::WriteString: a section or key name a profile file can't hold");
    // A line break would end the value's line and let the rest of the value pass for lines of
    // their own (keys, sections) when the file is read again.
    if (!ProfileDocument::CanStore(value))
        throw WriteError(fileName_);
    // Its own writes may come within one tick of the file's clock: read again after them.
    snapshot_.reset();
    try {
        SettingsFile::Update(SaveTarget(fileName_),
                             [&](const std::optional<SettingsFile::Contents>& old) {
                                 const ProfileDocument document(old ? old->bytes : QByteArray());
                                 QByteArray saved = document.WithValue(section, key, value);
                                 turnedToUtf8_ = turnedToUtf8_ || document.IsTurnedToUtf8(saved);
                                 return saved;
                             });
    } catch (const std::system_error&) {
        throw WriteError(fileName_);
    }
}
