#pragma once

#include <QString>
#include <future>

class TADOConnection;

// What the connection dialog's three fields start with: the values Login.ini holds, or the
// first-run ones where there is no file.
struct LoginFields {
    QString DataBase;
    QString UserID;
    QString Password;

    // Reads the file (the password opened for this user); throws what reading throws.
    static LoginFields Read(const QString& fileName, const LoginFields& firstRun);
    // What the dialog offers where there is no Login.ini: the sample account.
    static LoginFields FirstRun();
    // Blanks and control characters (code 32 and below) removed from both ends.
    static QString TrimControls(const QString& text);
    // Opens `connection` with these values as Connect does: each trimmed, through the provider
    // the program names; throws what the opening throws.
    void Connect(TADOConnection& connection) const;
    // Files up to this size are read at once; a larger one on a thread of its own, so that the
    // dialog shows and takes keys meanwhile.
    static constexpr qint64 kReadAtOnceBytes = qint64(1) << 20;
};

// Reads the fields on a thread of its own. The thread ends before the reader goes.
class LoginFieldsReader {
public:
    LoginFieldsReader(const QString& fileName, const LoginFields& firstRun);

    bool Ready() const;
    // Waits for the reading; throws what it threw.
    LoginFields Take();

private:
    std::future<LoginFields> fields_;
};
