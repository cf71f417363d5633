#pragma once

// Runs a Qt Test class under the program's own application object, so that errors escaping
// handlers reach its error report as in the program.
//
// The suite gets a home folder of its own for its run, removed at its end: the key file that
// saving the password makes lands there (~/.config/conntest), so suites running side by side
// never share it and none leaves it behind.

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>

#include "controls/Application.h"

namespace TestMain {

class Home {
public:
    Home()
    {
        if (!dir_.isValid()) {
            std::fprintf(stderr, "cannot make a home folder for the suite: %s\n",
                         qPrintable(dir_.errorString()));
            std::exit(1);
        }
        qputenv("HOME", QFile::encodeName(dir_.path()));
        // The key goes to HOME's .config, never to a config folder of the one who runs the tests.
        qunsetenv("XDG_CONFIG_HOME");
    }

private:
    QTemporaryDir dir_;
};

}  // namespace TestMain

#define CONNTEST_TEST_MAIN(TestClass)                               \
    int main(int argc, char** argv)                                 \
    {                                                               \
        TestMain::Home home;                                        \
        QStandardPaths::setTestModeEnabled(true);                   \
        TApplication application(argc, argv);                       \
        application.setApplicationName(QStringLiteral("conntest")); \
        application.setAttribute(Qt::AA_Use96Dpi, true);            \
        TestClass test;                                             \
        return QTest::qExec(&test, argc, argv);                     \
    }
