#pragma once

#include <QString>

// Protects a secret for the current user: sealed under a random key kept in the session's keyring
// or, without one, in the user's config folder (UserKey), so only this user on this machine can
// read it back.
namespace DataProtection {

// Printable protected form of secret. Throws std::runtime_error saying why (in the user's words,
// UTF-8) when this user's key can't be used or made.
[[nodiscard]] QString Protect(const QString& secret);

// Whether stored is in the protected form (whether or not it opens).
[[nodiscard]] bool IsProtected(const QString& stored);

// The secret of a protected form. A value without the form's prefix is returned as it stands (a
// password written in plain text); a value with it that does not open under this user's key
// (damaged, cut short, sealed by another user) gives an empty text.
[[nodiscard]] QString Unprotect(const QString& stored);

}  // namespace DataProtection
