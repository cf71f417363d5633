/*
 * Lets a suite running as root do one step under the limits of an unprivileged account. Both
 * public jobs look the account up first and give up with a reason in *error if it is missing. The
 * step runs in a forked child: its text returns through a pipe and its outcome as an exit code, so
 * variables the step changes stay changed only in the child.
 */
#include "TestUser.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TestUser {

namespace {

const char* const kAccount = "nobody";

bool account(uid_t* uid, gid_t* gid, QString* error)
{
    const passwd* entry = ::getpwnam(kAccount);
    if (!entry) {
        *error = QStringLiteral("there is no account \"%1\"").arg(QLatin1String(kAccount));
        return false;
    }
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return true;
}

// Reads errno, so call it straight after the failed call, before another call can overwrite it.
QString errnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    // A write may take only part of the bytes: if 4096 of 5000 are taken, the next call starts at
    // offset 4096 and asks for 904.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

bool isRoot()
{
    return ::geteuid() == 0;
}

bool giveToOrdinaryUser(const QString& path, QString* error)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!account(&uid, &gid, error))
        return false;
    QStringList paths{path};
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
    }
    // lchown changes a link itself, so a link's target outside the folder keeps its owner. A
    // failure midway leaves the earlier paths handed over.
    for (const QString& p : paths)
        if (::lchown(QFile::encodeName(p).constData(), uid, gid) != 0) {
            *error = errnoText("lchown") + u' ' + p;
            return false;
        }
    return true;
}

bool runAsOrdinaryUser(const std::function<QString()>& step, QString* result, QString* error)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!account(&uid, &gid, error))
        return false;
    int fds[2];
    if (::pipe(fds) != 0) {
        *error = errnoText("pipe");
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *error = errnoText("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // The child: exit code 2 when it could not become the user, 0 once the text is sent.
        ::close(fds[0]);
        // The groups go first, since after setuid the process no longer has the right to change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0
            || ::geteuid() == 0)
            ::_exit(2);
        const bool sent = writeAll(fds[1], step().toUtf8());
        ::close(fds[1]);
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    // Read to the end before waiting, because a child whose text overfills the pipe blocks until
    // someone reads.
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // On failure the partial text is dropped and *result stays untouched. The status shown is the
    // raw wait value, so on Linux exit code 3 appears as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error =
            WIFEXITED(status) && WEXITSTATUS(status) == 2
                ? QStringLiteral("could not become the user \"%1\"").arg(QLatin1String(kAccount))
                : QStringLiteral("the step as \"%1\" did not finish (status %2)")
                      .arg(QLatin1String(kAccount))
                      .arg(status);
        return false;
    }
    *result = QString::fromUtf8(bytes);
    return true;
}

}  // namespace TestUser
