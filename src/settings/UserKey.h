#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// The current user's secret key: 32 random bytes, kept in the session's keyring (KeyRing) where
// there is one that can be used, else in "login.key" in the user's config folder for this
// application ($XDG_CONFIG_HOME, when absolute, or ~/.config, then the organization and
// application names), made on first use with mode 0600 in a folder of mode 0700. A key file that
// is not the user's own, is open to group or others, or has the wrong size is never used. The
// bytes are wiped when the object goes.
class UserKey {
public:
    static constexpr std::size_t kSize = 32;

    // Empty when the user has no home folder.
    static QString FilePath();
    // Which store holds the key this run, in the user's words: the keyring, or the key file
    // (with why the keyring can't be used).
    static QString StoreName();
    // The keys that may open what was sealed: the keyring's and the key file's, those there are.
    static std::vector<UserKey> ReadAll();
    // The key to seal with, made first when there is none yet: the keyring's; where the keyring
    // has none, the key file's moved into it (the file removed once the keyring gives it back),
    // or a new one. Without a usable keyring the key file's, as ever. Throws std::runtime_error,
    // saying why in the user's words (UTF-8), when the key file is unusable or can't be made.
    static UserKey ReadOrCreate();

    UserKey(UserKey&& other) noexcept;
    UserKey& operator=(UserKey&&) = delete;
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    ~UserKey();

    const unsigned char* data() const { return bytes_.data(); }

private:
    UserKey() = default;
    // The key file's key or a new one, stored in the keyring and read back from it.
    static UserKey MoveIntoKeyRing(const QString& path);

    std::array<unsigned char, kSize> bytes_{};
};
