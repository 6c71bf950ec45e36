#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test program gets a QApplication so that windows can be driven
// offscreen; logic tests simply ignore it.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps the file dialogs' last folder in the user's settings: a test
    // that points a dialog at an odd folder (/proc, an unwritable one) would
    // otherwise send every later dialog, in every test program, there. Each
    // test program gets settings of its own that vanish with it.
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Read by the sanitizer runtimes of a sanitized build (tools/pellmarsh.sh test
// builds one; unused otherwise), whether the tests run under CTest or by hand:
// every finding fails the test program, leaks included. tools/lsan.supp names
// the third-party libraries whose process-lifetime caches are not ours to free.
// Settings in ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS still win.
extern "C" {
__attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1";
}
__attribute__((used, visibility("default"))) const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
__attribute__((used, visibility("default"))) const char *__lsan_default_options()
{
    return "suppressions=" PM_SOURCE_DIR "/tools/lsan.supp:print_suppressions=0";
}
}
