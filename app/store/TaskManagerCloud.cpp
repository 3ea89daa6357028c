// The sync engine sees the model through the host made here; the model keeps
// the one cloud setting the engine does not (deleting everywhere).

#include "store/TaskManager.h"

#include "platform/UserNotifier.h"

namespace {
class ModelCloudHost : public CloudSyncHost {
public:
    explicit ModelCloudHost(TaskManager& tm) : tm(tm) {}

    OperationQueue& mainQueue() override { return tm.q0; }
    OperationQueue& cloudQueue() override { return tm.q3; }
    bool settingIsOn(const QString& key) const override { return tm.settingIsOn(key); }
    void setSetting(const QString& key, const QVariant& value) override { tm.d.insert(key, value); }
    Limits captureLimits() const override
    {
        return {tm.integerValue(tm.g.wordLimits), tm.integerValue(tm.g.sizeLimits) * 1048576};
    }
    bool isStored(const QString& md5) override { return tm.copyExists(md5, false); }
    Outcome<QStringList> storedDigests() override { return tm.managedObjectContext().allDigests(); }
    CopyStore& store() override { return tm.managedObjectContext(); }
    qint64 windowStart(qint64 now) const override { return TaskManager::fetchStartDate(now); }
    std::optional<QString> cacheFilePath(const QString& md5, const QString& name) override
    {
        if (!tm.copyCache().fileFolder()) {
            return std::nullopt;
        }
        return tm.copyCache().cachePath(md5, name);
    }
    QString thumbnailPath(const QString& path, int size) const override
    {
        return TaskManager::thumbnailPath(path, size);
    }
    Done makeThumbnail(const QImage& image, int size, const QString& path) override
    {
        return CopyCache::makeThumbnail(image, size, path);
    }
    void notifyUser(const QString& title, const QString& subtitle) override
    {
        if (tm.notifier) {
            tm.notifier->deliver(title, subtitle);
        }
    }
    void insertDownloadedCopies(const QList<QVariantMap>& copies) override
    {
        tm.insertCopies(copies, false, TaskManager::AlreadyStored::Keep);
    }
    void clampFutureDates(qint64 now) override { tm.clampFutureDates(now); }
    void deleteCopiesDeletedElsewhere(const QStringList& digests) override { tm.deleteCopiesDeletedElsewhere(digests); }

private:
    TaskManager& tm;
};
} // namespace

void TaskManager::makeCloudSync(std::shared_ptr<CloudDatabase> database)
{
    cloudHost_ = std::make_unique<ModelCloudHost>(*this);
    cloud_ = std::make_unique<CloudSync>(*cloudHost_, std::move(database));
    connect(cloud_.get(), &CloudSync::cloudSyncChanged, this, &TaskManager::cloudSyncChanged);
    connect(cloud_.get(), &CloudSync::signInFailed, this, &TaskManager::cloudSignInFailed);
}

QList<Copy> TaskManager::snapshotOf(const QList<CopyRef>& copies)
{
    QList<Copy> values;
    values.reserve(copies.size());
    for (const CopyRef& copy : copies) {
        values.append(*copy);
    }
    return values;
}

bool TaskManager::isDeleteEverywhereOn() const
{
    return settingIsOn(g.deleteEverywhere);
}

void TaskManager::setDeleteEverywhere(bool on)
{
    d.insert(g.deleteEverywhere, qint64(on ? 1 : 0));
}
