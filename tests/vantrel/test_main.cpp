// The window tests run inside the program's own application object, on Qt's
// offscreen platform, with fixed number formats.
#include <QLocale>

#include <gtest/gtest.h>

#include "widgets/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests at build time runs this without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vt::TApplication app(argc, argv, "Vantrel");
    app.SetTitle("Vantrel");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
