#include "platform/InstanceLock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
// Sets XDG_RUNTIME_DIR for the life of the object: the runtime folder that
// the session of one user has.
struct RuntimeFolder {
    explicit RuntimeFolder(const QString &path) : saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", path.toLocal8Bit());
    }
    ~RuntimeFolder()
    {
        if (saved.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", saved);
    }
    QByteArray saved;
};
} // namespace

TEST(InstanceLock, SecondCopyOfTheSameUserIsRefusedUntilTheFirstEnds)
{
    QTemporaryDir folder;
    auto first = std::make_unique<InstanceLock>(QStringLiteral("QDTarnwell"), folder.path());
    ASSERT_TRUE(first->tryLock());
    InstanceLock second(QStringLiteral("QDTarnwell"), folder.path());
    EXPECT_FALSE(second.tryLock());
    first.reset();
    EXPECT_TRUE(second.tryLock());
}

TEST(InstanceLock, EachUserHasALockOfTheirOwn)
{
    // Two users of one machine: each session has its own runtime folder, and
    // the copy of one never refuses the other's.
    QTemporaryDir userA;
    QTemporaryDir userB;
    std::unique_ptr<InstanceLock> runningForA;
    {
        RuntimeFolder session(userA.path());
        runningForA = std::make_unique<InstanceLock>();
        ASSERT_TRUE(runningForA->tryLock());
        EXPECT_TRUE(runningForA->path().startsWith(userA.path())) << runningForA->path().toStdString();
    }
    RuntimeFolder session(userB.path());
    InstanceLock startedByB;
    EXPECT_TRUE(startedByB.tryLock());
    EXPECT_TRUE(startedByB.path().startsWith(userB.path()));
}
