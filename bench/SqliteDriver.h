#pragma once

#include <QString>

// The path of sqliteodbc's driver library where Debian and common layouts put it; when none is
// found, says so on stderr and ends the benchmark.
QString SqliteDriverPath();
