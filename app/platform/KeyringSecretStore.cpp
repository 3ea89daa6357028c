#include "platform/KeyringSecretStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {
// Runs a job to its end on this thread.
void runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}
} // namespace

Outcome<std::optional<QByteArray>> KeyringSecretStore::read(const QString& name)
{
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(name);
    runJob(job);
    switch (job.error()) {
    case QKeychain::NoError:
        return std::optional(job.binaryData());
    case QKeychain::EntryNotFound:
        return std::optional<QByteArray>();
    default:
        return Failure::storage(job.errorString());
    }
}

Done KeyringSecretStore::write(const QString& name, const QByteArray& secret)
{
    QKeychain::WritePasswordJob job(service_);
    job.setKey(name);
    job.setBinaryData(secret);
    runJob(job);
    if (job.error() != QKeychain::NoError) {
        return Failure::storage(job.errorString());
    }
    return {};
}
