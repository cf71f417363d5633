#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// The current user's secret key: 32 random bytes in "login.key" in the user's config folder for
// this application ($XDG_CONFIG_HOME, when absolute, or ~/.config, then the organization and
// application names), made on first use with mode 0600 in a folder of mode 0700. A key file that is not the user's own, is open to group or others, or has
// the wrong size is never used. The bytes are wiped when the object goes.
class UserKey {
public:
    static constexpr std::size_t kSize = 32;

    // Empty when the user has no home folder.
    static QString FilePath();
    // The key, or nothing when there is no usable key file.
    static std::optional<UserKey> Read();
    // The key, made first when there is none yet. Throws std::runtime_error, saying why in the
    // user's words (UTF-8), when the key file is unusable or can't be made.
    static UserKey ReadOrCreate();

    UserKey(UserKey&& other) noexcept;
    UserKey& operator=(UserKey&&) = delete;
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    ~UserKey();

    const unsigned char* data() const { return bytes_.data(); }

private:
    UserKey() = default;

    std::array<unsigned char, kSize> bytes_{};
};
