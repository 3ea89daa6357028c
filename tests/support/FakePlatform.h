#pragma once

#include "platform/Alerts.h"
#include "platform/ClipboardKeeper.h"
#include "platform/Pasteboard.h"
#include "platform/UserNotifier.h"
#include "platform/Workspace.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <memory>
#include <mutex>
#include <utility>

// In-memory stand-ins for the desktop, so the model's logic runs without X11.

// The capture reads it on a worker while the model or a test writes it on the
// main thread, as with a real clipboard: its content is read and written under
// a lock.
class FakePasteboard : public Pasteboard {
public:
    class Offer final : public PasteboardOffer {
    public:
        Offer(QStringList types, QHash<QString, QByteArray> data, QList<QUrl> files)
            : types_(std::move(types)), data_(std::move(data)), files_(std::move(files))
        {
        }
        QStringList types() const override { return types_; }
        std::optional<QString> stringForType(const QString& type, qsizetype maxBytes = kMaxTransferBytes) const override
        {
            const auto bytes = dataForType(type, maxBytes);
            return bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
        }
        std::optional<QByteArray> dataForType(const QString& type,
                                              qsizetype maxBytes = kMaxTransferBytes) const override
        {
            if (!data_.contains(type) || data_.value(type).size() > maxBytes) {
                return std::nullopt;
            }
            return data_.value(type);
        }
        QList<QUrl> imageFileURLs() const override { return files_; }

    private:
        QStringList types_;
        QHash<QString, QByteArray> data_;
        QList<QUrl> files_;
    };

    int count = 0;
    bool reports = false;       // changed() stands for every change: nobody needs to poll
    mutable int countReads = 0; // how often the change count was read
    QStringList typeList;
    QHash<QString, QByteArray> data;
    QList<QUrl> files;

    // Replaces the content as another program would, moving the change count.
    void set(const QList<QPair<QString, QByteArray>>& content, const QList<QUrl>& fileUrls = {})
    {
        std::unique_lock lock(contentMutex);
        justCleared = false;
        typeList.clear();
        data.clear();
        for (const auto& [type, bytes] : content) {
            typeList.append(type);
            data.insert(type, bytes);
        }
        files = fileUrls;
        ++count;
        lock.unlock();
        emit changed();
    }
    void setText(const QString& text) { set({{"public.utf8-plain-text", text.toUtf8()}}); }

    int changeCount() const override
    {
        ++countReads;
        return count;
    }
    bool reportsChanges() const override { return reports; }
    // The content as it is now; a type that is offered without data is one its
    // owner refuses to give.
    std::unique_ptr<PasteboardOffer> currentOffer() const override
    {
        std::lock_guard lock(contentMutex);
        return std::make_unique<Offer>(typeList, data, files);
    }
    // Like the real clipboard, the first write after our own clear fills that
    // clear and keeps the count it answered.
    int clearContents() override
    {
        std::lock_guard lock(contentMutex);
        typeList.clear();
        data.clear();
        files.clear();
        justCleared = true;
        return ++count;
    }
    bool writeString(const QString& text) override
    {
        std::lock_guard lock(contentMutex);
        typeList = {"public.utf8-plain-text"};
        data.insert(typeList.first(), text.toUtf8());
        countOwnWrite();
        return true;
    }
    bool writeFileURLs(const QList<QUrl>& urls) override
    {
        std::lock_guard lock(contentMutex);
        typeList = {"text/uri-list"};
        files = urls;
        countOwnWrite();
        return true;
    }
    bool writeImageFile(const QUrl& file, const QByteArray& png) override
    {
        std::lock_guard lock(contentMutex);
        typeList = {"text/uri-list", "public.png"};
        files = {file};
        data.insert("public.png", png);
        countOwnWrite();
        return true;
    }

    bool writeTargets(const QList<std::pair<QString, QByteArray>>& targets) override
    {
        std::lock_guard lock(contentMutex);
        typeList.clear();
        data.clear();
        for (const auto& [type, bytes] : targets) {
            typeList.append(type);
            data.insert(type, bytes);
        }
        countOwnWrite();
        return true;
    }

private:
    mutable std::mutex contentMutex;
    bool justCleared = false;
    void countOwnWrite()
    {
        if (!std::exchange(justCleared, false)) {
            ++count;
        }
    }
};

// Tests emit its signals as the desktop would.
class FakeClipboardKeeper : public ClipboardKeeper {
public:
    bool keeping = false;
    std::function<Limits()> limits;

    void setKeeping(bool on, std::function<Limits()> limitsNow) override
    {
        keeping = on;
        limits = std::move(limitsNow);
    }
};

class FakeWorkspace : public Workspace {
public:
    std::optional<FrontmostApplication> frontmost;
    bool knowsFrontmost = true;
    QList<QUrl> opened;

    std::optional<FrontmostApplication> frontmostApplication() const override { return frontmost; }
    bool knowsFrontmostApplication() const override { return knowsFrontmost; }
    bool openURL(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    QIcon iconForFile(const QString&) const override { return {}; }
};

class FakeNotifier : public UserNotifier {
public:
    QList<QPair<QString, QString>> delivered;
    void deliver(const QString& title, const QString& subtitle) override { delivered.append({title, subtitle}); }
};

class FakeAlerts : public Alerts {
public:
    int answer = 0; // index of the button the "user" picks
    QStringList messages;
    QList<QStringList> buttonSets;
    int runModal(const QString& message, const QString& informative, const QStringList& buttons) override
    {
        messages.append(message);
        messages.append(informative);
        buttonSets.append(buttons);
        return answer;
    }
};
