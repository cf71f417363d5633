#include "CheckCommand.h"
#include "Unit1.h"
#include "controls/Application.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Outside a desktop session (su, ssh, xvfb-run) there is no XDG_RUNTIME_DIR: Qt then warns and
    // makes runtime-<user> in the temporary folder, which stays. A private one of our own instead,
    // removed when the program ends.
    std::unique_ptr<QTemporaryDir> runtime;
    const QFileInfo session(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (!session.isDir() || session.ownerId() != ::geteuid()) {
        runtime = std::make_unique<QTemporaryDir>();
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }

    // --check (or --help) is the command line's check, which needs no display.
    if (CheckCommand::Wanted(argc, argv)) {
        QCoreApplication application(argc, argv);
        application.setApplicationName(QStringLiteral("conntest"));
        QTextStream out(stdout);
        QTextStream err(stderr);
        return CheckCommand::Run(application.arguments(), out, err,
                                 &CheckCommand::ReadStandardInputLine);
    }

    // The window takes no command line; only the executable's own name is passed on.
    int argumentCount = argc > 0 ? 1 : 0;
    TApplication application(argumentCount, argv);
    application.setApplicationName(QStringLiteral("conntest"));
    TForm1 form;
    form.show();
    return application.exec();
}
