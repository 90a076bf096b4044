// The UI tests share one QApplication that lives for the whole of main(), so the toolkit is torn
// down before the program's static objects.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
