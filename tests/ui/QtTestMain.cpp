// The Qt suite needs an application object; without a display it runs offscreen.
#include <gtest/gtest.h>

#include <QApplication>

#include "Window.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    vexlo::wnd::SetApplicationName("vexlotester");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
