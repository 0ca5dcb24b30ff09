#pragma once
// One QApplication for a test program, made on first use on the test thread.
#include <QApplication>

namespace vt_test {

inline QApplication& QtTestApp() {
    static int argc = 1;
    static char name[] = "vt-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives to the end of the run
    return *app;
}

}  // namespace vt_test
