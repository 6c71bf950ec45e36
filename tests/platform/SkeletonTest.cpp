/*
 * Checks that a QCoreApplication exists while the tests run.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>

TEST(Skeleton, ApplicationExists)
{
    EXPECT_NE(QCoreApplication::instance(), nullptr);
}
