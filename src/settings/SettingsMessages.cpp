#include "SettingsMessages.h"

namespace SettingsMessages {

std::string KeyringNoAnswer(const std::string& detail)
{
    return "キーリングが鍵の読み取りに答えません: " + detail;
}

std::string NoSecretService(const std::string& detail)
{
    return "Secret Service (GNOME Keyring, KWallet) に接続できません: " + detail;
}

std::string DefaultKeyringUnopened(const std::string& detail)
{
    return "既定のキーリングを開けません: " + detail;
}

std::string KeyringKeyWrongSize(std::size_t size)
{
    return "キーリングの鍵の大きさが " + std::to_string(size) + " バイトではありません";
}

std::string KeyNotStored(const std::string& detail)
{
    return "キーリングに鍵を置けません: " + detail;
}

QString KeyItemLabel(const QString& application)
{
    return QStringLiteral("%1 のパスワードの鍵").arg(application);
}

std::string KeyFileWrongSize(std::size_t size)
{
    return "大きさが " + std::to_string(size) + " バイトではありません";
}

std::string KeyFileUnusable(const QString& path, const std::string& problem)
{
    return "鍵ファイル " + path.toStdString() + " を使用できません: " + problem;
}

std::string KeyFileNotCreated(const QString& path, const std::string& reason)
{
    return "鍵ファイル " + path.toStdString() + " を作成できません: " + reason;
}

QString KeyInKeyring()
{
    return QStringLiteral("キーリング (Secret Service)");
}

QString KeyInFile(const QString& path, const QString& whyNotKeyring)
{
    return QStringLiteral("鍵ファイル %1 (キーリングを使えません: %2)")
        .arg(path.isEmpty() ? QStringLiteral("なし") : path, whyNotKeyring);
}

QString CantWrite(const QString& fileName)
{
    return QStringLiteral("%1 に書き込めません").arg(fileName);
}

}  // namespace SettingsMessages
