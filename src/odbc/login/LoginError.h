#pragma once

#include "LoginFacts.h"
#include "odbc/wrapper/DatabaseError.h"

// A failed login: the driver's error as it came, and what was found about where it failed.
class ELoginError : public EDatabaseError {
public:
    ELoginError(const EDatabaseError& error, LoginFacts facts);

    const LoginFacts& Facts() const noexcept { return facts_; }

private:
    LoginFacts facts_;
};
