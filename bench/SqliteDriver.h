#pragma once

#include <QString>

// The path of sqliteodbc's driver library where Debian and common layouts put it; empty when
// none is found.
QString SqliteDriverPath();
