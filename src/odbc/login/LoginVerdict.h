#pragma once

#include "LoginFacts.h"

#include <QString>
#include <QStringList>

// The verdict on a failed login in the user's words: one line per step proven, then one for the
// step that failed first.
class LoginVerdict {
public:
    static QStringList Lines(const LoginFacts& facts);
    // The lines under a heading, to follow the driver's message in the error report.
    static QString Text(const LoginFacts& facts);
};
