// Stands for a driver whose own dependency is missing: it links a library the loader can't find.
extern "C" int conntest_absent_value();

extern "C" int SQLDriverConnect()
{
    return conntest_absent_value();
}
