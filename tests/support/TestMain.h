#pragma once

// Runs a Qt Test class under the program's own application object, so that errors escaping
// handlers reach its error report as in the program.

#include <QStandardPaths>
#include <QtTest/QTest>

#include "controls/Application.h"

#define CONNTEST_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char** argv) {                                                             \
        QStandardPaths::setTestModeEnabled(true);                                                 \
        TApplication application(argc, argv);                                                     \
        application.setApplicationName(QStringLiteral("conntest"));                               \
        application.setAttribute(Qt::AA_Use96Dpi, true);                                          \
        TestClass test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                   \
    }
