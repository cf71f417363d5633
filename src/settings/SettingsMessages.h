#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Every text of this layer that reaches the user: why the password's key can't be kept where it
// should, and why Login.ini can't be written. The callers add what the system said.
namespace SettingsMessages {

// The keyring (the Secret Service of the session).
inline constexpr char kUnknownError[] = "不明なエラー";
inline constexpr char kNoSessionBus[] = "セッションバスがありません";
inline constexpr char kNoDefaultKeyring[] = "既定のキーリングがありません";
inline constexpr char kKeyringLocked[] = "キーリングがロックされています";
inline constexpr char kKeyLocked[] = "キーリングの鍵を読み取れません (ロックされています)";
std::string KeyringNoAnswer(const std::string& detail);
std::string NoSecretService(const std::string& detail);
std::string DefaultKeyringUnopened(const std::string& detail);
std::string KeyringKeyWrongSize(std::size_t size);
std::string KeyNotStored(const std::string& detail);
// The label of the key's item, as the keyring shows it.
QString KeyItemLabel(const QString& application);

// The key file.
inline constexpr char kSymbolicLink[] = "シンボリックリンクです";
inline constexpr char kNotPlainFile[] = "通常のファイルではありません";
inline constexpr char kOtherUsersFile[] = "他のユーザのファイルです";
inline constexpr char kOpenToOthers[] = "他のユーザにも開かれています (モード 0600 にしてください)";
inline constexpr char kShortRead[] = "読み取る途中で短くなりました";
inline constexpr char kNotFound[] = "見つかりません";
inline constexpr char kNoHomeFolder[] = "ホームフォルダが分からないため、鍵ファイルを置けません";
inline constexpr char kKeyNotReadBack[] = "キーリングに置いた鍵を読み戻せません";
std::string KeyFileWrongSize(std::size_t size);
std::string KeyFileUnusable(const QString& path, const std::string& problem);
std::string KeyFileNotCreated(const QString& path, const std::string& reason);

// Where the key is kept, for the connection's facts.
QString KeyInKeyring();
QString KeyInFile(const QString& path, const QString& whyNotKeyring);

// Login.ini.
QString CantWrite(const QString& fileName);

}  // namespace SettingsMessages
