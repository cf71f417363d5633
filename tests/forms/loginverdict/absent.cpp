// A library that the test's driver needs and that is never where the loader looks.
extern "C" int conntest_absent_value()
{
    return 42;
}
