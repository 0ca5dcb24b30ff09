// main() for test suites that need a Qt application: one vt::TApplication
// for the whole run, on the offscreen platform unless one is chosen.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "widgets/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    vt::TApplication app(argc, argv, "WidgetTests");
    return RUN_ALL_TESTS();
}
