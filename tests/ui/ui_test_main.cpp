// The UI tests share one QApplication that lives for the whole of main(), so the toolkit is torn
// down before the program's static objects. They run on the offscreen platform unless told
// otherwise, so listing and running them needs no display.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
